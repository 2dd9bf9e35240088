// The host's record, shared by the files that make up the host. Main thread only.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/extensions/host_objects.h"
#include "app/extensions/installed.h"
#include "platform/window/extension_views.h"
#include "webext/api/extension_apis.h"
#include "webext/context.h"
#include "webext/controller.h"

namespace vanu::extensions {

struct Host {
    std::deque<std::function<void()>> waiting;  // page loads held back until every extension loaded
    std::vector<Installed> extensions;          // read when the host was made
    std::string root;
    std::map<std::string, std::string> folders;  // id -> the folder it was read from
    std::unique_ptr<webext::Controller> controller;
    std::unique_ptr<webext::ExtensionApis> apis;  // the browser / chrome namespaces on it
    std::shared_ptr<HostWindow> window;
    std::unique_ptr<HostDelegate> delegate;
    std::map<std::string, std::shared_ptr<webext::Context>> contexts;  // only those that loaded
    std::map<std::string, std::unique_ptr<platform::PageWindow>> page_windows;
    unsigned pending = 0;
    bool window_opened = false;
    bool ephemeral = false;
};

// The host, or nullptr before it is made and on any thread but the main one.
Host* current_host();

}  // namespace vanu::extensions
