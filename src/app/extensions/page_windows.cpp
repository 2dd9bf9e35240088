// Extension pages in small windows of their own, one per page, reused while open.
#include <optional>
#include <string>

#include "app/extensions/host.h"
#include "app/extensions/host_state.h"
#include "util/diagnose.h"
#include "util/url.h"

namespace vanu::extensions {
namespace {

// Width and height passed to each PageWindow that show_page makes.
constexpr int page_width = 420;
constexpr int page_height = 620;

// The page's address under the extension's base URL. A manifest naming an address elsewhere gets
// none: the page would run with the extension's powers.
std::optional<std::string> page_address(const webext::Context& context, const std::string& page) {
    auto base = url::parse_url(context.base_url());
    if (!base) return std::nullopt;
    // A relative name such as "popup.html" resolves under the base, while an absolute address
    // keeps its own scheme and host and is then refused by the check below.
    auto address = url::parse_url(page, &*base);
    if (!address || address->scheme() != base->scheme() || address->host() != base->host()) return std::nullopt;
    return address->href();
}

}  // namespace

// Gives the page of the first installed record with the id; none when there is no host or no such
// record.
std::optional<std::string> open_page(const std::string& id) {
    Host* host = current_host();
    if (!host) return std::nullopt;
    for (const Installed& record : host->extensions)
        if (record.id == id) return record.page;
    return std::nullopt;
}

// Does nothing without a host or a loaded context for the id; otherwise it passes the context and
// the host window's active tab to grant_active_tab.
void invoked_from_menu(const std::string& id) {
    Host* host = current_host();
    if (!host) return;
    auto loaded = host->contexts.find(id);
    if (loaded == host->contexts.end()) return;
    webext::grant_active_tab(*loaded->second, host->window->active());
}

void show_page(const std::string& id, const std::optional<std::string>& page) {
    Host* host = current_host();
    if (!host) return;
    // One key per extension and page: id "x" with page "a.html" gives "x/a.html", and no page
    // gives "x/", so the options page gets a window of its own.
    const std::string key = id + "/" + page.value_or("");

    // A window under the key that is still shown or minimized is raised instead of making a second
    // one; a hidden one falls through and is replaced below.
    if (auto open = host->page_windows.find(key); open != host->page_windows.end()) {
        if (open->second->is_visible() || open->second->is_minimized()) {
            open->second->bring_to_front();
            return;
        }
    }

    auto loaded = host->contexts.find(id);
    if (loaded == host->contexts.end()) {
        diagnose("The extension " + id + " is not loaded");
        return;
    }
    const webext::Context& context = *loaded->second;

    std::string title;
    // The title is the installed record's name, or empty when no record has the id.
    for (const Installed& record : host->extensions) {
        if (record.id == id) {
            title = record.name;
            break;
        }
    }

    std::optional<std::string> address;
    // A named page must pass page_address. Without one, the context's options page is used, and an
    // empty options address leaves none.
    if (page) {
        address = page_address(context, *page);
    } else if (std::string options = context.options_page_url(); !options.empty()) {
        address = options;
    }
    auto config = context.web_view_config();
    if (!address || !config) {
        diagnose("The extension " + id + " has no page to show");
        return;
    }

    auto window =
        std::make_unique<platform::PageWindow>(webext::make_web_view(*config), title, page_width, page_height);
    window->load(*address);
    window->bring_to_front();
    // Assigning to the key destroys any earlier window kept under it.
    host->page_windows[key] = std::move(window);
}

}  // namespace vanu::extensions
