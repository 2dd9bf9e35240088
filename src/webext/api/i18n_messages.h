// An extension's translated messages: the _locales tables, looked up as its i18n API does.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace vanu::webext {

// One messages.json: names (lower-cased: names are not case-sensitive) to the message text and its
// named placeholders (lower-cased names to their content).
struct MessageTable {
    struct Entry {
        std::string message;
        std::map<std::string, std::string> placeholders;
    };
    std::map<std::string, Entry> entries;
};

// Reads the text of a messages.json. Members that are not objects with a string "message" are
// skipped; a text that is not a JSON object is an error.
Result<MessageTable> parse_message_table(std::string_view text);

// The message with its placeholders filled in: "$name$" takes the named placeholder's content,
// "$1".."$9" the substitutions (missing ones are empty, in the message and in placeholder contents),
// "$$" is one "$". Anything else after a "$" stays as it is.
std::string fill_message(const MessageTable::Entry& entry, const std::vector<std::string>& substitutions);

// The tables of one extension, searched in order: the UI locale ("pt_BR"), its language ("pt"),
// then the manifest's default_locale.
class ExtensionMessages {
public:
    ExtensionMessages() = default;
    // `ui_locale` in either form ("pt_BR", "pt-BR"; an encoding suffix is dropped). Missing or
    // unreadable tables are left out.
    static ExtensionMessages load(const std::string& extension_folder, const std::string& default_locale,
                                  const std::string& ui_locale, std::string extension_id);

    void add_table(MessageTable table) { tables_.push_back(std::move(table)); }
    void set_ui_locale(std::string_view ui_locale);
    void set_extension_id(std::string id) { extension_id_ = std::move(id); }

    // The message named `name` (any case), with the predefined "@@" names; "" when there is none.
    std::string get(std::string_view name, const std::vector<std::string>& substitutions = {}) const;

    // Every message the tables know, the first table's winning, as the script side's table:
    // {lower-cased name: {"message", "placeholders": {lower-cased name: content}}}.
    nlohmann::json table_json() const;

    // "pt_BR": the form the "@@ui_locale" message gives.
    const std::string& ui_locale() const { return ui_locale_; }
    // "pt-BR": the form getUILanguage gives.
    std::string ui_language() const;

private:
    std::vector<MessageTable> tables_;
    std::string ui_locale_ = "en_US";
    std::string extension_id_;
};

// "pt_BR" from "pt_BR.UTF-8", "pt-BR" or "pt_BR@euro"; "en_US" for an empty, "C" or "POSIX" name.
std::string normalize_ui_locale(std::string_view name);

}  // namespace vanu::webext
