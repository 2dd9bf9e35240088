/*
 * Takes a page's passkey message through to one reply. receive reads and checks the message and
 * answers availability and cancel at once. Any other request waits for the availability probe, and
 * then start opens a ceremony under a fresh serial and loads the store. create and get check the
 * relying-party id and options, show dialogs through the host and run key work through off_main,
 * and every answer goes out through the ReplyRef. That ref's token is the ceremony serial, which
 * is_current tests so that no new key reaches a page that has given up. Callbacks that need the
 * service hold it only weakly, while the others capture the shared host and plan themselves.
 */
#include "app/passkey/request_flow.h"

#include <algorithm>
#include <ctime>

#include "app/passkey/formats.h"
#include "app/passkey/keys.h"
#include "app/passkey/replies.h"
#include "app/passkey/texts.h"
#include "util/base64.h"

namespace vanu::passkey {
namespace {

// What the create key step hands back.
struct Made {
    // The public point, checked and encoded in create_completion; the sealed token, stored in the
    // record as base64; and the 16 random bytes that become the credential id.
    Bytes point;
    Bytes token;
    Bytes id;
};

// Everything create_completion needs after the prompt and the worker step, taken from the options
// so that it outlives them. The callbacks share it by pointer.
struct CreateJob {
    std::string store_path;
    std::string rp_id;
    // The handle is re-encoded from the bytes it decoded to, so the stored text is what
    // encode_base64url gives.
    std::string user_handle;
    std::string user_name;
    std::string display_name;
    Bytes client_data;
    bool cred_props = false;
};

// A refused or abandoned confirmation fails the step like a cancelled system prompt: "user
// cancel" and "app cancel".
void log_refusal(PresenceAnswer answer) {
    // Refused logs -2 and Ended logs -9, both under the step name signature.
    log_passkey_failure(KeyFailure{"signature", answer == PresenceAnswer::Refused ? -2 : -9});
}

// Gets the wrapping key, making one if none exists, seals a fresh key with it and draws a 16-byte
// id. Every failure gives nullopt, and create_completion turns that into NotAllowedError.
std::optional<Made> create_key_step(PasskeyHost& host) {
    WrappingKeyAnswer wrapping = host.wrapping_key(true);
    // An ok answer with an empty key is logged as -1 in place of the host's error code.
    if (!wrapping.ok || wrapping.key.empty()) {
        log_passkey_failure(KeyFailure{"access control", wrapping.ok ? -1 : wrapping.error_code});
        return std::nullopt;
    }
    SecretBytes key(std::move(wrapping.key));
    MadeKey made = make_sealed_key(key);
    if (!made.ok) {
        log_passkey_failure(made.failure);
        return std::nullopt;
    }
    Bytes id;
    if (!random_bytes(16, id)) return std::nullopt;
    return Made{std::move(made.key.point), std::move(made.key.token), std::move(id)};
}

// Brings the stored key back before anyone is asked: a token that no longer opens, or a wrapping
// key that cannot be had, fails here with its line and no prompt.
std::optional<RebuiltKey> rebuild_step(PasskeyHost& host, const Bytes& token) {
    // Asked without create, so a missing wrapping key fails here as -1 and none is made.
    WrappingKeyAnswer wrapping = host.wrapping_key(false);
    if (!wrapping.ok || wrapping.key.empty()) {
        log_passkey_failure(KeyFailure{"key rebuild", wrapping.ok ? -1 : wrapping.error_code});
        return std::nullopt;
    }
    SecretBytes key(std::move(wrapping.key));
    RebuiltKey rebuilt = rebuild_sealed_key(token, key);
    if (!rebuilt.ok) {
        log_passkey_failure(rebuilt.failure);
        return std::nullopt;
    }
    return rebuilt;
}

// The DER bytes from the signer go into the reply as they are.
std::optional<Bytes> sign_step(const RebuiltKey& key, const Bytes& message) {
    Signature signature = sign_with_key(key, message);
    if (!signature.ok) {
        log_passkey_failure(signature.failure);
        return std::nullopt;
    }
    return std::move(signature.der);
}

// A failed time() (-1) or a clock before the epoch is stored as 0.
std::uint64_t now_seconds() {
    std::time_t now = std::time(nullptr);
    return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// Each failing check sends NotAllowedError and saves nothing. The record is saved before the reply
// is sent, so a page only gets a credential that the store accepted.
void create_completion(const CreateJob& job, std::uint64_t serial, std::optional<Made> made, const ReplyRef& reply) {
    if (!made) return reply->send_error(PasskeyError::NotAllowedError);
    // A page that gave up never learns of a key made after it.
    if (!is_current(serial)) return reply->send_error(PasskeyError::NotAllowedError);
    const std::uint64_t created = now_seconds();
    if (!is_public_point(made->point)) return reply->send_error(PasskeyError::NotAllowedError);

    Bytes cose = cose_public_key(made->point);
    Bytes authenticator_data = creation_authenticator_data(job.rp_id, made->id, cose);
    CreateReply answer;
    // The same base64url text is both the reply's id and the stored id, which plan_get and
    // excludeCredentials later compare as text.
    answer.credential_id = encode_base64url(made->id);
    answer.attestation_object = attestation_object(authenticator_data);
    answer.authenticator_data = std::move(authenticator_data);
    answer.client_data = job.client_data;
    answer.public_key_info = subject_public_key_info(made->point);
    answer.cred_props = job.cred_props;
    std::string text = create_reply(answer);

    // The sealed token is kept in standard base64, which sign_in decodes with base64_decode.
    Passkey record{answer.credential_id,       job.rp_id, job.user_handle, job.user_name, job.display_name,
                   base64_encode(made->token), created};
    if (!Store::save(job.store_path, record)) return reply->send_error(PasskeyError::NotAllowedError);
    reply->send_json(text);
}

}  // namespace

// Keeps the stored passkeys for rp_id. When allowCredentials is not empty, it keeps only those
// whose id text equals one of its ids. They come out newest first, and ties keep store order:
// created 10, 30, 20 becomes 30, 20, 10.
std::vector<Passkey> plan_get(const std::vector<Passkey>& stored, const std::string& rp_id, const GetOptions& options) {
    std::vector<Passkey> candidates;
    for (const Passkey& p : stored) {
        if (p.rp_id != rp_id) continue;
        if (!options.allow_credentials.empty() &&
            std::none_of(options.allow_credentials.begin(), options.allow_credentials.end(),
                         [&](const Descriptor& d) { return d.id == p.id; }))
            continue;
        candidates.push_back(p);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Passkey& a, const Passkey& b) { return a.created > b.created; });
    return candidates;
}

PasskeyService::PasskeyService(std::string store_path, std::shared_ptr<PasskeyHost> host)
    : store_path_(std::move(store_path)), host_(std::move(host)) {}

// Answers at once from the cached result. Otherwise it queues the callback, and only the first
// waiter starts a probe.
void PasskeyService::when_available(std::function<void(bool)> then) {
    if (available_) return then(*available_);
    waiting_.push_back(std::move(then));
    if (probing_) return;
    probing_ = true;
    std::weak_ptr<PasskeyService> self = weak_from_this();
    host_->probe_availability([self](bool answer) {
        auto service = self.lock();
        if (!service) return;
        // available_ is set before any waiter runs, so a waiter that calls when_available again is
        // answered at once.
        service->available_ = answer;
        service->probing_ = false;
        // The list is moved out and cleared before it runs, so each queued waiter runs exactly
        // once. If the service is gone by the time of the answer, the waiters are dropped without
        // being called.
        auto waiting = std::move(service->waiting_);
        service->waiting_.clear();
        for (auto& waiter : waiting) waiter(answer);
    });
}

void PasskeyService::receive(const IncomingMessage& message, const ReplyRef& reply) {
    // A missing or unreadable body is TypeError, and a message from a subframe is NotAllowedError.
    // Both are decided before any origin is built.
    if (!message.body) return reply->send_error(PasskeyError::TypeError);
    auto envelope = read_envelope(*message.body);
    if (!envelope) return reply->send_error(PasskeyError::TypeError);
    if (!message.top_frame) return reply->send_error(PasskeyError::NotAllowedError);
    const PageOrigin origin = make_page_origin(message.scheme, message.host, message.port);
    const ViewRef view = message.view;

    // Availability needs no window and no ceremony; it only waits for the probe.
    if (std::holds_alternative<Available>(envelope->request)) {
        return when_available([reply](bool available) { reply->send_json(availability_reply(available)); });
    }
    // A cancel ends only a ceremony with the same message id from the same living view. It is
    // answered {} whether or not one matched.
    if (std::holds_alternative<Cancel>(envelope->request)) {
        const std::uint64_t id = envelope->id;
        auto taken = take_ceremony_if([&](const Ceremony& c) { return c.id == id && same_view(c.view, view); });
        if (taken) end_ceremony(*taken);
        return reply->send_json(cancel_reply);
    }
    std::weak_ptr<PasskeyService> self = weak_from_this();
    // The envelope is moved into the callback, because start may run only when the probe answers.
    // If the service is gone or passkeys are unavailable, the answer is NotAllowedError.
    when_available([self, envelope = std::move(*envelope), origin, view, reply](bool available) {
        auto service = self.lock();
        if (!service || !available) return reply->send_error(PasskeyError::NotAllowedError);
        service->start(envelope, origin, view, reply);
    });
}

void PasskeyService::start(const Envelope& envelope, const PageOrigin& origin, const ViewRef& view,
                           const ReplyRef& reply) {
    if (!host_->has_window(view)) return reply->send_error(PasskeyError::NotAllowedError);
    // A page in a background window cannot bring up a prompt.
    if (!host_->window_is_active(view)) return reply->send_error(PasskeyError::NotAllowedError);

    // A ceremony whose sheet lost its window (closed or hidden) would block every later request.
    auto stale = take_ceremony_if([](const Ceremony& c) { return c.sheet && c.sheet->parent_gone(); });
    if (stale) end_ceremony(*stale);

    // Every attempt takes a new serial. If begin_ceremony refuses it, nothing is installed.
    // Otherwise the reply's token becomes the serial, and later steps read it back through
    // reply->token().
    const std::uint64_t serial = take_ceremony_serial();
    if (!begin_ceremony(serial)) return reply->send_error(PasskeyError::NotAllowedError);
    Ceremony ceremony;
    ceremony.id = envelope.id;
    ceremony.view = view;
    ceremony.serial = serial;
    install_ceremony(std::move(ceremony));
    reply->set_token(serial);

    // The store is loaded once per request; create and get both work on this snapshot.
    auto store = Store::load(store_path_);
    if (!store) return reply->send_error(PasskeyError::NotAllowedError);
    if (auto* request = std::get_if<Create>(&envelope.request))
        return create(request->public_key, origin, view, *store, reply);
    if (auto* request = std::get_if<Get>(&envelope.request))
        return get(request->public_key, origin, view, *store, reply);
    // Not reached from receive, which answers Available and Cancel itself.
    reply->send_error(PasskeyError::NotAllowedError);
}

void PasskeyService::create(const CreateOptions& options, const PageOrigin& origin, const ViewRef& view,
                            const Store& store, const ReplyRef& reply) {
    // A refusal from relying_party_id is passed through as it is, and it is always SecurityError.
    auto rp_id = relying_party_id(origin, options.rp.id);
    if (!rp_id) return reply->send_error(rp_id.error());

    // The user id must decode as base64url to 1 to 64 bytes; an empty id or 65 bytes is TypeError.
    auto user_handle = decode_base64url(options.user.id);
    if (!user_handle || user_handle->empty() || user_handle->size() > 64)
        return reply->send_error(PasskeyError::TypeError);

    // An empty list is accepted. Otherwise some entry must be public-key with alg -7, the only
    // algorithm the reply reports.
    if (!options.pub_key_cred_params.empty() &&
        std::none_of(options.pub_key_cred_params.begin(), options.pub_key_cred_params.end(),
                     [](const Parameter& p) { return p.type == "public-key" && p.alg == -7; }))
        return reply->send_error(PasskeyError::NotSupportedError);

    // Only an explicit cross-platform attachment is refused; platform or an absent selection
    // carries on.
    if (options.authenticator_selection &&
        options.authenticator_selection->authenticator_attachment == "cross-platform")
        return reply->send_error(PasskeyError::NotAllowedError);

    const LanguageKind language = host_->language();
    // If any excluded id is already stored for this rp_id, the request shows the exists notice and
    // ends with InvalidStateError. The same id under another rp_id does not count.
    for (const Descriptor& excluded : options.exclude_credentials) {
        for (const Passkey& stored : store.passkeys) {
            if (stored.rp_id != *rp_id || stored.id != excluded.id) continue;
            const SheetTexts& texts = sheet_texts(language);
            return present_notice(
                view, NoticeTexts{fill(texts.existing_message, *rp_id), std::nullopt, std::string(texts.ok_button)},
                PasskeyError::InvalidStateError, reply);
        }
    }

    // The client data is built before any prompt, so a bad challenge fails without one.
    auto client_data = client_data_json("webauthn.create", options.challenge, origin);
    if (!client_data) return reply->send_error(client_data.error());

    auto job = std::make_shared<CreateJob>();
    job->store_path = store_path_;
    job->rp_id = *rp_id;
    job->user_handle = encode_base64url(*user_handle);
    job->user_name = options.user.name;
    job->display_name = options.user.display_name;
    job->client_data = std::move(*client_data);
    job->cred_props = requests_cred_props(options.extensions);

    const SheetTexts& texts = sheet_texts(language);
    PresenceTexts presence{passkey_prompt_text(CeremonyKind::Create, *rp_id, language),
                           std::string(texts.continue_button), std::string(texts.cancel_button)};
    // The serial is captured so that create_completion can test is_current after the worker step.
    // The shared host pointer keeps the host alive for that step even if the service is gone.
    const std::uint64_t serial = reply->token();
    std::shared_ptr<PasskeyHost> host = host_;
    auto context = host_->confirm_presence(view, presence, [job, serial, reply, host](PresenceAnswer answer) {
        if (answer != PresenceAnswer::Confirmed) {
            log_refusal(answer);
            return reply->send_error(PasskeyError::NotAllowedError);
        }
        off_main<Made>([host] { return create_key_step(*host); },
                       [job, serial, reply](std::optional<Made> made) {
                           create_completion(*job, serial, std::move(made), reply);
                       });
    });
    // A null dialog means done never runs, so the error has to be sent here.
    if (!context) return reply->send_error(PasskeyError::NotAllowedError);
    with_current(serial, [&](Ceremony& c) { c.context = context; });
}

void PasskeyService::get(const GetOptions& options, const PageOrigin& origin, const ViewRef& view, const Store& store,
                         const ReplyRef& reply) {
    // The same checks as create, using the flat rpId member of the get options.
    auto rp_id = relying_party_id(origin, options.rp_id);
    if (!rp_id) return reply->send_error(rp_id.error());
    std::vector<Passkey> candidates = plan_get(store.passkeys, *rp_id, options);
    // The challenge is checked before the count, so a bad one is refused even with nothing stored.
    auto client_data = client_data_json("webauthn.get", options.challenge, origin);
    if (!client_data) return reply->send_error(client_data.error());
    // The plan is shared and const, so the picker callback and sign_in read a single rp id, client
    // data and candidate list.
    auto plan = std::make_shared<const GetPlan>(GetPlan{*rp_id, std::move(*client_data), std::move(candidates)});

    const LanguageKind language = host_->language();
    const SheetTexts& texts = sheet_texts(language);
    // With no candidate, a notice is shown, and NotAllowedError is sent when it closes or cannot
    // be shown.
    if (plan->candidates.empty()) {
        return present_notice(view,
                              NoticeTexts{fill(texts.none_message, plan->rp_id), std::string(texts.none_informative),
                                          std::string(texts.ok_button)},
                              PasskeyError::NotAllowedError, reply);
    }
    // One candidate skips the picker and goes straight to key rebuild and the presence prompt.
    if (plan->candidates.size() == 1) return sign_in(plan, 0, view, reply);

    const std::uint64_t serial = reply->token();
    std::weak_ptr<PasskeyService> self = weak_from_this();
    PickerTexts picker{fill(texts.picker_title, plan->rp_id), std::string(texts.continue_button),
                       std::string(texts.cancel_button)};
    auto sheet = host_->show_picker(view, picker, picker_labels(plan->candidates),
                                    [self, plan, serial, view, reply](std::optional<std::size_t> choice) {
                                        // The sheet is dropped from the ceremony before the choice
                                        // is looked at.
                                        with_current(serial, [](Ceremony& c) { c.sheet.reset(); });
                                        auto service = self.lock();
                                        // No choice, an index past the list or a gone service all
                                        // give NotAllowedError.
                                        if (!service || !choice || *choice >= plan->candidates.size())
                                            return reply->send_error(PasskeyError::NotAllowedError);
                                        service->sign_in(plan, *choice, view, reply);
                                    });
    if (!sheet) return reply->send_error(PasskeyError::NotAllowedError);
    with_current(serial, [&](Ceremony& c) { c.sheet = sheet; });
}

void PasskeyService::sign_in(const std::shared_ptr<const GetPlan>& plan, std::size_t index, const ViewRef& view,
                             const ReplyRef& reply) {
    // A copy, because the callbacks below carry it past this call.
    const Passkey candidate = plan->candidates[index];
    // The stored key text is the base64 token. One that does not decode fails before any worker
    // step or prompt.
    auto token = base64_decode(candidate.key);
    if (!token) return reply->send_error(PasskeyError::NotAllowedError);

    const LanguageKind language = host_->language();
    const SheetTexts& texts = sheet_texts(language);
    PresenceTexts presence{passkey_prompt_text(CeremonyKind::Get, plan->rp_id, language),
                           std::string(texts.continue_button), std::string(texts.cancel_button)};
    std::shared_ptr<PasskeyHost> host = host_;
    // The message to sign is built now from the rp id and client data, and shared by pointer with
    // the signing worker.
    auto message = std::make_shared<const Bytes>(assertion_message(plan->rp_id, plan->client_data));
    auto sealed = std::make_shared<const Bytes>(std::move(*token));
    const std::uint64_t serial = reply->token();
    // Steps in order: rebuild on a worker, then the presence prompt, then signing on a worker, so
    // a key that cannot be opened is refused before the user is asked.
    off_main<RebuiltKey>(
        [host, sealed] { return rebuild_step(*host, *sealed); },
        [plan, candidate, message, presence, view, serial, reply, host](std::optional<RebuiltKey> rebuilt) {
            if (!rebuilt) return reply->send_error(PasskeyError::NotAllowedError);
            // The page gave up while the key was being brought back.
            if (!is_current(serial)) return reply->send_error(PasskeyError::NotAllowedError);
            auto key = std::make_shared<const RebuiltKey>(std::move(*rebuilt));
            auto context =
                host->confirm_presence(view, presence, [plan, candidate, message, key, reply](PresenceAnswer answer) {
                    if (answer != PresenceAnswer::Confirmed) {
                        log_refusal(answer);
                        return reply->send_error(PasskeyError::NotAllowedError);
                    }
                    off_main<Bytes>([key, message] { return sign_step(*key, *message); },
                                    [plan, candidate, reply](std::optional<Bytes> signature) {
                                        if (!signature) return reply->send_error(PasskeyError::NotAllowedError);
                                        // Sent even when the page gave up meanwhile: nothing is stored or counted.
                                        GetReply assertion{candidate.id, assertion_authenticator_data(plan->rp_id),
                                                           plan->client_data, std::move(*signature),
                                                           candidate.user_handle};
                                        reply->send_json(get_reply(assertion));
                                    });
                });
            // A null dialog never completes, so the error is sent here. Otherwise the dialog is
            // attached to the ceremony if this serial is still current.
            if (!context) return reply->send_error(PasskeyError::NotAllowedError);
            with_current(serial, [&](Ceremony& c) { c.context = context; });
        });
}

void PasskeyService::present_notice(const ViewRef& view, const NoticeTexts& texts, PasskeyError kind,
                                    const ReplyRef& reply) {
    // The completion clears the sheet and sends kind. If the dialog cannot be shown, kind is sent
    // at once, so the page gets the same answer either way.
    const std::uint64_t serial = reply->token();
    auto sheet = host_->show_notice(view, texts, [serial, kind, reply] {
        with_current(serial, [](Ceremony& c) { c.sheet.reset(); });
        reply->send_error(kind);
    });
    // A notice that cannot be shown still ends the request with its answer.
    if (!sheet) return reply->send_error(kind);
    with_current(serial, [&](Ceremony& c) { c.sheet = sheet; });
}

}  // namespace vanu::passkey
