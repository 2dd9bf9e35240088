/*
 * Parses a command's JSON arguments once into a shared document and finds members in it. The
 * header's required and optional readers turn those lookups into values and build their errors
 * through error().
 */
#include "app/invoke/command_args.h"

#include "platform/command_bridge.h"

namespace vanu {

Result<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view args_json) {
    // Empty argument text counts as "{}", so a command sent without arguments still parses.
    auto document = json::Document::parse(args_json.empty() ? std::string_view("{}") : args_json);
    // Valid JSON that is not an object, such as an array or a number, is refused like unparseable
    // text.
    if (!document || document->root().kind != json::Node::Kind::Object)
        return fail(platform::invalid_args_text(command));
    CommandArgs args;
    args.command_ = std::string(command);
    args.document_ = std::make_shared<json::Document>(std::move(*document));
    return args;
}

const json::Node* CommandArgs::find(std::string_view key) const {
    const json::Node& root = document_->root();
    // A repeated key counts by its last value, as in a JavaScript object.
    for (std::size_t i = root.keys.size(); i-- > 0;)
        if (root.keys[i] == key) return &root.values[i];
    return nullptr;
}

std::string CommandArgs::error(std::string_view key, std::string_view problem) const {
    return platform::argument_error_text(command_, key, problem);
}

}  // namespace vanu
