#include "webprocess/context_menu.h"

#include <string>

#include "webprocess/protocol.h"

namespace vanu::webprocess {
namespace {

namespace protocol = vanu::bridge_protocol;

// A world of its own: the page's scripts cannot change what is read here.
WebKitScriptWorld* menu_world() {
    static WebKitScriptWorld* world = webkit_script_world_new_with_name("vanu-context-menu");
    return world;
}

std::string text_of(JSCValue* value) {
    if (!value || !jsc_value_is_string(value)) return {};
    g_autofree char* text = jsc_value_to_string(value);
    return text ? text : "";
}

JSCValue* property(JSCValue* object, const char* name) {
    return object && jsc_value_is_object(object) ? jsc_value_object_get_property(object, name) : nullptr;
}

// Read through the objects' properties rather than a script of ours: nothing is compiled per click.
gboolean on_context_menu(WebKitWebPage*, WebKitContextMenu* menu, WebKitWebHitTestResult* hit, gpointer) {
    g_autoptr(JSCValue) node = webkit_web_hit_test_result_get_js_node(hit, menu_world());
    g_autoptr(JSCValue) owner = property(node, "ownerDocument");
    JSCValue* document = owner && jsc_value_is_object(owner) ? owner : node;
    g_autoptr(JSCValue) window = property(document, "defaultView");
    g_autoptr(JSCValue) url = property(document, "URL");
    if (!window || !jsc_value_is_object(window) || !url) return FALSE;
    std::string selected;
    g_autoptr(JSCValue) selection = jsc_value_object_invoke_method(window, "getSelection", G_TYPE_NONE);
    if (selection && jsc_value_is_object(selection)) {
        g_autoptr(JSCValue) text = jsc_value_object_invoke_method(selection, "toString", G_TYPE_NONE);
        selected = text_of(text);
    }
    // The same window object has one wrapper in a context: the top frame's window is its own top.
    g_autoptr(JSCValue) top = property(window, "top");
    const bool is_top = top == window;
    webkit_context_menu_set_user_data(
        menu, g_variant_new(protocol::kContextMenuDataType, text_of(url).c_str(), selected.c_str(), is_top));
    return FALSE;
}

}  // namespace

void watch_context_menus(WebKitWebPage* page) {
    g_signal_connect(page, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace vanu::webprocess
