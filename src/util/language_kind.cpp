/*
 * Classifies a language tag into English, Simplified Chinese or Traditional Chinese. The tag is
 * split into lower-cased subtags at "-", "_", "." and "@"; only a first subtag of "zh" leads away
 * from English.
 */
#include "util/language_kind.h"

#include "util/ascii.h"

#include <string>
#include <vector>

namespace vanu {

LanguageKind language_kind_of(std::optional<std::string_view> first_preferred_language) {
    if (!first_preferred_language) return LanguageKind::English;
    std::vector<std::string> subtags(1);
    for (char c : *first_preferred_language) {
        if (c == '-' || c == '_' || c == '.' || c == '@') {
            subtags.emplace_back();
        } else {
            subtags.back().push_back(ascii_lower(c));
        }
    }
    // For example "zh_TW.UTF-8" splits into zh, tw, utf and 8, and "tw" makes it Traditional. A
    // bare "zh" or "zh-CN" is Simplified. An empty tag yields one empty subtag, so it is English.
    if (subtags.front() != "zh") return LanguageKind::English;
    for (std::size_t i = 1; i < subtags.size(); ++i) {
        const std::string& tag = subtags[i];
        if (tag == "hant" || tag == "tw" || tag == "hk" || tag == "mo") return LanguageKind::TraditionalChinese;
    }
    return LanguageKind::SimplifiedChinese;
}

}  // namespace vanu
