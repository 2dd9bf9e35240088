// The small file store of the extension settings pages: per extension, the preset settings applied
// on this machine, the snapshot ids seen, and the latest snapshot.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vanu::extensions {

// The folder of the notes ("extension-settings" in the app's local data folder). While it is not
// set, notes read as empty and nothing is written.
using SettingsFolder = std::optional<std::string>;

inline constexpr std::string_view seen_kind = "ids";
inline constexpr std::string_view applied_kind = "applied";
inline constexpr std::size_t seen_limit = 64;

// <folder>/<name>.<kind>, or none without a folder.
std::optional<std::string> note_path(const SettingsFolder& folder, std::string_view name, std::string_view kind);
// <folder>/<name>.json, or none without a folder.
std::optional<std::string> snapshot_path(const SettingsFolder& folder, std::string_view name);

// The file's lines, oldest first. A CR before an LF is dropped and a final LF ends the last line.
// No folder, a missing file or one that is not UTF-8: the empty list.
std::vector<std::string> read_notes(const SettingsFolder& folder, std::string_view name, std::string_view kind);

// Appends `id` to the notes unless it is empty or already there, keeping the last `limit` entries
// (all without a limit). A failure is reported on stderr and goes no further.
void note_settings_id(const SettingsFolder& folder, std::string_view name, std::string_view kind, std::string_view id,
                      std::optional<std::size_t> limit);
void note_seen(const SettingsFolder& folder, std::string_view name, std::string_view id);
void note_applied(const SettingsFolder& folder, std::string_view name, std::string_view id);

// Replaces the file's content whole: the text goes to "<path>.partial", which is then renamed over
// the file, creating missing parent folders first. A failure leaves the old file as it was.
Result<void> write_atomically(const std::string& path, std::string_view text);

}  // namespace vanu::extensions
