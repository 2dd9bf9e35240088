/*
 * Keeps per-extension notes as plain text files with one id per line under the settings folder,
 * and replaces files whole. read_notes splits a file into lines. note_settings_id reads the lines,
 * appends a new id, trims to a limit and hands the text to write_atomically. That function writes
 * a ".partial" file, syncs it and renames it over the target. With no folder set, reads give
 * nothing and writes are skipped. Failures of note writes go to diagnose; write_atomically returns
 * them to its caller.
 */
#include "app/extensions/settings_notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util/diagnose.h"
#include "util/text_file.h"

namespace vanu::extensions {
namespace {

std::string in_folder(const std::string& folder, std::string_view file) {
    return (std::filesystem::path(folder) / std::string(file)).string();
}

std::string describe(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// Writes every byte, going on after short writes and interruptions. Gives 0 or the errno.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // Any error other than EINTR stops the loop, and its errno becomes the result.
            return errno;
        }
        // A short write drops only what was written: writing 10 bytes that returns 4 leaves the
        // last 6 for the next turn.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        // Lines split at LF: "a\r\nb\n" gives ["a", "b"], "a\nb" gives ["a", "b"] and "a\n\nb"
        // keeps the empty middle line.
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A CR is dropped only when an LF follows it, so a final "x\r" with no LF stays "x\r".
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void report(std::string_view name, const std::string& error) {
    diagnose("Could not note the settings of the extension " + std::string(name) + ": " + error);
}

}  // namespace

std::optional<std::string> note_path(const SettingsFolder& folder, std::string_view name, std::string_view kind) {
    if (!folder) return std::nullopt;
    return in_folder(*folder, std::string(name) + "." + std::string(kind));
}

std::optional<std::string> snapshot_path(const SettingsFolder& folder, std::string_view name) {
    if (!folder) return std::nullopt;
    return in_folder(*folder, std::string(name) + ".json");
}

// A missing folder, a missing file or text that read_text_file refuses all give an empty list.
std::vector<std::string> read_notes(const SettingsFolder& folder, std::string_view name, std::string_view kind) {
    auto path = note_path(folder, name, kind);
    if (!path) return {};
    auto text = read_text_file(*path);
    if (!text) return {};
    return split_lines(*text);
}

void note_settings_id(const SettingsFolder& folder, std::string_view name, std::string_view kind, std::string_view id,
                      std::optional<std::size_t> limit) {
    auto path = note_path(folder, name, kind);
    if (!path) return;
    std::vector<std::string> notes = read_notes(folder, name, kind);
    // An empty or already noted id returns before anything is written, so the file is not
    // rewritten for nothing.
    if (id.empty() || std::find(notes.begin(), notes.end(), id) != notes.end()) return;
    // One id per line: an id holding a line break would be noted as two and never found again.
    if (id.find_first_of("\r\n") != std::string_view::npos) {
        report(name, "the id holds a line break");
        return;
    }
    notes.emplace_back(id);
    // With limit 64 and 64 notes already kept, the new id makes 65, keep is 64 and the loop starts
    // at index 1, dropping the oldest id. Without a limit, every note is kept.
    std::size_t keep = limit ? std::min(*limit, notes.size()) : notes.size();
    std::string text;
    // Every line, the last one included, ends with LF, which split_lines reads back without an
    // empty extra entry.
    for (std::size_t i = notes.size() - keep; i < notes.size(); ++i) text.append(notes[i]).push_back('\n');
    if (auto written = write_atomically(*path, text); !written) report(name, written.error());
}

void note_seen(const SettingsFolder& folder, std::string_view name, std::string_view id) {
    note_settings_id(folder, name, seen_kind, id, seen_limit);
}

void note_applied(const SettingsFolder& folder, std::string_view name, std::string_view id) {
    note_settings_id(folder, name, applied_kind, id, std::nullopt);
}

Result<void> write_atomically(const std::string& path, std::string_view text) {
    // create_directories reports no error when the folder already exists.
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return fail("cannot create the folder " + parent.string() + ": " + error.message());
    }
    const std::string temporary = path + ".partial";
    // O_TRUNC drops whatever a previous attempt left in the partial file; the mode 0666 is still
    // narrowed by the process umask.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(describe("cannot create", temporary, errno));
    int error = write_all(fd, text);
    // Flushed before the rename, so that a crash right after it cannot leave an empty file in place
    // of the old one.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // A failure of close is counted only when nothing failed before and it is not EINTR, so the
    // first error is the one reported.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) return fail(describe("cannot write", temporary, error));
    // The partial file sits in the same folder as the target, so rename swaps the whole file in
    // one step under POSIX.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(describe("cannot replace", path, errno));
    return {};
}

}  // namespace vanu::extensions
