/*
 * Builds the wording of the readers' type errors. describe_found names what was found and shows a
 * scalar with its value. invalid_type pairs that with the expected type at the offset just after
 * the value.
 */
#include "util/json_reader.h"

#include <sstream>

namespace vanu::json {

std::string describe_found(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Boolean: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
        case Node::Kind::Integer: return "integer `" + std::to_string(node.integer) + "`";
        case Node::Kind::Unsigned: return "integer `" + std::to_string(node.unsigned_) + "`";
        case Node::Kind::Float: {
            // dump writes the number as JSON text, so 1.5 shows as `1.5`.
            std::string text = nlohmann::json(node.number).dump();
            return "floating point `" + text + "`";
        }
        // dump quotes and escapes the string, so a line feed shows as \n inside the quotes.
        case Node::Kind::String: return "string " + nlohmann::json(node.string).dump();
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    return "value";
}

ReadFailure invalid_type(const Node& node, std::string_view expected) {
    return ReadFailure{"invalid type: " + describe_found(node) + ", expected " + std::string(expected), node.end};
}

}  // namespace vanu::json
