/*
 * Tests SettingsPages, which loads each loaded extension's settings page, polls it for a state
 * answer and reacts by restarting, reloading, closing or keeping a settings snapshot. FakeHost
 * stands in for the host: it records each page's loads and evaluations in a PageLog keyed by
 * extension id, and it stores timers instead of scheduling them. Nothing runs until a test acts,
 * so each test moves time forward with run_timers() and answers waiting evaluations by hand with
 * answer(). The fixture builds extension folders and a notes folder inside a temporary directory,
 * and the tests then check the URLs loaded, the scripts run, the note files written and the stage
 * of each page.
 */
#include "app/extensions/settings_pages.h"
#include "app_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vanu::extensions::SettingsStage;

namespace {

// A settings page as the host sees it: what it was told to load, and the scripts waiting for an
// answer, answered by the test.
struct PageLog {
    // Every URL passed to load() for this page, in order; tests compare the whole list or only its
    // last entry.
    std::vector<std::string> loads;
    // Evaluations not yet answered, oldest first. The same script can wait here more than once
    // when polls overlap, which is why answer() takes the oldest match.
    std::deque<std::pair<std::string, std::function<void(std::string)>>> pending;
    // Every script ever evaluated, kept after it is answered, so count() can tally how often one
    // was run.
    std::vector<std::string> scripts;
    // Set by FakeView's destructor, so a test can see that SettingsPages dropped the view.
    bool released = false;
};

class FakeView : public vanu::extensions::SettingsView {
public:
    // Holds a reference into FakeHost::logs. std::map keeps references to its elements valid when
    // other keys are inserted, so the log stays usable for as long as the host lives.
    explicit FakeView(PageLog& log) : log_(log) {}
    ~FakeView() override { log_.released = true; }
    void load(const std::string& url) override { log_.loads.push_back(url); }
    // Never answers by itself: the callback is parked in pending until a test calls answer(),
    // which makes every reply order explicit.
    void evaluate(std::string_view script, std::function<void(std::string)> answer) override {
        log_.scripts.emplace_back(script);
        log_.pending.emplace_back(std::string(script), std::move(answer));
    }

private:
    PageLog& log_;
};

class FakeHost : public vanu::extensions::SettingsHost {
public:
    // Returned by present(); NoHostOrNoPageStartsNothing sets it false to check that
    // start_settings() then starts nothing.
    bool is_present = true;
    // Returned by ephemeral(); the incognito tests set it true.
    bool is_ephemeral = false;
    std::string root;
    std::vector<std::string> loaded_ids;
    // Ids for which make_view() returns null.
    std::set<std::string> without_view;
    std::set<std::string> unloaded;  // context gone since the start
    // Optional: WithoutANotesFolderSnapshotsAreNotKept resets it, and the helpers that dereference
    // it run only while it is set.
    vanu::extensions::SettingsFolder folder;
    std::map<std::string, PageLog> logs;
    // Counts reload_own_windows() calls, which the restart step makes.
    int window_reloads = 0;
    // Each delay with its step, in the order after() was called; tests check the delays and the
    // count.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

    bool present() const override { return is_present; }
    bool ephemeral() const override { return is_ephemeral; }
    std::vector<std::string> loaded() const override { return loaded_ids; }
    // Matches the layout extension() creates, so the pages find their html and json files there.
    std::string folder_of(const std::string& id) const override { return root + "/" + id; }
    std::optional<std::string> base_url(const std::string& id) const override {
        // An id in `unloaded` gets no base URL. FailedApplyIsWatchedWithoutNotes uses this to show
        // that a page whose context went away is not reloaded.
        if (unloaded.count(id)) return std::nullopt;
        return "webkit-extension://" + id + "/";
    }
    std::unique_ptr<vanu::extensions::SettingsView> make_view(const std::string& id) override {
        // Otherwise the view writes into logs[id], and operator[] creates that entry on first use.
        if (without_view.count(id)) return nullptr;
        return std::make_unique<FakeView>(logs[id]);
    }
    vanu::extensions::SettingsFolder notes_folder() const override { return folder; }
    void reload_own_windows() override { ++window_reloads; }
    void after(std::chrono::milliseconds delay, std::function<void()> step) override {
        // Nothing is scheduled here; the step runs only when a test calls run_timers().
        timers.emplace_back(delay, std::move(step));
    }

    // Runs the timers due now (in the order set); those they set wait for the next call.
    void run_timers() {
        // Moving the list out first means any step that calls after() appends to a fresh vector
        // rather than to the one being iterated, where a reallocation would invalidate the loop.
        // The clear() then leaves the moved-from vector in a known empty state.
        auto due = std::move(timers);
        timers.clear();
        for (auto& [delay, step] : due) step();
    }
};

class SettingsPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only paths are set here. The notes folder is not created, so
        // FailedApplyIsWatchedWithoutNotes can check that nothing made it.
        host_.root = temp_.file("extensions");
        host_.folder = temp_.file("data/extension-settings");
    }
    // An extension folder; `preset` is the content of "vanu-settings.json" (none: no file).
    void extension(const std::string& id, std::optional<std::string> preset = std::nullopt, bool page = true) {
        // Also adds the id to loaded_ids. A folder made without this call, such as "failed",
        // belongs to an extension the host never reported as loaded.
        fs::create_directories(host_.root + "/" + id);
        if (page) put(host_.root + "/" + id + "/vanu-settings.html", "<script>window.vanuSettings = {}</script>");
        if (preset) put(host_.root + "/" + id + "/vanu-settings.json", *preset);
        host_.loaded_ids.push_back(id);
    }
    static void put(const std::string& path, const std::string& text) { vanu::test::write_file(path, text); }
    static std::string read(const std::string& path) { return vanu::test::read_file(path); }
    // Dereferences the optional folder, so it is valid only while host_.folder is set.
    std::string notes(const std::string& file) const { return read(*host_.folder + "/" + file); }
    bool noted(const std::string& file) const { return fs::exists(*host_.folder + "/" + file); }

    // Polls, and has the page answer the state query with `state`.
    void answer_state(const std::string& id, const std::string& state) {
        // Polling first puts a new state query in the page. If an older one is still waiting,
        // answer() replies to that older one instead.
        pages_.poll_settings();
        answer(id, vanu::extensions::settings_state_query, state);
    }
    // Answers the oldest evaluation of `script` still waiting in the page.
    void answer(const std::string& id, std::string_view script, const std::string& value) {
        PageLog& log = host_.logs[id];
        auto waiting = std::find_if(log.pending.begin(), log.pending.end(),
                                    [&](const auto& entry) { return entry.first == script; });
        // A failing ASSERT returns only from this helper, so the test goes on to its next checks.
        ASSERT_NE(waiting, log.pending.end()) << script << " does not wait in " << id;
        // The callback is moved out and its entry erased before it is called. The reply can
        // evaluate further scripts, and push_back on a deque invalidates its iterators, so
        // `waiting` must not be used after the call.
        auto reply = std::move(waiting->second);
        log.pending.erase(waiting);
        reply(value);
    }
    std::size_t count(const std::string& id, std::string_view script) {
        std::size_t n = 0;
        // Adds one for each matching script, through the bool-to-integer conversion.
        for (const std::string& s : host_.logs[id].scripts) n += s == script;
        return n;
    }

    // Declaration order matters: pages_ is built from host_, which is built after temp_, and
    // members are destroyed in reverse order, so the pages go before the host and the host before
    // the directory.
    vanu::test::TempDir temp_{"vanu-settings-pages"};
    FakeHost host_;
    vanu::extensions::SettingsPages pages_{host_};
};

TEST_F(SettingsPagesTest, PagesStartInTheStageTheirPresetAndNotesGive) {
    // The cases cover a preset with no notes (apply), a preset id in the applied notes, one in the
    // kept-snapshot ids, no preset, an empty or unreadable preset, no html file, no view from the
    // host, an html path that is a directory, and an extension that never loaded.
    extension("fresh", R"({"id":"b1"})");
    extension("applied", R"({"id":"b1"})");
    put(*host_.folder + "/applied.applied", "b0\nb1\n");
    extension("seen", R"({"id":"b1"})");
    put(*host_.folder + "/seen.ids", "b1\n");
    extension("plain");
    extension("emptyid", R"({"id":""})");
    extension("garbage", "{id: b1");
    extension("nopage", R"({"id":"b1"})", false);
    extension("noview", R"({"id":"b1"})");
    host_.without_view.insert("noview");
    extension("dirpage", std::nullopt, false);
    fs::create_directories(host_.root + "/dirpage/vanu-settings.html");
    // A folder of an extension that did not load gets no page.
    fs::create_directories(host_.root + "/failed");
    put(host_.root + "/failed/vanu-settings.html", "");

    // Returns true here because at least one page started.
    ASSERT_TRUE(pages_.start_settings());
    struct Case {
        const char* id;
        std::optional<std::string> first_load;
    } cases[] = {
        {"fresh", "webkit-extension://fresh/vanu-settings.html#apply"},
        {"applied", "webkit-extension://applied/vanu-settings.html"},
        {"seen", "webkit-extension://seen/vanu-settings.html"},
        {"plain", "webkit-extension://plain/vanu-settings.html"},
        {"emptyid", "webkit-extension://emptyid/vanu-settings.html"},
        {"garbage", "webkit-extension://garbage/vanu-settings.html"},
        {"nopage", std::nullopt},
        {"noview", std::nullopt},
        {"dirpage", std::nullopt},
        {"failed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A page exists exactly for the cases that expect a first load. Only a preset still to be
        // applied gets the "#apply" fragment.
        EXPECT_EQ(pages_.settings_webview_of(c.id) != nullptr, c.first_load.has_value());
        if (c.first_load) {
            EXPECT_EQ(host_.logs[c.id].loads, std::vector<std::string>{*c.first_load});
        }
    }
    // A preset found among the kept snapshots counts as applied from now on.
    EXPECT_EQ(notes("seen.applied"), "b1\n");
    // Notes that already held the id are left as they were, including the older "b0".
    EXPECT_EQ(notes("applied.applied"), "b0\nb1\n");
    EXPECT_FALSE(noted("fresh.applied"));
    EXPECT_FALSE(noted("fresh.ids"));

    // Pages start once.
    EXPECT_FALSE(pages_.start_settings());
    // The second start_settings() call above loaded nothing more.
    EXPECT_EQ(host_.logs["fresh"].loads.size(), 1U);
}

TEST_F(SettingsPagesTest, NoHostOrNoPageStartsNothing) {
    // The only extension has no html file, so there is no page to start.
    extension("plain", std::nullopt, false);
    EXPECT_FALSE(pages_.start_settings());

    FakeHost absent;
    absent.is_present = false;
    vanu::extensions::SettingsPages none(absent);
    EXPECT_FALSE(none.start_settings());
}

TEST_F(SettingsPagesTest, WrittenPresetIsNotedThenTheExtensionRestartsAndWindowsReload) {
    extension("reader", R"({"id":"b1"})");
    ASSERT_TRUE(pages_.start_settings());
    // Polling arms a single 2-second timer. Running it queries each page and arms the next poll.
    pages_.start_polling();
    ASSERT_EQ(host_.timers.size(), 1U);
    EXPECT_EQ(host_.timers[0].first, std::chrono::seconds(2));
    host_.run_timers();                  // the first poll
    ASSERT_EQ(host_.timers.size(), 1U);  // and the next one set

    // Replies to the query from that first poll. "written" while applying records b1 in both the
    // ids and the applied notes, runs the restart script once, moves the page to done and arms a
    // second 2-second timer, the restart step.
    answer("reader", vanu::extensions::settings_state_query, "written 1 b1");
    EXPECT_EQ(notes("reader.ids"), "b1\n");
    EXPECT_EQ(notes("reader.applied"), "b1\n");
    EXPECT_EQ(count("reader", vanu::extensions::settings_restart_script), 1U);
    EXPECT_EQ(pages_.page("reader")->stage, SettingsStage::done);
    ASSERT_EQ(host_.timers.size(), 2U);
    EXPECT_EQ(host_.timers[1].first, std::chrono::seconds(2));

    // Another answer while done changes nothing.
    answer_state("reader", "written 1 b1");
    EXPECT_EQ(count("reader", vanu::extensions::settings_restart_script), 1U);
    EXPECT_EQ(host_.window_reloads, 0);

    // Both stored timers run here. The restart step reloads this program's windows and reloads the
    // page without the fragment, so it is now watched for snapshots.
    host_.run_timers();  // a poll and the restart step
    EXPECT_EQ(host_.window_reloads, 1);
    EXPECT_EQ(host_.logs["reader"].loads.back(), "webkit-extension://reader/vanu-settings.html");
    EXPECT_EQ(pages_.page("reader")->stage, SettingsStage::watch);
    EXPECT_TRUE(pages_.settings_polling());
}

TEST_F(SettingsPagesTest, FailedApplyIsWatchedWithoutNotes) {
    extension("reader", R"({"id":"b1"})");
    ASSERT_TRUE(pages_.start_settings());
    // A failed apply reloads the page without the fragment and watches it. It writes no note (the
    // folder is never created) and arms no restart timer.
    answer_state("reader", "failed 1 b1");
    EXPECT_EQ(host_.logs["reader"].loads,
              (std::vector<std::string>{"webkit-extension://reader/vanu-settings.html#apply",
                                        "webkit-extension://reader/vanu-settings.html"}));
    EXPECT_EQ(pages_.page("reader")->stage, SettingsStage::watch);
    EXPECT_FALSE(fs::exists(*host_.folder));
    EXPECT_TRUE(host_.timers.empty());

    // Without its context the page is not reloaded, but it still moves on.
    extension("gone", R"({"id":"b1"})");
    // A second SettingsPages on the same host; its page "gone" gets its own log entry.
    vanu::extensions::SettingsPages later(host_);
    ASSERT_TRUE(later.start_settings());
    // The context disappears after the start, so base_url() now yields nothing for "gone".
    host_.unloaded.insert("gone");
    later.poll_settings();
    answer("gone", vanu::extensions::settings_state_query, "failed 1 b1");
    EXPECT_EQ(host_.logs["gone"].loads.size(), 1U);
    EXPECT_EQ(later.page("gone")->stage, SettingsStage::watch);
}

TEST_F(SettingsPagesTest, WatchedPagesKeepOneSnapshotPerNewId) {
    extension("reader");
    ASSERT_TRUE(pages_.start_settings());
    const std::string s1 = R"({"id":"s1","theme":"dark"})";

    // The first "ready" with an id different from the page's (still empty) asks for a snapshot.
    // The answer is written whole to reader.json, its id is appended to reader.ids and it becomes
    // the page's snapshot_id.
    answer_state("reader", "ready 1 s1");
    answer("reader", vanu::extensions::settings_snapshot_query, s1);
    EXPECT_EQ(notes("reader.json"), s1);
    EXPECT_EQ(notes("reader.ids"), "s1\n");
    EXPECT_EQ(pages_.page("reader")->snapshot_id, "s1");

    // None of these asks again: the same id, no id, an empty version (which leaves no id), and
    // "written", which means nothing while watching.
    answer_state("reader", "ready 1 s1");
    answer_state("reader", "ready 1");
    answer_state("reader", "ready  s9");  // an empty version
    answer_state("reader", "written 1 b1");
    EXPECT_EQ(count("reader", vanu::extensions::settings_snapshot_query), 1U);
    EXPECT_EQ(count("reader", vanu::extensions::settings_restart_script), 0U);

    const std::string s2 = R"({"id":"s2"})";
    // A new id asks once more. reader.json is overwritten, and reader.ids grows by one line.
    answer_state("reader", "ready 1 s2");
    answer("reader", vanu::extensions::settings_snapshot_query, s2);
    EXPECT_EQ(notes("reader.json"), s2);
    EXPECT_EQ(notes("reader.ids"), "s1\ns2\n");
    EXPECT_EQ(count("reader", vanu::extensions::settings_snapshot_query), 2U);
    EXPECT_FALSE(noted("reader.applied"));
}

TEST_F(SettingsPagesTest, SnapshotsWithoutAStringIdAreNotKept) {
    extension("reader");
    ASSERT_TRUE(pages_.start_settings());
    // Covers an empty answer, text that is not JSON, a number id and no id at all. None of them is
    // written, and snapshot_id stays empty, so every "ready" asks again.
    for (const char* bad : {"", "not json", R"({"id":7})", R"({"theme":"dark"})"}) {
        answer_state("reader", "ready 1 s1");
        answer("reader", vanu::extensions::settings_snapshot_query, bad);
        EXPECT_FALSE(noted("reader.json")) << bad;
        EXPECT_EQ(pages_.page("reader")->snapshot_id, "");
    }

    // An empty id is kept, and noted nowhere; the page's id then differs, so it is asked again.
    answer_state("reader", "ready 1 s1");
    answer("reader", vanu::extensions::settings_snapshot_query, R"({"id":""})");
    EXPECT_EQ(notes("reader.json"), R"({"id":""})");
    EXPECT_FALSE(noted("reader.ids"));
    EXPECT_EQ(pages_.page("reader")->snapshot_id, "");
}

TEST_F(SettingsPagesTest, AFailedSnapshotWriteIsReportedAndTriedAgain) {
    extension("reader");
    ASSERT_TRUE(pages_.start_settings());
    // A directory at reader.json.partial makes the snapshot write fail.
    fs::create_directories(*host_.folder + "/reader.json.partial");
    answer_state("reader", "ready 1 s1");
    ::testing::internal::CaptureStderr();
    answer("reader", vanu::extensions::settings_snapshot_query, R"({"id":"s1"})");
    std::string printed = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start, so this checks the message prefix; the
    // reason that follows is not checked.
    EXPECT_EQ(printed.rfind("[Vanu] Could not keep the settings of the extension reader: ", 0), 0U) << printed;
    EXPECT_FALSE(noted("reader.ids"));
    // The failure leaves snapshot_id empty, so the next "ready s1" asks again and this time the
    // snapshot is kept.
    EXPECT_EQ(pages_.page("reader")->snapshot_id, "");

    fs::remove(*host_.folder + "/reader.json.partial");
    answer_state("reader", "ready 1 s1");
    answer("reader", vanu::extensions::settings_snapshot_query, R"({"id":"s1"})");
    EXPECT_EQ(notes("reader.json"), R"({"id":"s1"})");
    EXPECT_EQ(notes("reader.ids"), "s1\n");
}

TEST_F(SettingsPagesTest, WithoutANotesFolderSnapshotsAreNotKept) {
    host_.folder.reset();
    extension("reader", R"({"id":"b1"})");
    ASSERT_TRUE(pages_.start_settings());
    // With no notes to consult, the preset is applied.
    EXPECT_EQ(host_.logs["reader"].loads.back(), "webkit-extension://reader/vanu-settings.html#apply");
    answer_state("reader", "written 1 b1");
    host_.run_timers();
    answer_state("reader", "ready 1 s1");
    answer("reader", vanu::extensions::settings_snapshot_query, R"({"id":"s1"})");
    EXPECT_EQ(pages_.page("reader")->snapshot_id, "");
    // No snapshot is kept, and nothing creates the data directory at all.
    EXPECT_FALSE(fs::exists(temp_.file("data")));
}

TEST_F(SettingsPagesTest, IncognitoAppliesPresetsAndThenLetsThePagesGo) {
    // In an ephemeral session an extension with no preset gets no page, and a preset is applied
    // even when the notes say it already was.
    host_.is_ephemeral = true;
    extension("plain");
    extension("reader", R"({"id":"b1"})");
    put(*host_.folder + "/reader.applied", "b1\n");  // notes do not count here
    extension("broken", R"({"id":"b2"})");
    ASSERT_TRUE(pages_.start_settings());
    EXPECT_EQ(pages_.settings_webview_of("plain"), nullptr);
    EXPECT_EQ(host_.logs["reader"].loads.back(), "webkit-extension://reader/vanu-settings.html#apply");

    pages_.start_polling();
    host_.run_timers();
    // An ephemeral failure closes the page and releases its view, while polling goes on for the
    // page that is left.
    answer("broken", vanu::extensions::settings_state_query, "failed 1 b2");
    EXPECT_EQ(pages_.settings_webview_of("broken"), nullptr);
    EXPECT_TRUE(host_.logs["broken"].released);
    EXPECT_TRUE(pages_.settings_polling());

    answer("reader", vanu::extensions::settings_state_query, "written 1 b1");
    EXPECT_EQ(count("reader", vanu::extensions::settings_restart_script), 1U);
    ASSERT_EQ(host_.timers.size(), 2U);  // the next poll, then the restart step
    host_.run_timers();
    // This answers the query the second poll made. The restart step ran first and dropped the
    // page, so the answer is ignored.
    answer("reader", vanu::extensions::settings_state_query, "written 1 b1");  // the poll's answer, now too late
    EXPECT_EQ(host_.window_reloads, 1);
    EXPECT_EQ(pages_.settings_webview_of("reader"), nullptr);
    EXPECT_EQ(host_.logs["reader"].loads.size(), 1U);
    EXPECT_FALSE(pages_.settings_polling());
    // Ephemeral runs write no notes, so the file keeps what the test put there and no ids file
    // appears.
    EXPECT_EQ(read(*host_.folder + "/reader.applied"), "b1\n");
    EXPECT_FALSE(noted("reader.ids"));

    // The poll set before the last page went runs once more, asks nobody, and sets no other.
    ASSERT_EQ(host_.timers.size(), 1U);
    host_.run_timers();
    EXPECT_TRUE(host_.timers.empty());
    // Two queries: one from the first poll and one from the poll that ran with the restart step.
    // The last poll asked nobody.
    EXPECT_EQ(count("reader", vanu::extensions::settings_state_query), 2U);
}

TEST_F(SettingsPagesTest, AnswersForPagesThatAreGoneChangeNothing) {
    host_.is_ephemeral = true;
    extension("reader", R"({"id":"b1"})");
    ASSERT_TRUE(pages_.start_settings());
    pages_.poll_settings();
    // Two state queries now wait in the same page.
    pages_.poll_settings();  // a slow page: two queries in flight
    // In an ephemeral session the failure closes the page, so the "written" answer that follows
    // finds no page and restarts nothing.
    answer("reader", vanu::extensions::settings_state_query, "failed 1 b1");
    answer("reader", vanu::extensions::settings_state_query, "written 1 b1");
    EXPECT_EQ(count("reader", vanu::extensions::settings_restart_script), 0U);
    EXPECT_TRUE(host_.timers.empty());
    // These calls name a page that is gone and an id that was never known; the test only needs
    // them to return without effect.
    pages_.settings_restarted("reader");
    pages_.settings_answered("unknown", "written 1 b1");
}

TEST(SettingsOwnWindows, MainAndAdditionalWindowsButNotPopups) {
    struct Case {
        const char* label;
        bool own;
    } cases[] = {
        {"vanu", true},         {"vanu-1", true}, {"vanu-12", true}, {"vanu-", true}, {"vanu-popup-1", false},
        {"vanu-popup-", false}, {"vanux", false}, {"Vanu", false},   {"", false},     {"other", false},
        {"vanu-popup", true},
    };
    for (const auto& c : cases) EXPECT_EQ(vanu::extensions::is_own_window_label(c.label), c.own) << c.label;
}

}  // namespace
