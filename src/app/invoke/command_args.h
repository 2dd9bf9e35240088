// Reading a command's arguments from the page's JSON object, with the bridge's argument texts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_reader.h"
#include "util/result.h"

namespace vanu {

class CommandArgs {
public:
    // The arguments object; anything else is refused with the bridge's text.
    static Result<CommandArgs> parse(std::string_view command, std::string_view args_json);

    // A member that must be there with a value of T.
    template <class T>
    Result<T> required(std::string_view key) const {
        const json::Node* node = find(key);
        if (!node) return fail(error(key, "missing required key"));
        T value{};
        if (auto failure = json::read_value(*node, value)) return fail(error(key, failure->message));
        return value;
    }

    // A member that may be absent or null.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        const json::Node* node = find(key);
        if (!node || node->kind == json::Node::Kind::Null) return std::optional<T>();
        T value{};
        if (auto failure = json::read_value(*node, value)) return fail(error(key, failure->message));
        return std::optional<T>(std::move(value));
    }

    const json::Node* find(std::string_view key) const;

private:
    std::string error(std::string_view key, std::string_view problem) const;

    std::string command_;
    std::shared_ptr<json::Document> document_;
};

}  // namespace vanu
