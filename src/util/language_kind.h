// The interface language rule: English, Simplified or Traditional Chinese from a language tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vanu {

enum class LanguageKind : std::uint8_t { English = 0, SimplifiedChinese = 1, TraditionalChinese = 2 };

// Classifies the user's first preferred language; no language means English.
LanguageKind language_kind_of(std::optional<std::string_view> first_preferred_language);

}  // namespace vanu
