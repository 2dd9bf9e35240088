/*
 * Parses a command's JSON arguments once into a shared document and answers typed lookups on its
 * root object. parse refuses anything but an object. Every reader goes through find, and member
 * adds the presence and kind checks. Each refusal becomes the bridge's argument-error text for
 * that command and key.
 */
#include "platform/commands/command_args.h"

#include "platform/web/command_bridge.h"

namespace vanu::platform {

using Kind = json::Node::Kind;

Result<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view args_json) {
    // Empty argument text counts as an empty object, so commands without arguments still parse.
    auto document = json::Document::parse(args_json.empty() ? std::string_view("{}") : args_json);
    if (!document || document->root().kind != Kind::Object) return fail(invalid_args_text(command));
    CommandArgs args;
    args.command_ = std::string(command);
    // Held by shared_ptr so that copies of CommandArgs share one parsed document.
    args.document_ = std::make_shared<json::Document>(std::move(*document));
    return args;
}

const json::Node* CommandArgs::find(std::string_view key) const {
    const json::Node& root = document_->root();
    // Walks backward so the last of repeated keys wins: with keys a, b, a the scan meets index 2
    // first.
    for (std::size_t i = root.keys.size(); i-- > 0;)
        if (root.keys[i] == key) return &root.values[i];
    return nullptr;
}

std::string CommandArgs::error(std::string_view key, std::string_view problem) const {
    return argument_error_text(command_, key, problem);
}

Result<const json::Node*> CommandArgs::member(std::string_view key, json::Node::Kind kind,
                                              std::string_view problem) const {
    const json::Node* node = find(key);
    if (!node) return fail(error(key, "missing required key"));
    if (node->kind != kind) return fail(error(key, problem));
    return node;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    auto node = member(key, Kind::String, "expected a text");
    if (!node) return fail(node.error());
    return (*node)->string;
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    const json::Node* node = find(key);
    // Unlike text, a missing key and a null value both read as none rather than as an error; only
    // a value of another kind is refused.
    if (!node || node->kind == Kind::Null) return std::optional<std::string>();
    if (node->kind != Kind::String) return fail(error(key, "expected a text"));
    return std::optional<std::string>(node->string);
}

Result<bool> CommandArgs::flag(std::string_view key) const {
    auto node = member(key, Kind::Boolean, "expected true or false");
    if (!node) return fail(node.error());
    return (*node)->boolean;
}

Result<std::vector<std::string>> CommandArgs::texts(std::string_view key) const {
    auto node = member(key, Kind::Array, "expected a list of texts");
    if (!node) return fail(node.error());
    std::vector<std::string> out;
    for (const json::Node& item : (*node)->items) {
        if (item.kind != Kind::String) return fail(error(key, "expected a list of texts"));
        out.push_back(item.string);
    }
    return out;
}

Result<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key) const {
    // Any node kind other than Unsigned is refused with this text.
    auto node = member(key, Kind::Unsigned, "expected a whole number of 0 or more");
    if (!node) return fail(node.error());
    return (*node)->unsigned_;
}

}  // namespace vanu::platform
