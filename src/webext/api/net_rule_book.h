// The network rules of every loaded extension: its static rulesets, dynamic and session rules, and
// the content filter WebKit compiled from them, in every application view's content manager.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"
#include "webext/api/extension_apis.h"
#include "webext/controller.h"

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace vanu::webext {

using ContentFilter = std::shared_ptr<WebKitUserContentFilter>;

// The filter of a content-blocker list from the store in `folder` under `identifier`, compiled
// (and kept there) when the store has none. Calls `done` on the main loop; `compiled` tells
// whether it had to compile.
void prepare_content_filter(const std::string& folder, const std::string& identifier, const std::string& list,
                            std::function<void(Result<ContentFilter> filter, bool compiled)> done);

struct NetRuleBook : public ControllerObserver, public std::enable_shared_from_this<NetRuleBook> {
    struct Rules {
        std::vector<std::string> rulesets;  // ids in manifest order
        std::map<std::string, std::string> paths;
        std::map<std::string, std::vector<nlohmann::json>> static_rules;  // read when first enabled
        std::set<std::string> enabled;
        bool enabled_changed = false;  // by the extension: kept, else the manifest's choice applies
        std::vector<nlohmann::json> dynamic, session;
        std::string store;  // where its compiled filters are kept
        ContentFilter filter;
        std::string filter_id;
        unsigned generation = 0;
        bool applying = false;
        std::vector<std::function<void()>> waiting;  // calls answered once the rules are in force
    };

    explicit NetRuleBook(ExtensionApis::State* owner);
    ~NetRuleBook() override;
    NetRuleBook(const NetRuleBook&) = delete;
    NetRuleBook& operator=(const NetRuleBook&) = delete;

    // Reads the ruleset's file on first use; the rules the engine cannot take are left out, warned.
    const std::vector<nlohmann::json>& static_rules(const std::string& context_id, Rules& rules,
                                                    const std::string& ruleset);
    // Puts the rules now in force into every view; `done` once they are.
    void apply(const std::string& context_id, std::function<void()> done);
    void compile(const std::string& context_id, unsigned generation, bool with_regex);
    void install(const std::string& context_id, unsigned generation, ContentFilter filter,
                 const std::string& identifier);
    void save(const std::string& context_id);
    std::string file_for(const std::string& context_id) const;

    void context_loaded(Context& context) override;
    void context_unloaded(Context& context) override;
    void content_manager_added(WebKitUserContentManager* ucm) override;

    ExtensionApis::State* state;
    std::map<std::string, Rules> by_context;
    std::string temporary_store;  // for a controller that keeps nothing
};

}  // namespace vanu::webext
