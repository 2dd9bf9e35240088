/*
 * Checks that the capability document compiled into the program has exactly the expected members,
 * in the expected order and with the expected values. ordered_json keeps members in document
 * order, so comparing the list of names also checks their sequence. The main configuration
 * document is only searched for a "windows" key.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vanu_config_documents.h"

// The shipped capability document, member by member: what the page may call comes from it.
TEST(EmbeddedDocuments, CapabilityDocumentIsCompiledIn) {
    const auto document = nlohmann::ordered_json::parse(vanu::documents::vanu_capability_json);
    std::vector<std::string> members;
    for (const auto& [key, value] : document.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"$schema", "identifier", "description", "webviews", "permissions"}));
    EXPECT_EQ(document["$schema"], "../gen/schemas/desktop-schema.json");
    EXPECT_EQ(document["identifier"], "vanu-capability");
    EXPECT_EQ(document["description"], "Capability for the vanu app.");
    // The webview patterns are the main webview name and any name matching "vanu-*".
    EXPECT_EQ(document["webviews"], nlohmann::ordered_json::array({"vanu", "vanu-*"}));
    // There are 32 entries, and their order is compared too. The thirteen application permissions
    // carry no prefix, while plug-in permissions carry a plug-in prefix such as "shell:",
    // "core:window:" or "notification:".
    const std::vector<std::string> permissions = {
        "allow-download-file",
        "allow-send-notification",
        "allow-close-notification",
        "allow-increment-dock-badge",
        "allow-set-dock-badge",
        "allow-set-dock-badge-label",
        "allow-clear-dock-badge",
        "allow-update-theme-mode",
        "allow-set-zoom",
        "allow-webview-navigate",
        "allow-set-title-bar-color",
        "allow-quit-app",
        "allow-reveal-download",
        "shell:allow-open",
        "core:window:allow-theme",
        "core:window:allow-start-dragging",
        "core:window:allow-toggle-maximize",
        "core:window:allow-is-fullscreen",
        "core:window:allow-set-fullscreen",
        "core:window:allow-set-resizable",
        "core:window:allow-maximize",
        "core:window:allow-minimize",
        "core:window:allow-close",
        "core:webview:allow-internal-toggle-devtools",
        "core:webview:allow-print",
        "notification:allow-is-permission-granted",
        "notification:allow-notify",
        "notification:allow-get-active",
        "notification:allow-register-listener",
        "notification:allow-register-action-types",
        "notification:default",
        "core:path:default",
    };
    EXPECT_EQ(document["permissions"].get<std::vector<std::string>>(), permissions);
    // This is a text search on the raw document, not a parse.
    EXPECT_NE(vanu::documents::vanu_json.find("\"windows\""), std::string_view::npos);
}
