// Who may load an extension's web-accessible files, judged by the document that asks. WebKit tells
// the scheme handler neither the frame nor the origin of a script, image or style-sheet load, so a
// content filter does it in the web process: there each load is matched against the address of the
// document that makes it, whatever the top page is.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "webext/controller.h"

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace vanu::webext {

class Extension;

// The content-blocker rules (a JSON list) that refuse the extension's files, served under `label`,
// to every document but its own pages and those its web_accessible_resources list them for; ""
// when no entry names the pages it is for. Documents themselves (frames) are left to the handler.
std::string web_accessible_filter_rules(const Extension& extension, const std::string& label);

// Whether the filter of the context served under `label` is still being compiled: until it is in
// force, no document but the extension's own may be given a file it limits to some pages.
bool web_accessible_filter_pending(const std::string& label);

// Compiles each loaded context's rules and keeps the filter in every application view.
class WebAccessibleFilters : public ControllerObserver {
public:
    explicit WebAccessibleFilters(Controller& controller);
    ~WebAccessibleFilters() override;
    WebAccessibleFilters(const WebAccessibleFilters&) = delete;
    WebAccessibleFilters& operator=(const WebAccessibleFilters&) = delete;

    void context_loaded(Context& context) override;
    void context_unloaded(Context& context) override;
    void content_manager_added(WebKitUserContentManager* ucm) override;

private:
    void installed(const std::string& label, unsigned generation, WebKitUserContentFilter* filter);

    struct Entry {
        unsigned generation = 0;
        WebKitUserContentFilter* filter = nullptr;  // strong, once compiled
    };
    Controller& controller_;
    std::map<std::string, Entry> by_label_;
    unsigned generations_ = 0;
    std::string store_;  // a temporary folder for WebKit's compiled filters
    std::shared_ptr<WebAccessibleFilters*> alive_ = std::make_shared<WebAccessibleFilters*>(this);
};

}  // namespace vanu::webext
