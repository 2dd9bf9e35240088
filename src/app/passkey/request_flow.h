// The native end of the passkey channel: checks each message in a fixed order, answers
// availability and cancellation itself, and runs create and get ceremonies one at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/passkey/cbor.h"
#include "app/passkey/ceremony.h"
#include "app/passkey/messages.h"
#include "app/passkey/page_origin.h"
#include "app/passkey/passkey_host.h"
#include "app/passkey/store.h"

namespace vanu::passkey {

// One message as the page sent it, with what the engine says about its sender.
struct IncomingMessage {
    std::optional<std::string> body;  // none when the page sent something other than a text
    bool top_frame = true;
    std::string scheme;  // the frame's security origin
    std::string host;
    long long port = 0;
    ViewRef view;
};

// What a get request settled before the user acts.
struct GetPlan {
    std::string rp_id;
    Bytes client_data;
    std::vector<Passkey> candidates;  // newest first
};

// The stored passkeys of the relying party that the request allows, newest first (a stable sort:
// equal times keep their file order).
std::vector<Passkey> plan_get(const std::vector<Passkey>& stored, const std::string& rp_id, const GetOptions& options);

class PasskeyService : public std::enable_shared_from_this<PasskeyService> {
public:
    PasskeyService(std::string store_path, std::shared_ptr<PasskeyHost> host);

    // Handles one message; the reply is answered exactly once, now or later. Main thread.
    void receive(const IncomingMessage& message, const ReplyRef& reply);

private:
    void when_available(std::function<void(bool)> then);
    void start(const Envelope& envelope, const PageOrigin& origin, const ViewRef& view, const ReplyRef& reply);
    void create(const CreateOptions& options, const PageOrigin& origin, const ViewRef& view, const Store& store,
                const ReplyRef& reply);
    void get(const GetOptions& options, const PageOrigin& origin, const ViewRef& view, const Store& store,
             const ReplyRef& reply);
    void sign_in(const std::shared_ptr<const GetPlan>& plan, std::size_t index, const ViewRef& view,
                 const ReplyRef& reply);
    void present_notice(const ViewRef& view, const NoticeTexts& texts, PasskeyError kind, const ReplyRef& reply);

    std::string store_path_;
    std::shared_ptr<PasskeyHost> host_;
    std::optional<bool> available_;
    bool probing_ = false;
    std::vector<std::function<void(bool)>> waiting_;
};

}  // namespace vanu::passkey
