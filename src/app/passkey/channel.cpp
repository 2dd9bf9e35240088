/*
 * Sends every passkey message from the page bridge to one PasskeyService, built from the store
 * path and a desktop host for `application`. Each message's reply is wrapped in a Reply. The
 * message's body, frame flag, origin parts and web view then go to the service's receive.
 */
#include "app/passkey/channel.h"

#include <memory>

#include "app/passkey/desktop_host.h"
#include "app/passkey/request_flow.h"
#include "platform/web/command_bridge.h"

namespace vanu::passkey {

void install_passkey_channel(const std::string& store_path, const std::string& application) {
    static std::string installed_path;
    static std::shared_ptr<PasskeyService> service;
    // With a service already built for this path, the call returns and keeps it. A new path
    // replaces the service, and the handler set below reaches only the new one.
    if (service && installed_path == store_path) return;
    installed_path = store_path;
    service = std::make_shared<PasskeyService>(store_path, make_desktop_host(application));
    std::weak_ptr<PasskeyService> weak = service;
    platform::set_passkey_channel_handler(
        [weak](const platform::PasskeyMessage& message, const platform::PasskeyReply& reply) {
            auto answer = std::make_shared<Reply>([reply](const std::string& text) { reply.send(text); });
            auto flow = weak.lock();
            // The handler holds the service weakly. When the weak reference no longer locks, the
            // page gets NotAllowedError instead of silence.
            if (!flow) return answer->send_error(PasskeyError::NotAllowedError);
            IncomingMessage incoming{message.body,        message.is_top_frame, message.origin.scheme,
                                     message.origin.host, message.origin.port,  view_ref(message.web_view)};
            flow->receive(incoming, answer);
        });
}

}  // namespace vanu::passkey
