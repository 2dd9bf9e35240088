/*
 * Reads typed values out of a page command's JSON argument object. The constructor parses the
 * call's JSON text once, and each getter then looks up its key in the parsed object. Every missing
 * or mistyped key becomes a fail result built by argument_error_text from the command's name, the
 * key and the problem.
 */
#include "platform/framework_commands_args.h"

namespace vanu::platform {

CommandArgs::CommandArgs(const CommandCall& call)
    : command_(call.command), args_(nlohmann::json::parse(call.args_json, nullptr, false)) {
    // Bad JSON, or valid JSON that is not an object such as an array or a number, becomes an empty
    // object. Every required key then reads as missing, instead of the call failing at parse time.
    if (!args_.is_object()) args_ = nlohmann::json::object();
}

Error CommandArgs::error(const char* key, const char* problem) const {
    return fail(argument_error_text(command_, key, problem));
}

Result<std::string> CommandArgs::text(const char* key) const {
    auto it = args_.find(key);
    if (it == args_.end()) return error(key, "missing required key");
    if (!it->is_string()) return error(key, "expected a text");
    return it->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(const char* key) const {
    auto it = args_.find(key);
    // Unlike text, a null value counts as absent here; an empty string is still a present value.
    if (it == args_.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return error(key, "expected a text");
    return std::optional<std::string>(it->get<std::string>());
}

Result<bool> CommandArgs::flag(const char* key) const {
    auto it = args_.find(key);
    if (it == args_.end()) return error(key, "missing required key");
    if (!it->is_boolean()) return error(key, "expected true or false");
    return it->get<bool>();
}

Result<std::vector<std::string>> CommandArgs::texts(const char* key) const {
    auto it = args_.find(key);
    if (it == args_.end()) return error(key, "missing required key");
    if (!it->is_array()) return error(key, "expected a list of texts");
    std::vector<std::string> out;
    // One item that is not a text fails the whole list; an empty array gives an empty vector.
    for (const auto& item : *it) {
        if (!item.is_string()) return error(key, "expected a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::uint64_t> CommandArgs::unsigned_integer(const char* key) const {
    auto it = args_.find(key);
    if (it == args_.end()) return error(key, "missing required key");
    // Negative numbers and fractions such as 1.5 fail, because nlohmann marks only non-negative
    // integers as unsigned.
    if (!it->is_number_unsigned()) return error(key, "expected a whole number of 0 or more");
    return it->get<std::uint64_t>();
}

}  // namespace vanu::platform
