#include "app/download/webview_downloads.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "app/download/download_files.h"
#include "app/download/download_folder.h"
#include "app/download/download_names.h"
#include "app/download/download_notices.h"
#include "app/download/download_page.h"
#include "app/state/window_labels.h"
#include "platform/application/application.h"
#include "platform/desktop/folders.h"
#include "util/diagnose.h"
#include "util/url.h"
#include "util/url_encode.h"

namespace vanu::download {
namespace {

// The reserved file of each download in progress, by the download's own id: two downloads of one
// address are two entries, each finding its own file when it ends.
std::mutex reserved_mutex;
std::map<std::uint64_t, DownloadFile> reserved_files;

bool window_exists(const std::string& label) { return platform::find_window(label) != nullptr; }

// The window that shows a download's notices: its own, else the main window.
std::optional<std::string> notice_window(const std::string& label) {
    if (window_exists(label)) return label;
    if (window_exists(main_window_label)) return std::string(main_window_label);
    return std::nullopt;
}

void show_notice(const std::string& label, Notice notice) {
    WindowPage page(label);
    show_toast(page, get_download_message_with_lang(notice, std::nullopt));
}

}  // namespace

std::string proposed_download_name(const std::string& suggested, const std::string& url) {
    if (!suggested.empty()) return suggested;
    // An address with an opaque path (data:, mailto:) has no segments to name a file after.
    if (auto parsed = url::parse_url(url); parsed && !parsed->has_opaque_path()) {
        std::string path = parsed->pathname();
        while (!path.empty() && path.back() == '/') path.pop_back();
        std::size_t slash = path.rfind('/');
        std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        if (!last.empty()) return last;
    }
    return "download";
}

std::optional<std::string> on_download_requested(const std::string& label, const platform::DownloadRequested& event) {
    auto folder = get_download_dir();
    if (!folder) {
        diagnose(std::string("Failed to resolve download dir: ") + folder.error());
        if (window_exists(label)) show_notice(label, Notice::CannotSave);
        return std::nullopt;
    }
    std::string name = sanitize_download_filename(proposed_download_name(event.suggested_filename, event.url));
    std::string target = platform::join_path(*folder, name);
    if (!url::is_valid_utf8(target)) {
        diagnose("Download destination is not valid UTF-8");
        return std::nullopt;
    }
    // Reserving the name by creating the file keeps two downloads that start together (or another
    // program) from choosing the same free name and writing over each other.
    auto file = downloads_in_progress().create_file(target);
    if (!file) {
        diagnose(std::string("Failed to create download file ") + target + ": " + file.error());
        if (window_exists(label)) show_notice(label, Notice::CannotSave);
        return std::nullopt;
    }
    (void)file->finish();  // WebKit writes the file itself; only the reservation is kept here
    std::string path = file->path();
    std::lock_guard lock(reserved_mutex);
    reserved_files.erase(event.id);
    reserved_files.emplace(event.id, std::move(*file));
    return path;
}

void on_download_finished(const std::string& label, const platform::DownloadFinished& event) {
    std::optional<DownloadFile> file;
    {
        std::lock_guard lock(reserved_mutex);
        if (auto it = reserved_files.find(event.id); it != reserved_files.end()) {
            file.emplace(std::move(it->second));
            reserved_files.erase(it);
        }
    }
    std::optional<std::string> path = file ? std::optional<std::string>(file->path()) : event.path;
    if (file) {
        // A failed transfer leaves nothing behind under the reserved name.
        if (event.success) {
            if (auto kept = file->keep(); !kept) path.reset();
        } else {
            (void)file->discard();
        }
    }
    auto window = notice_window(label);
    if (!window) return;
    WindowPage page(*window);
    if (event.success) {
        show_download_finished(page, path, std::nullopt);
    } else {
        show_toast(page, get_download_message_with_lang(Notice::TransferFailed, std::nullopt));
    }
}

}  // namespace vanu::download
