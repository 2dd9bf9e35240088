// What tabs do to a tab's web view (reload, back and forward, a picture of what it shows, the
// language of its page) and i18n.detectLanguage. The shim's tabs and i18n namespaces call these
// through the internal namespaces "tabView" and "language".
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>

#include "vanu_webext_scripts.h"
#include "webext/api/api_state.h"
#include "webext/api/language_detect.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// page_language.js is evaluated in this named script world rather than in the page's own world.
constexpr const char* kLanguageWorld = "vanu-ext-language";

// Gives the i18n.detectLanguage result shape, {isReliable, languages:[{language, percentage}]},
// keeping the detector's order.
json detection_json(const DetectedLanguages& found) {
    json languages = json::array();
    for (const auto& [code, percent] : found.languages)
        languages.push_back({{"language", code}, {"percentage", percent}});
    return {{"isReliable", found.reliable}, {"languages", std::move(languages)}};
}

// The PNG or JPEG of a picture as a data: address.
std::optional<std::string> encode(cairo_surface_t* surface, bool jpeg, int quality) {
    // Both branches leave g_malloc memory in buffer with its length in size, so the single g_free
    // below releases either one.
    gchar* buffer = nullptr;
    gsize size = 0;
    if (jpeg) {
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        // Converts the whole cairo surface, because GdkPixbuf rather than cairo writes JPEG.
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
        if (!pixbuf) return std::nullopt;
        const std::string level = std::to_string(quality);
        // gdk_pixbuf_save_to_bufferv takes null-terminated key and value arrays; the quality
        // travels as text, e.g. "90".
        char* keys[] = {const_cast<char*>("quality"), nullptr};
        char* values[] = {const_cast<char*>(level.c_str()), nullptr};
        const gboolean ok = gdk_pixbuf_save_to_bufferv(pixbuf, &buffer, &size, "jpeg", keys, values, nullptr);
        g_object_unref(pixbuf);
        if (!ok) return std::nullopt;
    } else {
        GByteArray* bytes = g_byte_array_new();
        const cairo_status_t status = cairo_surface_write_to_png_stream(
            surface,
            +[](void* closure, const unsigned char* data, unsigned int length) {
                g_byte_array_append(static_cast<GByteArray*>(closure), data, length);
                return CAIRO_STATUS_SUCCESS;
            },
            bytes);
        if (status != CAIRO_STATUS_SUCCESS) {
            g_byte_array_unref(bytes);
            return std::nullopt;
        }
        size = bytes->len;
        // Passing FALSE hands back the byte data and frees only the array wrapper, so the data can
        // be released with g_free.
        buffer = reinterpret_cast<gchar*>(g_byte_array_free(bytes, FALSE));
    }
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
    std::string out = std::string(jpeg ? "data:image/jpeg;base64," : "data:image/png;base64,") + base64;
    g_free(base64);
    g_free(buffer);
    return out;
}

// Allocated with new and passed as callback data, and then owned by the snapshot callback.
struct Pending {
    Reply reply;
    bool jpeg = false;
    int quality = 90;
};

void capture(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    std::shared_ptr<ExtWindow> window;
    // Any other value, including -2, a missing argument or a non-integer, selects the current
    // window of the call.
    if (arg(call, 0).is_number_integer() && arg(call, 0).get<int>() != -2) {
        const int id = arg(call, 0).get<int>();
        window = state.controller->window_for_id(id);
        if (!window) return reply.reject("No window with id: " + std::to_string(id) + ".");
    } else {
        window = state.current_window(call);
    }
    auto tab = window ? window->active_tab() : nullptr;
    WebKitWebView* view = tab ? tab->web_view() : nullptr;
    if (!view) return reply.reject("No active web contents to capture");
    const auto url = tab->url();
    // A tab without a URL is refused in the same way as one the extension has no access to.
    if (!url || !context.has_access_to_url(*url))
        return reply.reject("Either the '<all_urls>' or 'activeTab' permission is required.");
    const json& options = arg(call, 1).is_object() ? arg(call, 1) : json::object();
    // Without options the format is jpeg at quality 90. The quality is clamped, so 150 becomes 100
    // and -5 becomes 0.
    const std::string format = options.value("format", std::string("jpeg"));
    if (format != "jpeg" && format != "png") return reply.reject("Invalid format: " + format);
    int quality = 90;
    if (options.contains("quality") && options["quality"].is_number())
        quality = std::clamp(options["quality"].get<int>(), 0, 100);
    // The reply is settled only in the callback, after the visible region has been captured.
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Taking the Pending into a unique_ptr frees it on every return path of the callback.
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!surface) {
                pending->reply.reject(std::string("Failed to capture tab: ") + (error ? error->message : "unknown"));
                g_clear_error(&error);
                return;
            }
            auto encoded = encode(surface, pending->jpeg, pending->quality);
            cairo_surface_destroy(surface);
            if (encoded) {
                pending->reply.resolve(*encoded);
            } else {
                pending->reply.reject("Failed to capture tab: the picture could not be encoded");
            }
        },
        new Pending{reply, format == "jpeg", quality});
}

void page_language(WebKitWebView* view, const Reply& reply) {
    const std::string_view script = vanu::webext_scripts::page_language_js;
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), kLanguageWorld, "vanu-ext:page_language.js", nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // The Reply was copied to the heap so it outlives handle_tab_view. The unique_ptr
            // frees it after the answer.
            std::unique_ptr<Reply> answer(static_cast<Reply*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            json page;
            if (value) {
                gchar* text = jsc_value_to_string(value);
                // Parsing without exceptions yields a discarded value on bad text. That is not an
                // object, so body and declared both end up empty.
                page = json::parse(text ? text : "", nullptr, false);
                g_free(text);
                g_object_unref(value);
            }
            g_clear_error(&error);
            const std::string body =
                page.is_object() && page["text"].is_string() ? page["text"].get<std::string>() : "";
            std::string declared = page.is_object() && page["lang"].is_string() ? page["lang"].get<std::string>() : "";
            // "en-US" becomes "en", and "PT_br" becomes "pt" after the lowercasing below.
            declared = declared.substr(0, declared.find_first_of("-_"));
            for (char& c : declared) c = static_cast<char>(g_ascii_tolower(c));
            auto found = detect_languages(body);
            // What the text shows when it is clear; else what the document declares; else the
            // detector's best guess, or unknown.
            std::string language = "und";
            if (found && !found->languages.empty()) language = found->languages.front().first;
            // A reliable detection of fr beats a declared en. An unreliable fr yields to a
            // declared en, stands without one, and "und" remains when nothing is found.
            if (!declared.empty() && !(found && found->reliable && !found->languages.empty())) language = declared;
            answer->resolve(language);
        },
        new Reply(reply));
}

}  // namespace

void handle_tab_view(ApiState& state, const ApiCall& call, const Reply& reply) {
    const std::string& method = call.method;
    // Content scripts are refused for every method here, captureVisibleTab included.
    if (call.sender.kind == SenderKind::ContentScript) return reply.reject("Not supported: tabs." + method);
    if (method == "captureVisibleTab") return capture(state, call, reply);
    std::string error;
    // On failure tab_by_id leaves its reason in error, which becomes the rejection.
    auto tab = state.tab_by_id(call, arg(call, 0), error);
    if (!tab) return reply.reject(error);
    WebKitWebView* view = tab->web_view();
    if (!view) return reply.reject("The tab is closed");
    if (method == "reload") {
        const json& props = arg(call, 1).is_object() ? arg(call, 1) : json::object();
        if (props.value("bypassCache", false)) {
            webkit_web_view_reload_bypass_cache(view);
        } else {
            webkit_web_view_reload(view);
        }
        reply.resolve();
    } else if (method == "goBack" || method == "goForward") {
        const bool back = method == "goBack";
        // Rejected when the history has no entry in the requested direction. Otherwise the reply
        // resolves once navigation is started, not when it finishes.
        if (back ? !webkit_web_view_can_go_back(view) : !webkit_web_view_can_go_forward(view))
            return reply.reject("Cannot find a next page in history.");
        if (back) {
            webkit_web_view_go_back(view);
        } else {
            webkit_web_view_go_forward(view);
        }
        reply.resolve();
    } else if (method == "detectLanguage") {
        page_language(view, reply);
    } else {
        reply.reject("Not supported: tabs." + method);
    }
}

void handle_language(ApiState&, const ApiCall& call, const Reply& reply) {
    // Only "detect" with a string text is served. Anything else is not supported.
    if (call.method != "detect" || !arg(call, 0).is_string()) return reply.reject(not_supported(call));
    auto found = detect_languages(arg(call, 0).get<std::string>());
    // A detector that returns nothing means detection is unavailable, which is different from a
    // result with no languages.
    if (!found) return reply.reject("Language detection is not available");
    reply.resolve(detection_json(*found));
}

}  // namespace vanu::webext
