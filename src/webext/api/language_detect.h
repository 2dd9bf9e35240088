// Which languages a text is written in, by the Compact Language Detector 2, the detector browsers
// long shipped: opened on the first call, so that programs that never ask do not load it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanu::webext {

struct DetectedLanguages {
    bool reliable = false;
    // Language codes ("en", "zh-Hant") with the share of the text in each, largest first; empty
    // when no language could be told.
    std::vector<std::pair<std::string, int>> languages;
};

// Nothing when the detector cannot be loaded. Text that is not UTF-8 is repaired first.
std::optional<DetectedLanguages> detect_languages(std::string_view text);

}  // namespace vanu::webext
