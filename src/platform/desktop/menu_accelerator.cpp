/*
 * Parses shortcut texts such as "CmdOrCtrl+Shift+K" into an Accelerator and spells an Accelerator
 * as a GTK accelerator name. parse_key_combination splits on '+', takes every token but the last
 * as a modifier and hands the last to read_key, which stores one key name: a lower-case letter or
 * digit, a punctuation character, a named key such as "PageUp", or "F1" to "F24". gdk_key_name
 * maps that stored name back to GDK's spelling for gtk_accelerator_name, so the punctuation and
 * named-key tables serve both directions.
 */
#include "platform/desktop/menu_accelerator.h"

#include "util/ascii.h"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace vanu::platform {
namespace {

// Punctuation keys and their GDK names.
constexpr std::array<std::pair<char, const char*>, 12> punctuation{{
    {'=', "equal"},
    {'-', "minus"},
    {'+', "plus"},
    {'[', "bracketleft"},
    {']', "bracketright"},
    {';', "semicolon"},
    {'\'', "apostrophe"},
    {',', "comma"},
    {'.', "period"},
    {'/', "slash"},
    {'\\', "backslash"},
    {'`', "grave"},
}};

// Named keys: the names accepted (lower-case), the name kept, and GDK's name.
struct NamedKey {
    // Several accepted spellings share one kept name: "esc" and "escape" both store "Escape",
    // which gdk_key_name finds by that kept name.
    const char* accepted;
    const char* name;
    const char* gdk;
};
constexpr NamedKey named_keys[] = {
    {"backspace", "Backspace", "BackSpace"},
    {"delete", "Delete", "Delete"},
    {"enter", "Enter", "Return"},
    {"return", "Enter", "Return"},
    {"escape", "Escape", "Escape"},
    {"esc", "Escape", "Escape"},
    {"tab", "Tab", "Tab"},
    {"space", "Space", "space"},
    {"up", "Up", "Up"},
    {"arrowup", "Up", "Up"},
    {"down", "Down", "Down"},
    {"arrowdown", "Down", "Down"},
    {"left", "Left", "Left"},
    {"arrowleft", "Left", "Left"},
    {"right", "Right", "Right"},
    {"arrowright", "Right", "Right"},
    {"home", "Home", "Home"},
    {"end", "End", "End"},
    {"pageup", "PageUp", "Page_Up"},
    {"pagedown", "PageDown", "Page_Down"},
    {"plus", "+", "plus"},
    {"insert", "Insert", "Insert"},
};

// Accepts "f1" to "f24" only: "f0", "f05", "f25" and "f100" all fail; number is written even when
// false is returned.
bool is_function_key(std::string_view lowered, int& number) {
    if (lowered.size() < 2 || lowered.size() > 3 || lowered[0] != 'f') return false;
    number = 0;
    for (char c : lowered.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 24 && lowered[1] != '0';
}

Result<std::string> read_key(std::string_view token) {
    if (token.size() == 1) {
        unsigned char c = static_cast<unsigned char>(token[0]);
        // A single letter or digit is stored lower-case, so "K" and "k" give the same key.
        if (std::isalnum(c)) return std::string(1, ascii_lower(static_cast<char>(c)));
        for (const auto& [key, gdk] : punctuation)
            if (key == token[0]) return std::string(1, key);
        return fail("unknown key '" + std::string(token) + "'");
    }
    std::string lowered = ascii_lower(token);
    // The code names of keys ("KeyA", "Digit1") that shortcut texts also use.
    if (lowered.size() == 4 && lowered.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(lowered[3])))
        return std::string(1, lowered[3]);
    // "Digit1" gives "1"; the size check keeps "Digit12" out, which then fails as an unknown key.
    if (lowered.size() == 6 && lowered.rfind("digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(lowered[5])))
        return std::string(1, lowered[5]);
    // '+' never arrives as a token, since the text is split on '+'; "Plus" is read here as "+",
    // and gdk_key_name maps it to "plus" through the punctuation table.
    for (const NamedKey& named : named_keys)
        if (lowered == named.accepted) return std::string(named.name);
    int number = 0;
    // Stored without leading zeros in upper case, e.g. "f7" gives "F7".
    if (is_function_key(lowered, number)) return "F" + std::to_string(number);
    return fail("unknown key '" + std::string(token) + "'");
}

std::string gdk_key_name(const std::string& key) {
    if (key.size() == 1) {
        for (const auto& [c, gdk] : punctuation)
            if (c == key[0]) return gdk;
        // Letters and digits are stored in a form GDK accepts as it is.
        return key;
    }
    for (const NamedKey& named : named_keys)
        if (key == named.name) return named.gdk;
    return key;  // F1 ... F24
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    auto parsed = parse_key_combination(text);
    // Puts the whole text before the bare reason; parse_shortcut passes on the bare reason
    // instead.
    if (!parsed) return fail("invalid accelerator '" + std::string(text) + "': " + parsed.error());
    return parsed;
}

Result<Accelerator> parse_key_combination(std::string_view text) {
    auto invalid = [](const std::string& why) { return fail(why); };
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        // Empty tokens are kept: "Ctrl+" gives "Ctrl" and "" and fails with no key, while "Ctrl++"
        // fails on an empty modifier.
        tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Accelerator accelerator;
    // Every token but the last is a modifier; repeating one is accepted, so "Shift+Shift+A" equals
    // "Shift+A".
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        std::string name = ascii_lower(tokens[i]);
        // All Command and Control spellings set ctrl, which gtk_accelerator_name writes as
        // <Primary>.
        if (name == "cmdorctrl" || name == "commandorcontrol" || name == "cmdorcontrol" || name == "commandorctrl" ||
            name == "cmd" || name == "command" || name == "ctrl" || name == "control") {
            accelerator.ctrl = true;
        } else if (name == "shift") {
            accelerator.shift = true;
        } else if (name == "alt" || name == "option") {
            accelerator.alt = true;
        } else if (name == "super" || name == "meta") {
            accelerator.super = true;
        } else {
            return invalid(name.empty() ? "empty modifier" : "unknown modifier '" + std::string(tokens[i]) + "'");
        }
    }
    if (tokens.back().empty()) return invalid("no key");
    auto key = read_key(tokens.back());
    if (!key) return invalid(key.error());
    accelerator.key = *key;
    return accelerator;
}

std::string gtk_accelerator_name(const Accelerator& accelerator) {
    std::string name;
    // Modifiers are written in a fixed order whatever the text's order, so equal accelerators get
    // equal names and equal shortcut ids.
    if (accelerator.ctrl) name += "<Primary>";
    if (accelerator.shift) name += "<Shift>";
    if (accelerator.alt) name += "<Alt>";
    if (accelerator.super) name += "<Super>";
    return name + gdk_key_name(accelerator.key);
}

}  // namespace vanu::platform
