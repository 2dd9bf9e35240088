#include "webext/api/language_detect.h"

#include <glib.h>

#include <cld2/public/compact_lang_det.h>

#include <climits>

#include "util/lazy_library.h"

namespace vanu::webext {

namespace {

LazyLibrary cld2("libcld2.so.0");

// The library's C++ entry points, looked up by their mangled names; their types come from its
// header.
using Summary = CLD2::Language (*)(const char*, int, bool, CLD2::Language*, int*, int*, bool*);
using Code = const char* (*)(CLD2::Language);
constexpr const char* kSummary = "_ZN4CLD224ExtDetectLanguageSummaryEPKcibPNS_8LanguageEPiS4_Pb";
constexpr const char* kCode = "_ZN4CLD212LanguageCodeENS_8LanguageE";

}  // namespace

std::optional<DetectedLanguages> detect_languages(std::string_view text) {
    static const auto summary = cld2.symbol<Summary>(kSummary);
    static const auto code = cld2.symbol<Code>(kCode);
    if (!summary || !code) return std::nullopt;
    // The detector reads UTF-8 it trusts; a bad byte sequence would throw its scanner off.
    const std::string_view head = text.substr(0, std::min<std::size_t>(text.size(), INT_MAX / 2));
    gchar* valid = g_utf8_make_valid(head.data(), static_cast<gssize>(head.size()));
    CLD2::Language top[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percent[3] = {0, 0, 0};
    int text_bytes = 0;
    bool reliable = false;
    summary(valid, static_cast<int>(std::char_traits<char>::length(valid)), true, top, percent, &text_bytes, &reliable);
    g_free(valid);
    DetectedLanguages out;
    out.reliable = reliable;
    for (int i = 0; i < 3; ++i)
        if (top[i] != CLD2::UNKNOWN_LANGUAGE && percent[i] > 0) out.languages.emplace_back(code(top[i]), percent[i]);
    if (out.languages.empty()) out.reliable = false;
    return out;
}

}  // namespace vanu::webext
