// A JSON document kept in document order, with repeated keys and every value's position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace vanu::json {

struct Node {
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;     // Kind::Integer (negative numbers)
    std::uint64_t unsigned_ = 0;  // Kind::Unsigned (non-negative integers)
    double number = 0;            // Kind::Float
    std::string string;
    std::vector<Node> items;  // Kind::Array
    // Kind::Object: member names and values side by side, in document order, repeats kept.
    std::vector<std::string> keys;
    std::vector<Node> values;
    std::vector<std::size_t> key_ends;  // offset just after each member's key
    std::size_t end = 0;                // offset just after the value
    bool is_number_token = false;       // used while parsing only

    // The value as a generic JSON value (objects sorted by key; a repeated key keeps the last value).
    nlohmann::json to_generic() const;
};

// A failure while reading: the message and the byte offset where it was found.
struct ReadFailure {
    std::string message;
    std::size_t offset = 0;
};

class Document {
public:
    // Parses the text; a syntax error carries the parser's own description.
    static Result<Document> parse(std::string_view text);

    const Node& root() const { return root_; }
    // "message at line L column C" for a failure inside this document.
    std::string describe(const ReadFailure& failure) const;

private:
    std::string text_;
    Node root_;
};

// Nesting deeper than this is refused: nothing we read needs it, and it bounds recursion.
inline constexpr std::size_t max_depth = 128;

}  // namespace vanu::json
