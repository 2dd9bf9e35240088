// One running copy per user: a later launch hands its arguments to the running copy and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace vanu::platform {

class SingleInstance {
public:
    enum class Outcome {
        Primary,     // we listen: later launches reach the handler
        HandedOver,  // another copy runs and took our launch: the caller exits with status 0
    };
    // Receives a later launch's command line (its program name first) and working folder.
    using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the listening copy for `identifier`, or hands this launch to the copy already
    // listening. Call on the main thread; as the primary, the handler runs on the default main
    // context (the main loop), once per later launch, before that launch is acknowledged.
    // A socket nobody listens on any more (a crashed copy's) is replaced.
    Result<Outcome> acquire(const std::string& identifier, Handler handler);

    // Stops listening and removes the socket, so that a re-executed program becomes the primary
    // instead of handing over to this dying one. Safe to call more than once.
    void release();

    // The startup-notification id or activation token the launch being handled brought along
    // (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), for presenting the window with it. Empty
    // when the launch had none, and outside the handler.
    const std::string& activation_token() const;

    // Where the socket for `identifier` lives: $XDG_RUNTIME_DIR/<identifier>_si.sock, or without
    // it in a private folder <tmp>/<identifier>-<uid>/ (0700, ours; acquire makes it, replacing
    // whatever else holds the name). <tmp> is $TMPDIR, else /tmp.
    static std::string socket_path(const std::string& identifier);

private:
    struct Listener;
    std::unique_ptr<Listener> listener_;
};

}  // namespace vanu::platform
