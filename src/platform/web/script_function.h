// A pure function written in JavaScript, run by the shell itself in a script context of its own:
// no page, no network, no toolkit. So a rule the page scripts hold can also be applied where no
// page script sees what happens, from the same source.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vanu::platform {

class ScriptFunction {
public:
    // `source` is an expression whose value is the function. Its context has one host function,
    // `parseAddress(text, base)`: the shell's URL parser, giving the JSON of {href, protocol, host,
    // hostname, port, pathname, search, hash}, or "" when the text is no URL. An empty function
    // when the source does not evaluate to one.
    explicit ScriptFunction(std::string_view source, std::string_view name);
    ~ScriptFunction();
    ScriptFunction(const ScriptFunction&) = delete;
    ScriptFunction& operator=(const ScriptFunction&) = delete;

    explicit operator bool() const;
    // Calls it with the values of a JSON array; its result as JSON, or nothing when it threw, gave
    // no JSON value or the function is empty. Main thread only.
    std::optional<std::string> call(const std::string& arguments_json) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vanu::platform
