// What an extension keeps through its storage API: the local, sync and session areas of one
// extension, with the change records its onChanged listeners get.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace vanu::webext {

enum class StorageArea { local, sync, session };

// "local", "sync" or "session"; nothing for any other name.
std::optional<StorageArea> storage_area_named(std::string_view name);
const char* storage_area_name(StorageArea area);

// The items of one extension. Values are JSON, as extensions can only store what JSON carries.
// With a file, local and sync are read from it at once and written back through a temporary file
// and a rename after each change; session is always in memory only. Without a file (a
// non-persistent controller) everything is in memory.
class ExtensionStorage {
public:
    // `owner` names the extension in the lines a problem with its file prints.
    ExtensionStorage(std::string owner, std::string file);

    // `keys`: null for every item, a key, an array of keys, or an object whose members are the keys
    // with the values to give for those not stored. Errors for anything else.
    Result<nlohmann::json> get(StorageArea area, const nlohmann::json& keys) const;

    // Each of these answers the change records: an object from key to {oldValue?, newValue?},
    // holding only the keys whose value really changed (possibly empty). A change that cannot be
    // written to the file is undone and reported as an error.
    Result<nlohmann::json> set(StorageArea area, const nlohmann::json& items);
    Result<nlohmann::json> remove(StorageArea area, const nlohmann::json& keys);
    Result<nlohmann::json> clear(StorageArea area);

    // The size of the stored JSON of the keys (same key forms as get; null for all).
    Result<std::size_t> bytes_in_use(StorageArea area, const nlohmann::json& keys) const;

    // The extension version that last ran with this storage (kept in the same file), to tell an
    // install from an update from a plain start. Nothing before the first run.
    const std::optional<std::string>& installed_version() const { return installed_version_; }
    void set_installed_version(std::string version);

    const std::string& file() const { return file_; }

    // Whether content scripts may use the session area (its access level): not until the
    // extension's own pages open it, and never kept past the session.
    bool session_open_to_content = false;

private:
    nlohmann::json& items(StorageArea area);
    const nlohmann::json& items(StorageArea area) const;
    Result<void> save(StorageArea area);
    void load();

    std::string owner_;
    std::string file_;
    nlohmann::json local_ = nlohmann::json::object();
    nlohmann::json sync_ = nlohmann::json::object();
    nlohmann::json session_ = nlohmann::json::object();
    std::optional<std::string> installed_version_;
};

}  // namespace vanu::webext
