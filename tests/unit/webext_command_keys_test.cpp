#include "webext/command_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using nlohmann::json;
using vanu::webext::parse_command_key;
using vanu::webext::read_commands;

namespace {

TEST(CommandKeys, ReadsKeysAsBrowsersAcceptThem) {
    struct Row {
        const char* text;
        const char* platform;
        const char* printed;  // nullptr: refused
    };
    const std::vector<Row> rows = {
        {"Ctrl+Shift+Y", "linux", "Ctrl+Shift+Y"},
        {"Shift+Alt+P", "linux", "Alt+Shift+P"},
        {"Alt+0", "default", "Alt+0"},
        {"Ctrl+Comma", "linux", "Ctrl+Comma"},
        {"Ctrl+PageDown", "linux", "Ctrl+PageDown"},
        {"MediaPlayPause", "linux", "MediaPlayPause"},
        {"Command+Shift+Y", "mac", "Ctrl+Shift+Y"},
        {"Command+Shift+Y", "linux", nullptr},  // a Mac key elsewhere
        {"Ctrl+Alt+X", "linux", nullptr},       // AltGr on many keyboards
        {"Shift+Y", "linux", nullptr},          // Ctrl or Alt is required
        {"Y", "linux", nullptr},
        {"Ctrl+y", "linux", nullptr},  // letters are capitals
        {"Ctrl+Shift", "linux", nullptr},
        {"Ctrl+Y+Shift", "linux", nullptr},
        {"Ctrl+Ctrl+Y", "linux", nullptr},
        {"Ctrl+Tab", "linux", nullptr},
        {"Ctrl+F5", "linux", nullptr},
        {"Ctrl+MediaStop", "linux", nullptr},
        {"Ctrl++Y", "linux", nullptr},
        {"", "linux", nullptr},
    };
    for (const Row& row : rows) {
        auto key = parse_command_key(row.text, row.platform);
        if (row.printed) {
            ASSERT_TRUE(key) << row.text << ": " << key.error();
            EXPECT_EQ(key->text(), row.printed) << row.text;
        } else {
            EXPECT_FALSE(key) << row.text << " read as " << key->text();
        }
    }
}

TEST(CommandKeys, ChoosesThePlatformsKeyAndListsEveryCommand) {
    const json manifest = json::parse(R"({"commands": {
        "b-second": {"suggested_key": {"default": "Ctrl+Shift+Y", "linux": "Alt+Shift+Y", "mac": "Command+Y"},
                     "description": "Second"},
        "a-first": {"suggested_key": "Alt+1", "description": "First"},
        "c-keyless": {"description": "No key"},
        "_execute_action": {"suggested_key": {"windows": "Ctrl+Shift+A"}}
    }})");
    auto commands = read_commands(manifest, "linux");
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_EQ(commands->size(), 4u);
    std::map<std::string, std::string> keys;
    for (const auto& command : *commands) keys[command.name] = command.key ? command.key->text() : "";
    EXPECT_EQ(keys["b-second"], "Alt+Shift+Y");
    EXPECT_EQ(keys["a-first"], "Alt+1");
    EXPECT_EQ(keys["c-keyless"], "");
    EXPECT_EQ(keys["_execute_action"], "") << "a Windows key only";
    EXPECT_EQ(read_commands(manifest, "windows")->at(0).key->text(), "Ctrl+Shift+A");
    EXPECT_TRUE(read_commands(json::object()));
}

TEST(CommandKeys, RefusesMalformedCommandsWithTheBrowsersTexts) {
    struct Row {
        const char* commands;
        const char* error;
    };
    const std::vector<Row> rows = {
        {R"({"a": {"suggested_key": "Ctrl+Shift+A", "description": "x"}, "b": {"suggested_key": "Ctrl+Alt+X",
            "description": "y"}})",
         "Invalid value for 'commands[2].default': Ctrl+Alt+X."},
        {R"({"a": {"suggested_key": {"linux": "Shift+Q"}, "description": "x"}})",
         "Invalid value for 'commands[1].linux': Shift+Q."},
        {R"({"a": {"suggested_key": {"beos": "Ctrl+Q"}, "description": "x"}})",
         "Unknown platform for 'command' (a): beos. Valid values are: 'windows', 'mac' 'chromeos', 'linux' and "
         "'default'."},
        {R"({"a": {"suggested_key": "Ctrl+Q"}})", "Invalid value for 'commands[1].description'."},
        {R"({"a": {"suggested_key": 5, "description": "x"}})", "Invalid value for 'commands[1].suggested_key'."},
        {R"({"a": {"suggested_key": "Alt+1", "description": "1"}, "b": {"suggested_key": "Alt+2", "description": "2"},
            "c": {"suggested_key": "Alt+3", "description": "3"}, "d": {"suggested_key": "Alt+4", "description": "4"},
            "e": {"suggested_key": "Alt+5", "description": "5"}})",
         "Too many shortcuts specified for 'commands': The maximum is 4."},
        {R"([])", "Invalid value for 'commands'."},
    };
    for (const Row& row : rows) {
        json manifest = {{"commands", json::parse(row.commands)}};
        auto commands = read_commands(manifest, "linux");
        ASSERT_FALSE(commands) << row.commands;
        EXPECT_EQ(commands.error(), row.error);
    }
}

}  // namespace
