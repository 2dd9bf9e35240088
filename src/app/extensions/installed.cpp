#include "app/extensions/installed.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/json_bounded.h"
#include "util/text_controls.h"
#include "util/text_file.h"
#include "util/url_encode.h"

namespace vanu::extensions {
namespace {

namespace fs = std::filesystem;

// The places a manifest names the page the user can open, the first string among them decides.
constexpr const char* page_pointers[][2] = {
    {"action", "default_popup"},
    {"browser_action", "default_popup"},
    {"options_ui", "page"},
    {"options_page", nullptr},
};

std::optional<nlohmann::json> read_json(const fs::path& file) {
    auto text = read_text_file(file.string());
    if (!text) return std::nullopt;
    nlohmann::json value = vanu::json::parse_bounded_or_discarded(*text);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Equal when A-Z and a-z are taken as one; every other byte must be the same.
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string localized_name(const fs::path& folder, const nlohmann::json& manifest, const std::string& key,
                           const std::string& id) {
    auto locale = manifest.find("default_locale");
    if (locale == manifest.end() || !locale->is_string() || !is_locale_tag(locale->get<std::string>())) return id;
    auto file = file_inside(folder.string(), "_locales/" + locale->get<std::string>() + "/messages.json");
    if (!file) return id;
    auto messages = read_json(*file);
    if (!messages || !messages->is_object()) return id;
    // Members come in byte order of their keys, so APP wins over App and app.
    for (const auto& [name, entry] : messages->items()) {
        if (!equal_ignoring_ascii_case(name, key)) continue;
        if (!entry.is_object()) return id;
        auto message = entry.find("message");
        return message != entry.end() && message->is_string() ? message->get<std::string>() : id;
    }
    return id;
}

std::string name_of(const fs::path& folder, const nlohmann::json& manifest, const std::string& id) {
    if (!manifest.is_object()) return id;
    auto name = manifest.find("name");
    if (name == manifest.end() || !name->is_string()) return id;
    const std::string& text = name->get_ref<const std::string&>();
    constexpr std::string_view prefix = "__MSG_";
    constexpr std::string_view suffix = "__";
    if (text.size() >= prefix.size() + suffix.size() && text.starts_with(prefix) && text.ends_with(suffix))
        return localized_name(folder, manifest, text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()),
                              id);
    return text;
}

std::optional<std::string> page_of(const nlohmann::json& manifest) {
    if (!manifest.is_object()) return std::nullopt;
    for (const auto& pointer : page_pointers) {
        auto outer = manifest.find(pointer[0]);
        if (outer == manifest.end()) continue;
        const nlohmann::json* value = &*outer;
        if (pointer[1]) {
            if (!value->is_object()) continue;
            auto inner = value->find(pointer[1]);
            if (inner == value->end()) continue;
            value = &*inner;
        }
        if (!value->is_string()) continue;
        std::string page = value->get<std::string>();
        page.erase(0, page.find_first_not_of('/'));  // all of it when it is only slashes
        if (page.empty()) return std::nullopt;
        return page;
    }
    return std::nullopt;
}

}  // namespace

std::string extension_id_of(const std::string& path) { return url::to_valid_utf8(fs::path(path).filename().string()); }

std::vector<std::string> unpacked(const std::string& folder) {
    std::vector<fs::path> kept;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return {};
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::error_code ignored;
        if (fs::is_regular_file(it->path() / "manifest.json", ignored)) kept.push_back(it->path());
    }
    // All share the folder, so this is the byte order of the sub-folder names: B, a, aa, b.
    std::stable_sort(kept.begin(), kept.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    std::vector<std::string> paths;
    paths.reserve(kept.size());
    for (const fs::path& path : kept) paths.push_back(path.string());
    return paths;
}

std::vector<Installed> installed(const std::string& folder) {
    std::vector<Installed> records;
    std::set<std::string> ids;
    for (const std::string& path : unpacked(folder)) {
        fs::path sub(path);
        if (sub.filename().empty()) continue;
        // The first in byte order keeps an id that names blurred by invalid UTF-8 share.
        if (!ids.insert(extension_id_of(path)).second) continue;
        auto manifest = read_json(sub / "manifest.json");
        if (!manifest) continue;
        Installed record;
        record.id = extension_id_of(path);
        // The name becomes a menu label and a window title.
        record.name = text::remove_controls_and_bidi_marks(name_of(sub, *manifest, record.id));
        record.page = page_of(*manifest);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace vanu::extensions
