/*
 * Runs one JavaScript function inside a private JavaScriptCore context that has a single host
 * function, parseAddress. The constructor evaluates the source and keeps the resulting value only
 * when it is a function. Every call passes a JSON array of arguments to it through
 * Function.prototype.apply with a null this and returns the result as JSON text. A thrown
 * exception, non-array arguments or a result with no JSON form yields nullopt, and the context's
 * exception is cleared so the next call starts clean. State owns the context and the function and
 * unrefs both on destruction.
 */
#include "platform/web/script_function.h"

#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

#include "util/url.h"

namespace vanu::platform {
namespace {

// A base that fails to parse gives "" instead of a parse of the text without a base. An empty or
// null base means no base. Any text that fails to parse also gives "".
char* parse_address(const char* text, const char* base) {
    std::optional<url::Url> base_url;
    if (base && *base) {
        auto parsed = url::parse_url(base);
        if (!parsed) return g_strdup("");
        base_url = *parsed;
    }
    auto parsed = url::parse_url(text ? text : "", base_url ? &*base_url : nullptr);
    if (!parsed) return g_strdup("");
    const nlohmann::json parts = {
        {"href", parsed->href()},         {"protocol", parsed->protocol()}, {"host", parsed->host()},
        {"hostname", parsed->hostname()}, {"port", parsed->port()},         {"pathname", parsed->pathname()},
        {"search", parsed->search()},     {"hash", parsed->hash()},
    };
    // dump(-1) writes compact JSON. The replace handler substitutes invalid UTF-8 instead of
    // letting nlohmann throw out of this callback.
    return g_strdup(parts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

struct ScriptFunction::State {
    JSCContext* context = nullptr;
    JSCValue* function = nullptr;
    ~State() {
        g_clear_object(&function);
        g_clear_object(&context);
    }
};

// parseAddress is installed as a global before the source runs, so the source and the returned
// function can both reach it.
ScriptFunction::ScriptFunction(std::string_view source, std::string_view name) : state_(std::make_unique<State>()) {
    state_->context = jsc_context_new();
    g_autoptr(JSCValue) parser =
        jsc_value_new_function(state_->context, "parseAddress", G_CALLBACK(parse_address), nullptr, nullptr,
                               G_TYPE_STRING, 2, G_TYPE_STRING, G_TYPE_STRING);
    jsc_context_set_value(state_->context, "parseAddress", parser);
    const std::string uri = "vanu-script:///" + std::string(name);
    JSCValue* value = jsc_context_evaluate_with_source_uri(state_->context, source.data(),
                                                           static_cast<gssize>(source.size()), uri.c_str(), 1);
    // A non-function result is released and the ScriptFunction stays empty, which operator bool
    // reports as false.
    if (value && jsc_value_is_function(value)) {
        state_->function = value;
    } else {
        g_clear_object(&value);
    }
    // Clears any exception the source threw, so it is not mistaken for a failure of the first
    // call.
    jsc_context_clear_exception(state_->context);
}

ScriptFunction::~ScriptFunction() = default;

ScriptFunction::operator bool() const { return state_->function != nullptr; }

std::optional<std::string> ScriptFunction::call(const std::string& arguments_json) const {
    if (!state_->function) return std::nullopt;
    // The exception is cleared right away, so invalid JSON does not leave a stale exception for
    // the check after apply.
    g_autoptr(JSCValue) arguments = jsc_value_new_from_json(state_->context, arguments_json.c_str());
    jsc_context_clear_exception(state_->context);
    // "{}" or "3" yield nullopt; only an array can be spread by apply. For "[1,2]" the function
    // runs as f(1, 2).
    if (!arguments || !jsc_value_is_array(arguments)) return std::nullopt;
    g_autoptr(JSCValue) nothing = jsc_value_new_null(state_->context);
    g_autoptr(JSCValue) result = jsc_value_object_invoke_method(state_->function, "apply", JSC_TYPE_VALUE, nothing,
                                                                JSC_TYPE_VALUE, arguments, G_TYPE_NONE);
    if (jsc_context_get_exception(state_->context)) {
        jsc_context_clear_exception(state_->context);
        return std::nullopt;
    }
    // A result of undefined has no JSON form, so the conversion returns null and the call gives
    // nullopt.
    g_autofree char* json = result ? jsc_value_to_json(result, 0) : nullptr;
    if (!json) return std::nullopt;
    return std::string(json);
}

}  // namespace vanu::platform
