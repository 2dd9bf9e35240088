// The passkey prompts' and sheets' texts in the three interface languages, and the picker's labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/passkey/store.h"
#include "util/language_kind.h"

namespace vanu::passkey {

enum class CeremonyKind { Create, Get };

// The reason the presence confirmation gives: "save a passkey for <rp>" / "sign in to <rp>".
std::string passkey_prompt_text(CeremonyKind kind, std::string_view rp_id, LanguageKind language);

// Texts with "{}" where the relying-party id goes.
struct SheetTexts {
    std::string_view picker_title;
    std::string_view continue_button;
    std::string_view cancel_button;
    std::string_view existing_message;
    std::string_view none_message;
    std::string_view none_informative;
    std::string_view ok_button;
};
const SheetTexts& sheet_texts(LanguageKind language);

// The pattern with its "{}" replaced by the value.
std::string fill(std::string_view pattern, std::string_view value);

// One label per record, in order: its plain label, and where several records share that label,
// " · " and when it was saved.
std::vector<std::string> picker_labels(const std::vector<Passkey>& records);

// The local date (medium) and time (short) of the seconds since the epoch.
std::string saved_at(std::uint64_t seconds);

}  // namespace vanu::passkey
