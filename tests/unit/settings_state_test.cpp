/*
 * Tests the settings state logic without a host, using tables of cases. decide_settings_action
 * reads a page's answer, moves the page's stage and returns an action together with an optional
 * note id. choose_settings_stage picks the stage a page starts in from its preset id, the
 * ephemeral flag, and the applied and seen note lists. The remaining tests cover reading the id
 * from a preset or a snapshot and adding the apply fragment to the page path.
 */
#include "app/extensions/settings_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using vanu::extensions::SettingsAction;
using vanu::extensions::SettingsStage;
using Notes = std::vector<std::string>;

namespace {

// Turns stages into text, so the tests can compare them with strings and print them in traces; "?"
// covers any value outside the three enumerators.
const char* stage_name(SettingsStage stage) {
    switch (stage) {
        case SettingsStage::apply: return "apply";
        case SettingsStage::done: return "done";
        case SettingsStage::watch: return "watch";
    }
    return "?";
}

// In apply, "written" needs at least a version word: "written 1" gives an empty note id, ephemeral
// pages get none, and extra words are ignored. "failed" reloads, or closes when ephemeral. In
// done, every answer is ignored. In watch, "ready" asks for a snapshot only when a third word
// exists and differs from snapshot_id, and never when ephemeral. All keywords are case-sensitive.
TEST(SettingsState, AnswersMoveThePageAsItsStageSays) {
    const std::optional<std::string> none;
    struct Case {
        SettingsStage stage;
        bool ephemeral;
        const char* snapshot_id;
        const char* answer;
        SettingsStage next;
        SettingsAction action;
        std::optional<std::string> note_id;
    } cases[] = {
        // apply
        {SettingsStage::apply, false, "", "written 1 b1", SettingsStage::done, SettingsAction::restart, "b1"},
        {SettingsStage::apply, false, "", "  written\t1\n b1 extra ", SettingsStage::done, SettingsAction::restart,
         "b1"},
        {SettingsStage::apply, false, "", "written 1", SettingsStage::done, SettingsAction::restart, ""},
        {SettingsStage::apply, true, "", "written 1 b1", SettingsStage::done, SettingsAction::restart, none},
        {SettingsStage::apply, false, "", "failed 1 b1", SettingsStage::watch, SettingsAction::reload, none},
        {SettingsStage::apply, true, "", "failed 1 b1", SettingsStage::done, SettingsAction::close, none},
        {SettingsStage::apply, false, "", "ready 1 b1", SettingsStage::apply, SettingsAction::none, none},
        {SettingsStage::apply, false, "", "Written 1 b1", SettingsStage::apply, SettingsAction::none, none},
        {SettingsStage::apply, false, "", "FAILED 1 b1", SettingsStage::apply, SettingsAction::none, none},
        {SettingsStage::apply, false, "", "written", SettingsStage::apply, SettingsAction::none, none},
        {SettingsStage::apply, false, "", "written ", SettingsStage::apply, SettingsAction::none, none},
        {SettingsStage::apply, false, "", "", SettingsStage::apply, SettingsAction::none, none},
        // done: nothing more
        {SettingsStage::done, false, "", "written 1 b1", SettingsStage::done, SettingsAction::none, none},
        {SettingsStage::done, false, "", "failed 1 b1", SettingsStage::done, SettingsAction::none, none},
        {SettingsStage::done, false, "", "ready 1 s1", SettingsStage::done, SettingsAction::none, none},
        {SettingsStage::done, true, "", "ready 1 s1", SettingsStage::done, SettingsAction::none, none},
        // watch
        {SettingsStage::watch, false, "", "ready 1 s1", SettingsStage::watch, SettingsAction::snapshot, none},
        {SettingsStage::watch, false, "s1", "ready 1 s1", SettingsStage::watch, SettingsAction::none, none},
        {SettingsStage::watch, false, "s1", "ready 1 s2", SettingsStage::watch, SettingsAction::snapshot, none},
        {SettingsStage::watch, false, "s1",
         "ready\xC2\xA0"
         "2\xE3\x80\x80s2",
         SettingsStage::watch, SettingsAction::snapshot, none},
        {SettingsStage::watch, false, "", "ready 1", SettingsStage::watch, SettingsAction::none, none},
        // An empty version: the join leaves two blanks, so the id is the second word and there is none.
        {SettingsStage::watch, false, "", "ready  s1", SettingsStage::watch, SettingsAction::none, none},
        {SettingsStage::watch, true, "", "ready 1 s1", SettingsStage::watch, SettingsAction::none, none},
        {SettingsStage::watch, false, "", "Ready 1 s1", SettingsStage::watch, SettingsAction::none, none},
        {SettingsStage::watch, false, "", "written 1 b1", SettingsStage::watch, SettingsAction::none, none},
        {SettingsStage::watch, false, "", "failed 1 b1", SettingsStage::watch, SettingsAction::none, none},
        {SettingsStage::watch, false, "", "", SettingsStage::watch, SettingsAction::none, none},
    };
    for (const Case& c : cases) {
        // The fields are, in order: the extension id, the current snapshot id, the ephemeral flag
        // and the stage.
        vanu::extensions::SettingsPage page{"reader", c.snapshot_id, c.ephemeral, c.stage};
        vanu::extensions::SettingsDecision decision = vanu::extensions::decide_settings_action(page, c.answer);
        SCOPED_TRACE(std::string(stage_name(c.stage)) + (c.ephemeral ? " ephemeral" : "") + " '" + c.answer + "'");
        // Stages are compared by name, so a mismatch prints readable values.
        EXPECT_EQ(stage_name(page.stage), std::string(stage_name(c.next)));
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.note_id, c.note_id);
        // The decision never changes snapshot_id; it stays as the case set it.
        EXPECT_EQ(page.snapshot_id, c.snapshot_id);
    }
}

TEST(SettingsState, StartingStageFollowsThePresetAndTheNotes) {
    // A preset id counts when it is a whole entry of either list, so "b10" and "b" do not match
    // "b1". An id found only among the seen ids asks for it to be noted as applied. An ephemeral
    // session ignores the notes, and with no preset it gets no stage at all.
    const std::optional<std::string> b1 = "b1", none;
    struct Case {
        std::optional<std::string> preset;
        bool ephemeral;
        Notes applied, seen;
        std::optional<SettingsStage> stage;
        bool note_applied;
    } cases[] = {
        {b1, false, {}, {}, SettingsStage::apply, false},
        {b1, false, {"b0", "b1"}, {}, SettingsStage::watch, false},
        {b1, false, {}, {"s1", "b1"}, SettingsStage::watch, true},
        {b1, false, {"b1"}, {"b1"}, SettingsStage::watch, false},
        {b1, false, {"b10"}, {"b"}, SettingsStage::apply, false},
        {b1, true, {"b1"}, {"b1"}, SettingsStage::apply, false},
        {b1, true, {}, {}, SettingsStage::apply, false},
        {none, false, {}, {}, SettingsStage::watch, false},
        {none, true, {}, {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto start = vanu::extensions::choose_settings_stage(c.preset, c.ephemeral, c.applied, c.seen);
        SCOPED_TRACE(c.preset.value_or("(none)") + (c.ephemeral ? " ephemeral" : ""));
        EXPECT_EQ(start.stage.has_value(), c.stage.has_value());
        // Stages are compared only when both exist; the has_value check above has already reported
        // a mismatch in presence.
        if (start.stage && c.stage) {
            EXPECT_STREQ(stage_name(*start.stage), stage_name(*c.stage));
        }
        EXPECT_EQ(start.note_applied, c.note_applied);
    }
}

TEST(SettingsState, PresetIdIsANonEmptyStringId) {
    struct Case {
        const char* json;
        std::optional<std::string> id;
    } cases[] = {
        {R"({"id":"b1"})", "b1"},      {R"({"name":"x","id":"b 2"})", "b 2"}, {R"({"id":""})", std::nullopt},
        {R"({"id":1})", std::nullopt}, {R"({"ID":"b1"})", std::nullopt},      {R"(["b1"])", std::nullopt},
        {R"("b1")", std::nullopt},     {R"({"id":"b1")", std::nullopt},       {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vanu::extensions::preset_settings_id(c.json), c.id) << c.json;
}

TEST(SettingsState, SnapshotsAreKeptOnlyWithAStringId) {
    struct Case {
        const char* answer;
        std::optional<std::string> id;
    } cases[] = {
        {R"({"id":"s1","theme":"dark"})", "s1"},
        {R"({"id":""})", ""},
        {R"({"id":null})", std::nullopt},
        {R"({"theme":"dark"})", std::nullopt},
        {R"([{"id":"s1"}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vanu::extensions::snapshot_settings_id(c.answer), c.id) << c.answer;
}

TEST(SettingsState, PagePathCarriesTheApplyFragmentOnlyWhenApplying) {
    // Only the apply stage adds the fragment; done and watch load the bare page.
    EXPECT_EQ(vanu::extensions::settings_page_path(SettingsStage::apply), "vanu-settings.html#apply");
    EXPECT_EQ(vanu::extensions::settings_page_path(SettingsStage::watch), "vanu-settings.html");
    EXPECT_EQ(vanu::extensions::settings_page_path(SettingsStage::done), "vanu-settings.html");
}

}  // namespace
