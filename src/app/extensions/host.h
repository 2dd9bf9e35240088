// The extension host: one per process, on the main thread. It joins the app's web views to the
// extension engine's one controller, loads every extension folder with all it asks for granted,
// and holds the main window's first page back until the extensions are in place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webext/web_view_config.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vanu::webext {
class Context;
}

namespace vanu::extensions {

// Whether browser extensions can run at all: the engine is built in.
bool extensions_supported();

// The identifier of the persistent controller configuration.
inline constexpr const char* persistent_controller_id = "6B1F0C52-7A0E-4C55-9E57-56414E550001";

// A configuration that joins a new window's web view to the host, making the host first when
// there is none. None when the folder holds no extension (the next window asks again) or off the
// main thread. The first window to make the host decides, with `incognito`, whether anything of
// the extensions outlives the process. `app_identifier` names the app's data folder.
std::optional<webext::WebViewConfig> configuration(const std::string& folder, bool incognito,
                                                   const std::string& app_identifier);

// Makes the view a tab of the host's one window, when it was built from the host's configuration;
// tabs whose views have gone since the last call are reported closed first. Main thread.
void register_web_view(WebKitWebView* view);

// After a window is built while extensions are configured: registers its view and, with an
// address held back, loads it once the extensions are ready. Any thread.
void registration_step(const std::string& label, std::optional<std::string> held_back);

// The page of the installed extension `id` names, when there is a host and it has one.
std::optional<std::string> open_page(const std::string& id);

// The user chose the extension in the Extensions menu: with "activeTab" it may reach the tab the
// menu was used in, until that tab shows another origin. Main thread.
void invoked_from_menu(const std::string& id);

// Shows an extension page (`page` relative to its folder, none for its options page) in a window
// of its own, reusing the one already showing it. Main thread.
void show_page(const std::string& id, const std::optional<std::string>& page);

// Holds `callback` back while extension folders are still loading; false (and the callback left
// untouched) when nothing is loading, so the caller runs it now. Main thread.
bool hold_until_loaded(std::function<void()>& callback);

// What the extension settings pages read of the host; empty answers without a host.
bool host_is_ephemeral();
std::string host_root();
// The extensions that loaded, by id, and the folder each was read from.
std::vector<std::pair<std::string, std::shared_ptr<webext::Context>>> loaded_contexts();
std::optional<std::string> folder_of(const std::string& id);

// Runs once, on the main thread, right after the last extension folder has completed loading
// (loaded or not): where the extension settings pages start. Set before the host is made.
void set_after_loading(std::function<void()> step);

}  // namespace vanu::extensions
