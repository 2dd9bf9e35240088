/*
 * Holds one extension's local, sync and session items as JSON objects. The constructor loads
 * local, sync and the installed version from the file, if there is one. Every set, remove or clear
 * keeps a snapshot and builds change records. If anything changed, it rewrites the whole file and
 * restores the snapshot when writing fails. Session is never read from or written to the file. A
 * file that cannot be read is moved aside with a diagnostic rather than being loaded.
 */
#include "webext/api/storage_store.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "util/atomic_file.h"
#include "util/diagnose.h"
#include "util/json_bounded.h"
#include "util/text_file.h"

namespace vanu::webext {

using nlohmann::json;

// A name outside these three yields nullopt, which handle_storage turns into a not-supported
// rejection.
std::optional<StorageArea> storage_area_named(std::string_view name) {
    if (name == "local") return StorageArea::local;
    if (name == "sync") return StorageArea::sync;
    if (name == "session") return StorageArea::session;
    return std::nullopt;
}

const char* storage_area_name(StorageArea area) {
    switch (area) {
        case StorageArea::local: return "local";
        case StorageArea::sync: return "sync";
        case StorageArea::session: return "session";
    }
    // Reached only for a value outside the three enumerators; falls back to the name of local.
    return "local";
}

namespace {

// The keys named by a string or an array of strings; nothing for any other form.
std::optional<std::vector<std::string>> key_list(const json& keys) {
    // A string becomes a one-element list. In ["a", 1] the 1 makes the whole list fail, and an
    // empty array gives an empty list.
    if (keys.is_string()) return std::vector<std::string>{keys.get<std::string>()};
    if (!keys.is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& key : keys) {
        if (!key.is_string()) return std::nullopt;
        list.push_back(key.get<std::string>());
    }
    return list;
}

// Session is the only area whose changes are never written to the file.
bool persisted(StorageArea area) { return area != StorageArea::session; }

}  // namespace

ExtensionStorage::ExtensionStorage(std::string owner, std::string file)
    : owner_(std::move(owner)), file_(std::move(file)) {
    // Loading in the constructor means local and sync are filled before any get or set.
    load();
}

// Both overloads fall back to local for a value outside the enum, mirroring storage_area_name.
json& ExtensionStorage::items(StorageArea area) {
    switch (area) {
        case StorageArea::local: return local_;
        case StorageArea::sync: return sync_;
        case StorageArea::session: return session_;
    }
    return local_;
}

const json& ExtensionStorage::items(StorageArea area) const {
    switch (area) {
        case StorageArea::local: return local_;
        case StorageArea::sync: return sync_;
        case StorageArea::session: return session_;
    }
    return local_;
}

void ExtensionStorage::load() {
    // Without a file everything stays in memory. A missing file, or one whose existence cannot be
    // checked, is treated as a first run and loads nothing.
    if (file_.empty()) return;
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    auto text = read_text_file(file_);
    std::string problem;
    json doc;
    if (!text) {
        problem = text.error();
    } else {
        auto parsed = vanu::json::parse_bounded(*text);
        if (!parsed) {
            problem = "it is " + parsed.error();
        } else if (!parsed->is_object()) {
            problem = "it is not a JSON object";
        } else {
            doc = std::move(*parsed);
        }
    }
    // Only object-valued "local" and "sync" members replace the empty defaults. Any other members
    // are ignored, and session always starts empty.
    if (problem.empty()) {
        for (StorageArea area : {StorageArea::local, StorageArea::sync}) {
            auto it = doc.find(storage_area_name(area));
            if (it != doc.end() && it->is_object()) items(area) = *it;
        }
        auto version = doc.find("installed_version");
        if (version != doc.end() && version->is_string()) installed_version_ = version->get<std::string>();
        return;
    }
    // Keep what was there for whoever wants to rescue it, rather than overwrite it at the next set.
    const std::string aside = file_ + ".unreadable";
    // If the rename fails the file stays in place, and the message says so because the next save
    // overwrites it.
    std::filesystem::rename(file_, aside, ec);
    diagnose("The stored data of the extension " + owner_ + " could not be read (" + problem + "); " +
             (ec ? "it will be replaced" : "it was moved to " + aside));
}

Result<void> ExtensionStorage::save(StorageArea area) {
    // Session changes and file-less storage count as saved without any I/O.
    if (file_.empty() || !persisted(area)) return {};
    std::error_code ec;
    const auto folder = std::filesystem::path(file_).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    // The whole document is rebuilt each time, so a change to one area also writes the other area
    // and the version as they are in memory.
    json doc = json::object();
    doc["local"] = local_;
    doc["sync"] = sync_;
    if (installed_version_) doc["installed_version"] = *installed_version_;
    return write_file_atomically(file_, doc.dump());
}

void ExtensionStorage::set_installed_version(std::string version) {
    installed_version_ = std::move(version);
    // A failed write is only reported, and the new version stays set in memory.
    if (auto saved = save(StorageArea::local); !saved)
        diagnose("The stored data of the extension " + owner_ + " could not be written: " + saved.error());
}

Result<json> ExtensionStorage::get(StorageArea area, const json& keys) const {
    const json& stored = items(area);
    // Null answers a copy of every item in the area.
    if (keys.is_null()) return stored;
    json answer = json::object();
    if (keys.is_object()) {
        // With {"a":1,"b":2} and only a stored as 5, the answer is {"a":5,"b":2}.
        for (const auto& [key, fallback] : keys.items()) {
            auto it = stored.find(key);
            answer[key] = it != stored.end() ? *it : fallback;
        }
        return answer;
    }
    auto list = key_list(keys);
    if (!list) return fail("The keys must be a string, an array of strings, an object or null");
    // Keys that are not stored are left out of the answer rather than given null.
    for (const auto& key : *list) {
        auto it = stored.find(key);
        if (it != stored.end()) answer[key] = *it;
    }
    return answer;
}

Result<json> ExtensionStorage::set(StorageArea area, const json& values) {
    if (!values.is_object()) return fail("The items to store must be an object");
    json& stored = items(area);
    // This snapshot lets a failed save put memory back to what the file holds.
    json before = stored;
    json changes = json::object();
    for (const auto& [key, value] : values.items()) {
        auto it = stored.find(key);
        // Setting {"a":1} while a is already 1 gives no record, and with no other keys nothing is
        // written.
        if (it != stored.end() && *it == value) continue;
        json change = json::object();
        if (it != stored.end()) change["oldValue"] = *it;
        change["newValue"] = value;
        changes[key] = std::move(change);
        stored[key] = value;
    }
    if (changes.empty()) return changes;
    if (auto saved = save(area); !saved) {
        // Memory is rolled back so it matches the file, and the caller gets an error instead of
        // records.
        stored = std::move(before);
        return fail("Could not store the items: " + saved.error());
    }
    return changes;
}

Result<json> ExtensionStorage::remove(StorageArea area, const json& keys) {
    auto list = key_list(keys);
    if (!list) return fail("The keys must be a string or an array of strings");
    json& stored = items(area);
    json before = stored;
    json changes = json::object();
    for (const auto& key : *list) {
        auto it = stored.find(key);
        if (it == stored.end()) continue;
        // Removal records carry only oldValue.
        changes[key] = json{{"oldValue", *it}};
        stored.erase(it);
    }
    if (changes.empty()) return changes;
    if (auto saved = save(area); !saved) {
        stored = std::move(before);
        return fail("Could not remove the items: " + saved.error());
    }
    return changes;
}

Result<json> ExtensionStorage::clear(StorageArea area) {
    json& stored = items(area);
    json changes = json::object();
    for (const auto& [key, value] : stored.items()) changes[key] = json{{"oldValue", value}};
    // Clearing an empty area writes nothing and returns empty records, so no event follows.
    if (changes.empty()) return changes;
    // The area becomes an empty object and the old items are kept for the rollback.
    json before = std::exchange(stored, json::object());
    if (auto saved = save(area); !saved) {
        stored = std::move(before);
        return fail("Could not clear the items: " + saved.error());
    }
    return changes;
}

Result<std::size_t> ExtensionStorage::bytes_in_use(StorageArea area, const json& keys) const {
    const json& stored = items(area);
    std::size_t total = 0;
    auto count = [&](const std::string& key) {
        auto it = stored.find(key);
        // Each item costs its key length plus its compact JSON length: key "ab" holding "xy" costs
        // 2 + 4 = 6.
        if (it != stored.end()) total += key.size() + it->dump().size();
    };
    if (keys.is_null()) {
        for (const auto& [key, value] : stored.items()) total += key.size() + value.dump().size();
        return total;
    }
    auto list = key_list(keys);
    if (!list) return fail("The keys must be a string, an array of strings or null");
    // Unstored keys add nothing, and a key listed twice is counted twice.
    for (const auto& key : *list) count(key);
    return total;
}

}  // namespace vanu::webext
