// contextMenus / menus: each extension's items, kept in creation order, shown in the web view's own
// right-click menu of every tab where their contexts and patterns match, after WebKit's items (an
// extension with more than one there gets a submenu under its name), and onClicked on a choice.
// Items of an extension whose background may sleep are kept with its data, as browsers keep them,
// since it makes them once, at install.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "util/atomic_file.h"
#include "util/text_file.h"
#include "webext/api/api_state.h"
#include "webext/match_pattern.h"
#include "webprocess/protocol.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// One menu item of one extension, as create, update and loading leave it; children point at their
// parent by key, so the list stays flat and the tree is rebuilt on each right click.
struct Item {
    json id;             // as the extension gave it: a text or a number
    std::string key;     // its text form, unique within the extension
    std::string parent;  // key of the parent, "" at the top
    // One of normal, checkbox, radio or separator, the only values apply accepts.
    std::string type = "normal";
    std::string title;
    // An item created without contexts shows only where target_of reports "page".
    std::vector<std::string> contexts{"page"};
    // Kept as text and parsed again at each match; an empty list matches every address.
    std::vector<std::string> document_patterns;
    std::vector<std::string> target_patterns;
    bool enabled = true;
    bool visible = true;
    // Only checkbox and radio items carry it: to_json writes it for no other type, and apply
    // refuses it for them.
    bool checked = false;
};

}  // namespace

// Shared through ApiState, made on first use by items_of; an extension's list goes when its
// context unloads.
struct MenuItems {
    std::map<std::string, std::vector<Item>> by_context;  // context id -> items in creation order
};

namespace {

// Object data key on a web view: it marks that on_context_menu is already connected and owns the
// weak pointer handed to it as user data.
constexpr const char* kWatchKey = "vanu-ext-context-menu";
// Characters of the selection kept when it replaces %s in a title: a 40-character selection shows
// as its first 32 followed by an ellipsis.
constexpr std::size_t kSelectionInTitle = 32;

// The contexts apply accepts; target_of only ever produces page, frame, selection, link, editable,
// image, video and audio, and matches lets "all" stand for any, so items with only the remaining
// contexts are never shown in the web view's menu.
const std::set<std::string>& known_contexts() {
    static const std::set<std::string> names = {"all",   "page",  "frame", "selection", "link",           "editable",
                                                "image", "video", "audio", "launcher",  "browser_action", "page_action",
                                                "action"};
    return names;
}

// Strings are used as they are and other ids as their JSON text, so the number 7 and the string
// "7" share the key "7" and count as duplicates.
std::string key_of(const json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

// Creates the shared list on first use; on_context_menu relies on it staying null until some
// extension has touched menus.
MenuItems& items_of(ApiState& state) {
    if (!state.menu_items) state.menu_items = std::make_shared<MenuItems>();
    return *state.menu_items;
}

// Either permission name grants the whole API.
bool uses_menus(const Context& context) {
    return context.has_permission("contextMenus") || context.has_permission("menus");
}

// A background that can sleep makes its items once, at install: they are kept for it.
bool keeps_items(const Context& context) {
    const Extension& ext = context.extension();
    return ext.manifest_version() == 3 || !ext.background().persistent;
}

// Empty when the controller keeps nothing or has no storage folder, and then save and loading do
// nothing. Otherwise the file is <storage folder>/<context id>.menus.json.
std::string store_file(ApiState& state, const Context& context) {
    const auto& config = state.controller->configuration();
    if (!config.is_persistent() || config.storage_folder.empty()) return {};
    return config.storage_folder + "/" + context.unique_identifier() + ".menus.json";
}

// Writes an item in the shape of create's properties so that loading can put it back through
// apply; "parent" holds the parent's key and is read apart, and "checked" is left out for other
// types because apply would refuse it there and drop the item.
json to_json(const Item& item) {
    json out = {{"id", item.id},
                {"parent", item.parent},
                {"type", item.type},
                {"title", item.title},
                {"contexts", item.contexts},
                {"documentUrlPatterns", item.document_patterns},
                {"targetUrlPatterns", item.target_patterns},
                {"enabled", item.enabled},
                {"visible", item.visible}};
    if (item.type == "checkbox" || item.type == "radio") out["checked"] = item.checked;
    return out;
}

// Rewrites the whole list of the extension with its version; loading ignores a record whose
// version differs. A failure to make the folder or to write the file is not reported.
void save(ApiState& state, Context& context) {
    if (!keeps_items(context)) return;
    const std::string file = store_file(state, context);
    if (file.empty()) return;
    json items = json::array();
    // by_context[] inserts an empty list when the extension has none, so an empty array is saved.
    for (const Item& item : items_of(state).by_context[context.unique_identifier()]) items.push_back(to_json(item));
    const json record = {{"version", context.extension().version()}, {"items", std::move(items)}};
    std::error_code ec;
    std::filesystem::create_directories(state.controller->configuration().storage_folder, ec);
    (void)write_file_atomically(file, record.dump());
}

std::vector<Item>::iterator find_item(std::vector<Item>& items, const std::string& key) {
    return std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.key == key; });
}

std::string not_found(const json& id) { return "Cannot find menu item with id " + key_of(id); }

// Applies the properties of create or update to the item; an error text when one is wrong.
std::optional<std::string> apply(Item& item, const json& props, const std::vector<Item>& siblings, bool creating) {
    if (!props.is_object()) return "Invalid properties";
    if (auto type = props.find("type"); type != props.end()) {
        static const std::set<std::string> types = {"normal", "checkbox", "radio", "separator"};
        if (!type->is_string() || !types.count(type->get<std::string>()))
            return "Error at property 'type': Value must be one of normal, checkbox, radio, separator.";
        item.type = type->get<std::string>();
    }
    if (auto title = props.find("title"); title != props.end()) {
        if (!title->is_string()) return "Error at property 'title': Invalid type: expected string.";
        item.title = title->get<std::string>();
    }
    if (auto contexts = props.find("contexts"); contexts != props.end()) {
        // An empty contexts array is refused, like any unknown name in it.
        if (!contexts->is_array() || contexts->empty()) return "Error at property 'contexts': Invalid value.";
        item.contexts.clear();
        for (const auto& each : *contexts) {
            if (!each.is_string() || !known_contexts().count(each.get<std::string>()))
                return "Error at property 'contexts': Invalid value.";
            item.contexts.push_back(each.get<std::string>());
        }
    }
    // A missing or null list leaves the item's patterns as they are; an empty array clears them,
    // so that they match every address.
    for (const auto& [name, into] :
         {std::pair<const char*, std::vector<std::string>*>{"documentUrlPatterns", &item.document_patterns},
          {"targetUrlPatterns", &item.target_patterns}}) {
        auto patterns = props.find(name);
        if (patterns == props.end() || patterns->is_null()) continue;
        if (!patterns->is_array())
            return std::string("Error at property '") + name + "': Invalid type: expected array.";
        into->clear();
        for (const auto& each : *patterns) {
            // A non-string entry is dumped only so that the error can quote it.
            const std::string text = each.is_string() ? each.get<std::string>() : each.dump();
            if (!each.is_string() || !MatchPattern::parse(text)) return "Invalid url pattern '" + text + "'";
            into->push_back(text);
        }
    }
    for (const auto& [name, into] : {std::pair<const char*, bool*>{"enabled", &item.enabled},
                                     {"visible", &item.visible},
                                     {"checked", &item.checked}}) {
        auto flag = props.find(name);
        if (flag == props.end()) continue;
        if (!flag->is_boolean())
            return std::string("Error at property '") + name + "': Invalid type: expected boolean.";
        *into = flag->get<bool>();
    }
    // Checked against the type after this call's own type change, so create with type radio and
    // checked is accepted while an update that also turns the item normal is not; the property's
    // mere presence counts, even when false.
    if (props.contains("checked") && item.type != "checkbox" && item.type != "radio")
        return "Only items with type \"radio\" or \"checkbox\" can be checked";
    // Only create requires a title; update may leave one empty.
    if (item.type != "separator" && item.title.empty() && creating)
        return "All menu items except for separators must have a title.";
    // A null parentId is skipped, so it leaves the parent unchanged.
    if (auto parent = props.find("parentId"); parent != props.end() && !parent->is_null()) {
        const std::string key = key_of(*parent);
        auto found = std::find_if(siblings.begin(), siblings.end(), [&](const Item& each) { return each.key == key; });
        if (found == siblings.end()) return not_found(*parent);
        if (found->type != "normal") return "Parent item must be of type \"normal\"";
        // Not under itself, however deep.
        for (std::string up = key; !up.empty();) {
            if (up == item.key) return "Cannot set an item to be a descendant of itself";
            auto above =
                std::find_if(siblings.begin(), siblings.end(), [&](const Item& each) { return each.key == up; });
            up = above == siblings.end() ? std::string() : above->parent;
        }
        item.parent = key;
    }
    return std::nullopt;
}

// Collects the item and all its descendants until the set stops growing, whatever their order in
// the list. With C under B under A, listed C, B, A: the first pass adds B, the second C, the third
// nothing, and all three are erased together.
void remove_with_children(std::vector<Item>& items, const std::string& key) {
    std::set<std::string> gone{key};
    for (std::size_t before = 0; before != gone.size();) {
        before = gone.size();
        for (const Item& item : items)
            if (!item.parent.empty() && gone.count(item.parent)) gone.insert(item.key);
    }
    std::erase_if(items, [&](const Item& item) { return gone.count(item.key) > 0; });
}

// The radio items beside `at` under the same parent, with no other kind of item between them:
// one group, of which one item is checked.
std::vector<Item*> radio_run(std::vector<Item>& items, const Item& at) {
    std::vector<Item*> run;
    for (Item& item : items) {
        if (item.parent != at.parent) continue;
        if (item.type != "radio") {
            if (std::find(run.begin(), run.end(), &at) != run.end()) break;
            run.clear();
            continue;
        }
        run.push_back(&item);
    }
    // Empty when `at` is not a radio item or not in the list.
    if (std::find(run.begin(), run.end(), &at) == run.end()) run.clear();
    return run;
}

// Checks `chosen` and unchecks the rest of its run.
void check_radio(std::vector<Item>& items, const Item& chosen) {
    // Each item in the run is set to whether it is `chosen` itself, by address.
    for (Item* each : radio_run(items, chosen)) each->checked = each == &chosen;
}

// Every run of radio items gets its first item checked when none of them is.
void settle_radios(std::vector<Item>& items) {
    // Runs after every change from handle_menus and after loading. It only adds a check where a
    // run has none; it never unchecks.
    for (Item& item : items) {
        if (item.type != "radio" || item.checked) continue;
        auto run = radio_run(items, item);
        // The run cannot be empty here: the item is a radio item in `items`, so its own run
        // contains it.
        if (std::none_of(run.begin(), run.end(), [](const Item* each) { return each->checked; }))
            run.front()->checked = true;
    }
}

// What the click was on, as onClicked tells it.
struct Target {
    // Compared with each item's contexts by matches.
    std::set<std::string> contexts;
    // The fields of onClicked's first argument; each Choice copies them, and chosen adds the
    // item's ids.
    json info = json::object();
    std::string document_url;  // the frame's document
    std::string target_url;    // the link or the media's address
    std::string selection;
};

// Whether WebKit has already put any of these stock actions into the menu.
bool has_stock(WebKitContextMenu* menu, std::initializer_list<WebKitContextMenuAction> actions) {
    for (GList* each = webkit_context_menu_get_items(menu); each; each = each->next) {
        auto action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(each->data));
        for (auto wanted : actions)
            if (action == wanted) return true;
    }
    return false;
}

// The page address comes from the view. The web process's user data, when it has the protocol's
// type, adds the frame's address, the selection and whether the frame is the top one. The hit test
// adds editable, link and media. frameId is always 0.
Target target_of(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    Target out;
    const char* page = webkit_web_view_get_uri(view);
    out.info["pageUrl"] = page ? page : "";
    out.info["frameId"] = 0;
    out.document_url = page ? page : "";
    bool top = true;
    // Without that data the click counts as in the top frame with no selection.
    if (GVariant* data = webkit_context_menu_get_user_data(menu);
        data && g_variant_is_of_type(data, G_VARIANT_TYPE(bridge_protocol::kContextMenuDataType))) {
        const char* frame_url = "";
        const char* selection = "";
        gboolean is_top = TRUE;
        // The &s formats borrow the strings from the variant; they are copied into std::string
        // before use.
        g_variant_get(data, "(&s&sb)", &frame_url, &selection, &is_top);
        top = is_top != FALSE;
        out.selection = selection;
        if (!top) {
            out.document_url = frame_url;
            out.info["frameUrl"] = frame_url;
        }
    }
    const bool editable = webkit_hit_test_result_context_is_editable(hit);
    out.info["editable"] = editable;
    if (editable) out.contexts.insert("editable");
    if (webkit_hit_test_result_context_is_link(hit)) {
        out.contexts.insert("link");
        const char* link = webkit_hit_test_result_get_link_uri(hit);
        out.target_url = link ? link : "";
        out.info["linkUrl"] = out.target_url;
        if (const char* label = webkit_hit_test_result_get_link_label(hit)) out.info["linkText"] = label;
    }
    std::string media;
    // An image is checked first, so it wins over other media.
    if (webkit_hit_test_result_context_is_image(hit)) {
        media = "image";
        const char* src = webkit_hit_test_result_get_image_uri(hit);
        out.info["srcUrl"] = src ? src : "";
    } else if (webkit_hit_test_result_context_is_media(hit)) {
        // The hit test does not say which; WebKit's own items for it do.
        media = has_stock(menu, {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
                                 WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
                                 WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK})
                    ? "audio"
                    : "video";
        const char* src = webkit_hit_test_result_get_media_uri(hit);
        out.info["srcUrl"] = src ? src : "";
    }
    if (!media.empty()) {
        out.contexts.insert(media);
        out.info["mediaType"] = media;
        // A link's address wins over the media's as the address that target patterns test.
        if (out.target_url.empty()) out.target_url = out.info["srcUrl"].get<std::string>();
    }
    // The web process's text or the hit test alone is enough; in the second case selectionText may
    // be empty.
    if (!out.selection.empty() || webkit_hit_test_result_context_is_selection(hit)) {
        out.contexts.insert("selection");
        out.info["selectionText"] = out.selection;
    }
    // A page is what is clicked when nothing more particular is.
    if (out.contexts.empty()) out.contexts.insert("page");
    // A frame is added as well as the rest: a link in a sub-frame gives link and frame, but not
    // page.
    if (!top) out.contexts.insert("frame");
    return out;
}

// Hidden items never match. Any listed context, or "all", must be among the target's. Document
// patterns are tested against the frame's document, and target patterns only when a link or media
// address was found. An entry that fails to parse matches nothing.
bool matches(const Item& item, const Target& target) {
    if (!item.visible) return false;
    bool context = false;
    for (const std::string& each : item.contexts) context = context || each == "all" || target.contexts.count(each);
    if (!context) return false;
    auto any = [](const std::vector<std::string>& patterns, const std::string& url) {
        if (patterns.empty()) return true;
        for (const std::string& text : patterns)
            if (auto pattern = MatchPattern::parse(text); pattern && pattern->matches_url(url)) return true;
        return false;
    };
    if (!any(item.document_patterns, target.document_url)) return false;
    if (!target.target_url.empty() && !any(item.target_patterns, target.target_url)) return false;
    return true;
}

// Replaces each "%s" in the title with the selection, counted in UTF-8 characters and cut to 32
// with an ellipsis; every other byte is copied as it is.
std::string shown_title(const Item& item, const Target& target) {
    std::string selection = target.selection;
    if (g_utf8_strlen(selection.c_str(), -1) > static_cast<glong>(kSelectionInTitle)) {
        const char* cut = g_utf8_offset_to_pointer(selection.c_str(), kSelectionInTitle);
        selection = std::string(selection.c_str(), cut) + "\u2026";
    }
    std::string out;
    for (std::size_t i = 0; i < item.title.size(); ++i) {
        if (item.title.compare(i, 2, "%s") == 0) {
            out += selection;
            // Skips the 's' of the pair just replaced.
            ++i;
        } else {
            out += item.title[i];
        }
    }
    return out;
}

// Held by the action's activate handler and deleted when that handler is disconnected. The state
// is held weakly, so a click after the API state is gone does nothing.
struct Choice {
    std::weak_ptr<ApiState> state;
    std::string context_id;
    std::string key;
    json info;
    std::shared_ptr<WeakObject> view;
};

// Finds the item again by key at click time, so a click on an item removed while the menu was open
// is dropped. A checkbox is toggled and a radio checked within its run; both report wasChecked and
// checked and are saved. onClicked is sent once the background is ready.
void chosen(ApiState& state, const Choice& choice) {
    auto context = state.controller->context_for_identifier(choice.context_id);
    if (!context) return;
    auto& items = items_of(state).by_context[choice.context_id];
    auto item = find_item(items, choice.key);
    if (item == items.end()) return;
    json info = choice.info;
    info["menuItemId"] = item->id;
    // Relies on every parent key being in the list, which removal of children and the orphan pass
    // of loading keep.
    if (!item->parent.empty()) info["parentMenuItemId"] = find_item(items, item->parent)->id;
    if (item->type == "checkbox" || item->type == "radio") {
        info["wasChecked"] = item->checked;
        if (item->type == "checkbox") {
            item->checked = !item->checked;
        } else {
            check_radio(items, *item);
        }
        info["checked"] = item->checked;
        save(state, *context);
    }
    g_autoptr(WebKitWebView) view = static_cast<WebKitWebView*>(choice.view->get());
    auto tab = view ? state.controller->tab_for_web_view(view) : nullptr;
    grant_active_tab(*context, tab);  // a click on the extension's own item is a user gesture
    json args = json::array({info});
    // With no tab found for the view, onClicked gets the info alone.
    if (tab) args.push_back(state.tab_json(*context, tab));
    std::weak_ptr<ApiState> weak = state.weak_from_this();
    // The closure looks up the state and the context again, since either may be gone when the
    // background becomes ready.
    state.when_background_ready(*context, [weak, id = choice.context_id, args] {
        auto alive = weak.lock();
        auto target = alive ? alive->controller->context_for_identifier(id) : nullptr;
        if (target) alive->broadcast(*target, "contextMenus.onClicked", args, false);
    });
}

// A separator carries no action, and an item with a submenu opens it without an action of its own.
// Any other item gets a uniquely named GSimpleAction: stateful, showing its check, for checkbox
// and radio, and insensitive when disabled.
WebKitContextMenuItem* menu_item(ApiState& state, const Context& context, const Item& item, const Target& target,
                                 WebKitWebView* view, WebKitContextMenu* submenu) {
    if (item.type == "separator") return webkit_context_menu_item_new_separator();
    const std::string title = shown_title(item, target);
    if (submenu) return webkit_context_menu_item_new_with_submenu(title.c_str(), submenu);
    // Counts across every menu ever built, so no two actions share a name.
    static unsigned serial = 0;
    const std::string name = "vanu-ext-menu-" + std::to_string(++serial);
    g_autoptr(GSimpleAction) action =
        item.type == "normal"
            ? g_simple_action_new(name.c_str(), nullptr)
            : g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(item.checked));
    g_simple_action_set_enabled(action, item.enabled);
    auto* choice = new Choice{state.weak_from_this(), context.unique_identifier(), item.key, target.info,
                              std::make_shared<WeakObject>(view)};
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
            auto* picked = static_cast<Choice*>(data);
            if (auto alive = picked->state.lock()) chosen(*alive, *picked);
        }),
        choice, +[](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags(0));
    return webkit_context_menu_item_new_from_gaction(G_ACTION(action), title.c_str(), nullptr);
}

// The matching items under `parent` as menu items; a parent with matching children opens them.
std::vector<WebKitContextMenuItem*> build(ApiState& state, const Context& context, const std::vector<Item>& items,
                                          const std::string& parent, const Target& target, WebKitWebView* view) {
    std::vector<WebKitContextMenuItem*> out;
    for (const Item& item : items) {
        if (item.parent != parent || !matches(item, target)) continue;
        auto children = build(state, context, items, item.key, target, view);
        WebKitContextMenu* submenu = nullptr;
        if (!children.empty()) {
            submenu = webkit_context_menu_new();
            for (auto* child : children) webkit_context_menu_append(submenu, child);
        }
        out.push_back(menu_item(state, context, item, target, view, submenu));
    }
    return out;
}

// Appends one separator after WebKit's items, before the first extension that shows anything, then
// each extension's items. Returning FALSE lets WebKit show the menu with them.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
    auto state = static_cast<std::weak_ptr<ApiState>*>(data)->lock();
    if (!state || !state->menu_items) return FALSE;
    const Target target = target_of(view, menu, hit);
    bool separated = false;
    // Iterates over a copy of the controller's list of contexts.
    for (const auto& context : std::vector<std::shared_ptr<Context>>(state->controller->contexts())) {
        auto found = state->menu_items->by_context.find(context->unique_identifier());
        // An extension that now lacks the permission shows nothing, even with items kept.
        if (found == state->menu_items->by_context.end() || !uses_menus(*context)) continue;
        auto top = build(*state, *context, found->second, "", target, view);
        if (top.empty()) continue;
        if (!separated) {
            webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
            separated = true;
        }
        // A single top-level item goes straight into the menu, without a submenu under the
        // extension's name.
        if (top.size() == 1) {
            webkit_context_menu_append(menu, top.front());
            continue;
        }
        // Several items of one extension go under its name, as browsers group them.
        WebKitContextMenu* own = webkit_context_menu_new();
        for (auto* item : top) webkit_context_menu_append(own, item);
        webkit_context_menu_append(menu,
                                   webkit_context_menu_item_new_with_submenu(context->extension().name().c_str(), own));
    }
    return FALSE;
}

}  // namespace

// Connects at most once per view: the object data marks the view and frees the weak pointer when
// the view is destroyed.
void menus_tab_opened(ApiState& state, const std::shared_ptr<ExtTab>& tab) {
    WebKitWebView* view = tab ? tab->web_view() : nullptr;
    if (!view || g_object_get_data(G_OBJECT(view), kWatchKey)) return;
    auto* weak = new std::weak_ptr<ApiState>(state.weak_from_this());
    g_object_set_data_full(
        G_OBJECT(view), kWatchKey, weak, +[](gpointer data) { delete static_cast<std::weak_ptr<ApiState>*>(data); });
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), weak);
}

// Restores the list only for extensions that keep their items, only when the installed version is
// the current one, and only from a record of that same version.
void menus_context_loaded(ApiState& state, Context& context) {
    if (!uses_menus(context) || !keeps_items(context)) return;
    // Kept items come back when the extension starts as it was; an install or an update makes
    // them afresh in runtime.onInstalled.
    const auto installed = state.storage_for(context).installed_version();
    if (!installed || *installed != context.extension().version()) return;
    const std::string file = store_file(state, context);
    if (file.empty()) return;
    auto text = read_text_file(file);
    if (!text) return;
    // Parsed without exceptions: malformed text gives a discarded value, which fails the object
    // check below.
    const json record = json::parse(*text, nullptr, false);
    if (!record.is_object() || record.value("version", "") != context.extension().version() ||
        !record["items"].is_array())
        return;
    auto& items = items_of(state).by_context[context.unique_identifier()];
    items.clear();
    for (const json& each : record["items"]) {
        if (!each.is_object() || !each.contains("id")) continue;
        Item item;
        item.id = each["id"];
        item.key = key_of(item.id);
        // Each kept item goes through apply as a create would, so a duplicate or invalid entry is
        // skipped; its parent is set straight from the record afterwards, so a child may come
        // before its parent in the file.
        json props = each;
        props.erase("id");
        props.erase("parent");
        if (find_item(items, item.key) != items.end() || apply(item, props, items, true)) continue;
        item.parent = each.value("parent", "");
        items.push_back(std::move(item));
    }
    // Iterates over a copy because removal erases from `items`; items whose parent is gone are
    // dropped along with their descendants.
    for (const Item& item : std::vector<Item>(items))
        if (!item.parent.empty() && find_item(items, item.parent) == items.end()) remove_with_children(items, item.key);
    settle_radios(items);  // a list kept by an older build may have runs with none checked
}

// Only the list in memory is dropped; the kept file stays for the next load.
void menus_context_unloaded(ApiState& state, Context& context) {
    if (state.menu_items) state.menu_items->by_context.erase(context.unique_identifier());
}

// Content scripts are refused. Each method that succeeds ends by settling the radio runs, saving,
// and resolving with no value.
void handle_menus(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    if (call.sender.kind == SenderKind::ContentScript || !uses_menus(context)) {
        reply.reject(not_supported(call));
        return;
    }
    auto& items = items_of(state).by_context[context.unique_identifier()];
    const std::string& method = call.method;
    if (method == "create") {
        const json& props = arg(call, 0);
        Item item;
        // An id is required: a missing one, a floating-point number or any other type is refused.
        const json id = props.is_object() ? props.value("id", json()) : json();
        if (!id.is_string() && !id.is_number_integer()) {
            reply.reject("Error at property 'id': Invalid type: expected string.");
            return;
        }
        item.id = id;
        item.key = key_of(id);
        if (find_item(items, item.key) != items.end()) {
            reply.reject("Cannot create item with duplicate id " + item.key);
            return;
        }
        if (auto error = apply(item, props, items, true)) {
            reply.reject(*error);
            return;
        }
        // Read before the move, which leaves `item` unusable.
        const bool checks_radio = item.type == "radio" && item.checked;
        items.push_back(std::move(item));
        // Called on the element in the vector, since radio_run compares addresses.
        if (checks_radio) check_radio(items, items.back());
    } else if (method == "update") {
        auto item = find_item(items, key_of(arg(call, 0)));
        if (item == items.end()) {
            reply.reject(not_found(arg(call, 0)));
            return;
        }
        // Changed on a copy, so a refused update leaves the item untouched.
        Item changed = *item;
        if (auto error = apply(changed, arg(call, 1), items, false)) {
            reply.reject(*error);
            return;
        }
        *item = std::move(changed);
        // Only an update that itself sets checked to true unchecks the rest of the run.
        if (item->type == "radio" && item->checked && arg(call, 1).value("checked", false)) check_radio(items, *item);
    } else if (method == "remove") {
        const std::string key = key_of(arg(call, 0));
        if (find_item(items, key) == items.end()) {
            reply.reject(not_found(arg(call, 0)));
            return;
        }
        remove_with_children(items, key);
    } else if (method == "removeAll") {
        items.clear();
    } else {
        reply.reject(not_supported(call));
        return;
    }
    // Removing the checked radio item of a run, for example, checks the first of those left.
    settle_radios(items);
    save(state, context);
    reply.resolve();
}

}  // namespace vanu::webext
