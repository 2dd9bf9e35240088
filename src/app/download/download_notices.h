// The short notices a download shows inside the page (through the page function vanuToast), in
// English or Chinese, and the recording of the finished file.
#pragma once

#include <optional>
#include <string>

#include "app/download/download_page.h"

namespace vanu::download {

enum class Notice {
    Started = 0,         // "Start downloading~"
    SavedSomewhere = 1,  // saved, the file is not known
    SavedClickToShow = 2,
    TransferFailed = 3,
    CannotSave = 4,
};

// The notice's text: Chinese when the language text begins with "zh" or contains "CN", "TW" or
// "HK" (case-sensitive), else English. Without `language` the language text is the first of LANG,
// LC_ALL, LC_MESSAGES and LANGUAGE that is set and valid UTF-8, even when empty.
std::string get_download_message_with_lang(Notice kind, const std::optional<std::string>& language);

// Script text calling the page's vanuToast with `text` (and the command a click runs), each
// written as a JSON string literal so no text can break out of the call.
std::string toast_script(const std::string& text, const std::optional<std::string>& action = std::nullopt);

void show_toast(DownloadPage& page, const std::string& text);

// With a path: records it as the last download and shows "click to show in folder", whose click
// runs reveal_download. Without: shows "saved to download directory" and records nothing.
void show_download_finished(DownloadPage& page, const std::optional<std::string>& path,
                            const std::optional<std::string>& language);

}  // namespace vanu::download
