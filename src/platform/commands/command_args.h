// Reading a page command's arguments from its JSON object, with the bridge's argument-error texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"
#include "util/result.h"

namespace vanu::platform {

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

    // The framework commands' readers, whose refusals name the expected kind in plain words.
    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;  // absent and null: none
    Result<bool> flag(std::string_view key) const;
    Result<std::vector<std::string>> texts(std::string_view key) const;
    Result<std::uint64_t> unsigned_integer(std::string_view key) const;

    // A repeated key counts by its last value, as in a JavaScript object.
    const json::Node* find(std::string_view key) const;

private:
    std::string error(std::string_view key, std::string_view problem) const;
    // A required member of one kind; `problem` names the kind in the refusal.
    Result<const json::Node*> member(std::string_view key, json::Node::Kind kind, std::string_view problem) const;

    std::string command_;
    std::shared_ptr<json::Document> document_;
};

}  // namespace vanu::platform
