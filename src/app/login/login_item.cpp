/*
 * Keeps the autostart entry in step with the launch setting. login_item_text builds the entry for
 * the running executable, and update_login_item writes the file, leaves it alone or removes it.
 * Every failure goes to diagnose and the function simply returns, so start-up goes on.
 */
#include "app/login/login_item.h"

#include <filesystem>
#include <system_error>

#include "platform/desktop/autostart.h"
#include "platform/desktop/folders.h"
#include "util/atomic_file.h"
#include "util/desktop_entry.h"
#include "util/diagnose.h"
#include "util/text_file.h"

namespace vanu {
namespace {

void report_update_failure(const std::string& why) { diagnose("Failed to update the login item: " + why); }

}  // namespace

Result<std::string> login_item_text(const std::string& product_name, const std::string& executable) {
    // The path is quoted for the Exec line; a path that cannot be quoted fails here and no entry
    // is written.
    auto exec = quote_exec_argument(executable);
    if (!exec) return fail(exec.error());
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           escape_desktop_string(product_name) +
           "\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void update_login_item(bool launch_at_login, const std::string& identifier, const std::string& product_name) {
    auto executable = platform::executable_path();
    if (!executable) {
        // Without a known executable the entry would point nowhere, so nothing is written or
        // removed.
        diagnose("Failed to resolve the executable for its login item: " + executable.error());
        return;
    }
    auto folder = platform::autostart_folder();
    // Without an autostart folder the function returns with no diagnostic, leaving any entry as it
    // is.
    if (!folder) return;
    std::string path = platform::join_path(*folder, identifier + ".desktop");

    if (!launch_at_login) {
        std::error_code error;
        std::filesystem::remove(path, error);  // a missing file is no error
        if (error) report_update_failure(path + ": " + error.message());
        return;
    }
    auto text = login_item_text(product_name, *executable);
    if (!text) return report_update_failure(text.error());
    // Left alone when equal, so its modification time says when it last really changed.
    if (auto existing = read_text_file(path); existing && *existing == *text) return;
    // Folders are created only on the write path; removing an entry never creates them.
    if (auto made = platform::create_folders(*folder); !made) return report_update_failure(made.error());
    // Whole or not at all: a session starting meanwhile never reads half an entry.
    if (auto written = write_file_atomically(path, *text, 0644); !written) report_update_failure(written.error());
}

}  // namespace vanu
