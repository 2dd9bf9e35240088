/*
 * Turns an extension's messages.json files into lower-cased lookup tables and answers i18n lookups
 * from them. Each message is filled in by the `substitute` helper. `load` builds the locale search
 * order, then appends one table per readable, parseable file to `tables_`. That append order is
 * the priority that both `get` and `table_json` follow. The UI locale and extension id are used
 * only by the predefined "@@" names and by `ui_language`.
 */
#include "webext/api/i18n_messages.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/json_bounded.h"
#include "util/text_file.h"

namespace vanu::webext {

namespace {

// Only ASCII A–Z are changed, so bytes of multi-byte UTF-8 characters pass through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@';
}

// "$1".."$9" and "$$"; with `placeholders`, "$name$" as well.
std::string substitute(std::string_view text, const std::vector<std::string>& substitutions,
                       const std::map<std::string, std::string>* placeholders) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '$' as the last character has nothing after it and is copied literally.
        if (c != '$' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        const char next = text[i + 1];
        if (next == '$') {
            out.push_back('$');
            ++i;
            continue;
        }
        if (next >= '1' && next <= '9') {
            const auto index = static_cast<std::size_t>(next - '1');
            // The index is the digit minus one, so "$3" reads substitutions[2]. With only two
            // substitutions, "$3" yields nothing, and the digit is still consumed.
            if (index < substitutions.size()) out += substitutions[index];
            ++i;
            continue;
        }
        // The recursive call passes nullptr, so placeholder contents get only "$1".."$9" and "$$",
        // never another "$name$". This also rules out endless recursion.
        if (placeholders) {
            std::size_t end = i + 1;
            while (end < text.size() && is_name_char(text[end])) ++end;
            // The name must be non-empty and closed by a '$'. If it is unclosed or unknown, only
            // the '$' is copied here, and the following characters are copied on later iterations
            // as ordinary text.
            if (end > i + 1 && end < text.size() && text[end] == '$') {
                auto it = placeholders->find(lower(text.substr(i + 1, end - i - 1)));
                if (it != placeholders->end()) {
                    out += substitute(it->second, substitutions, nullptr);
                    i = end;
                    continue;
                }
            }
        }
        out.push_back(c);
    }
    return out;
}

bool right_to_left(std::string_view locale) {
    // The language is the part before '_' ("ar_EG" gives "ar"). A locale with no '_' is taken
    // whole.
    const std::string language(locale.substr(0, locale.find('_')));
    static constexpr std::string_view rtl[] = {"ar", "ckb", "dv", "fa", "he", "iw", "ps", "sd", "ug", "ur", "yi"};
    return std::find(std::begin(rtl), std::end(rtl), language) != std::end(rtl);
}

}  // namespace

Result<MessageTable> parse_message_table(std::string_view text) {
    auto doc = vanu::json::parse_bounded_or_discarded(text);
    // Failed or out-of-bounds parses and non-object roots both end here. Malformed members inside
    // a valid object are skipped instead.
    if (doc.is_discarded() || !doc.is_object()) return fail("messages.json is not a JSON object");
    MessageTable table;
    for (const auto& [name, value] : doc.items()) {
        if (!value.is_object()) continue;
        auto message = value.find("message");
        if (message == value.end() || !message->is_string()) continue;
        MessageTable::Entry entry;
        entry.message = message->get<std::string>();
        auto placeholders = value.find("placeholders");
        if (placeholders != value.end() && placeholders->is_object()) {
            for (const auto& [placeholder, body] : placeholders->items()) {
                if (!body.is_object()) continue;
                auto content = body.find("content");
                if (content != body.end() && content->is_string())
                    entry.placeholders[lower(placeholder)] = content->get<std::string>();
            }
        }
        // `emplace` keeps an existing entry. If two names differ only by case, the one iterated
        // first stays.
        table.entries.emplace(lower(name), std::move(entry));
    }
    return table;
}

std::string fill_message(const MessageTable::Entry& entry, const std::vector<std::string>& substitutions) {
    return substitute(entry.message, substitutions, &entry.placeholders);
}

std::string normalize_ui_locale(std::string_view name) {
    // The "C" and "POSIX" checks run after the suffix is cut, so "C.UTF-8" also becomes "en_US".
    std::string locale(name.substr(0, name.find_first_of(".@")));
    std::replace(locale.begin(), locale.end(), '-', '_');
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en_US";
    return locale;
}

ExtensionMessages ExtensionMessages::load(const std::string& extension_folder, const std::string& default_locale,
                                          const std::string& ui_locale, std::string extension_id) {
    ExtensionMessages messages;
    messages.set_ui_locale(ui_locale);
    messages.set_extension_id(std::move(extension_id));
    // For UI "pt_BR" with default "en", the order is "pt_BR", "pt", "en". The `seen` check drops
    // repeats, such as a default_locale equal to the language.
    std::vector<std::string> order{messages.ui_locale_};
    const auto underscore = messages.ui_locale_.find('_');
    if (underscore != std::string::npos) order.push_back(messages.ui_locale_.substr(0, underscore));
    if (!default_locale.empty()) order.push_back(default_locale);
    std::vector<std::string> seen;
    for (const auto& locale : order) {
        // A locale name is a folder name: nothing that could lead out of _locales.
        if (!is_locale_tag(locale)) continue;
        if (std::find(seen.begin(), seen.end(), locale) != seen.end()) continue;
        seen.push_back(locale);
        auto path = file_inside(extension_folder, "_locales/" + locale + "/messages.json");
        if (!path) continue;
        auto text = read_text_file(*path);
        if (!text) continue;
        // The position in `tables_` is the search priority. A file that fails to parse is dropped
        // without an error.
        if (auto table = parse_message_table(*text)) messages.add_table(std::move(*table));
    }
    return messages;
}

void ExtensionMessages::set_ui_locale(std::string_view ui_locale) { ui_locale_ = normalize_ui_locale(ui_locale); }

std::string ExtensionMessages::ui_language() const {
    std::string language = ui_locale_;
    std::replace(language.begin(), language.end(), '_', '-');
    return language;
}

nlohmann::json ExtensionMessages::table_json() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& table : tables_) {
        for (const auto& [name, entry] : table.entries) {
            // Tables are visited in priority order, so skipping names already present lets the
            // earlier table win.
            if (out.contains(name)) continue;
            out[name] = {{"message", entry.message}, {"placeholders", entry.placeholders}};
        }
    }
    return out;
}

std::string ExtensionMessages::get(std::string_view name, const std::vector<std::string>& substitutions) const {
    const std::string key = lower(name);
    // This is a prefix test. Any "@@" name is answered here and never looked up in the tables, and
    // unknown ones give "".
    if (key.rfind("@@", 0) == 0) {
        const bool rtl = right_to_left(ui_locale_);
        if (key == "@@extension_id") return extension_id_;
        if (key == "@@ui_locale") return ui_locale_;
        if (key == "@@bidi_dir") return rtl ? "rtl" : "ltr";
        if (key == "@@bidi_reversed_dir") return rtl ? "ltr" : "rtl";
        if (key == "@@bidi_start_edge") return rtl ? "right" : "left";
        if (key == "@@bidi_end_edge") return rtl ? "left" : "right";
        return {};
    }
    for (const auto& table : tables_) {
        auto it = table.entries.find(key);
        // Only the first table that has the name is used. Its substitutions are not combined with
        // later tables.
        if (it != table.entries.end()) return fill_message(it->second, substitutions);
    }
    return {};
}

}  // namespace vanu::webext
