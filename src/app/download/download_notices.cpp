/*
 * Picks the text of a download notice in English or Chinese and turns it into a call of the page's
 * vanuToast. The language comes from the caller or, failing that, from the locale environment
 * variables. The "click to show" notice also records the saved path, so a later reveal_download
 * click can find it.
 */
#include "app/download/download_notices.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "util/url_encode.h"

namespace vanu::download {
namespace {

struct Texts {
    const char* english;
    const char* chinese;
};

// Indexed by the Notice value, so the rows keep the enum's order: Started first, CannotSave last.
constexpr Texts notice_texts[] = {
    {"Start downloading~", "开始下载中~"},
    {"Download successful, saved to download directory~", "下载成功，已保存到下载目录~"},
    {"Download successful, click to show in folder~", "下载成功，点击在文件夹中显示~"},
    {"Download failed~", "下载失败~"},
    {"Cannot save to the download directory~", "无法保存到下载目录~"},
};

std::optional<std::string> language_from_environment() {
    // LANG first, before LC_ALL: the order the notices have always used.
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
        const char* value = std::getenv(name);
        if (value && url::is_valid_utf8(value)) return std::string(value);
    }
    return std::nullopt;
}

bool is_chinese(const std::string& language) {
    // Any occurrence of the region codes counts, so "en_TW.UTF-8" also gives Chinese; "zh" is only
    // looked for at the start.
    return language.starts_with("zh") || language.find("CN") != std::string::npos ||
           language.find("TW") != std::string::npos || language.find("HK") != std::string::npos;
}

std::string string_literal(const std::string& text) {
    // ASCII-only output: whatever the text holds, the literal is plain ASCII with escapes.
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string get_download_message_with_lang(Notice kind, const std::optional<std::string>& language) {
    // An explicit language, even an empty one, wins over the environment.
    std::optional<std::string> text = language ? language : language_from_environment();
    const Texts& texts = notice_texts[static_cast<int>(kind)];
    return text && is_chinese(*text) ? texts.chinese : texts.english;
}

std::string toast_script(const std::string& text, const std::optional<std::string>& action) {
    std::string script = "window.vanuToast(" + string_literal(text);
    if (action) script += ", " + string_literal(*action);
    return script + ");";
}

void show_toast(DownloadPage& page, const std::string& text) { page.run_script(toast_script(text)); }

void show_download_finished(DownloadPage& page, const std::optional<std::string>& path,
                            const std::optional<std::string>& language) {
    if (!path) {
        show_toast(page, get_download_message_with_lang(Notice::SavedSomewhere, language));
        return;
    }
    // The path is recorded only when the last-download state exists; the notice is shown either
    // way.
    if (LastDownload* last = last_download()) last->set(*path);
    page.run_script(
        toast_script(get_download_message_with_lang(Notice::SavedClickToShow, language), "reveal_download"));
}

}  // namespace vanu::download
