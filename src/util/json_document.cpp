/*
 * Parses JSON into a Node tree that keeps member order, repeated keys and byte offsets, for
 * readers that must say where a value was. Document::parse copies the text and runs nlohmann's SAX
 * parser over it through CountingIterator. The iterator writes the number of bytes read into a
 * counter that Builder reads at every event to stamp each Node's end. Builder keeps a stack of
 * pointers to the open arrays and objects and places each finished value into the innermost one.
 * Failures come back as text, with a line and column from either the library or describe.
 */
#include "util/json_document.h"

#include <iterator>

namespace vanu::json {
namespace {

// An input iterator over the text that publishes how far the parser has read, so each SAX event
// can be given the position at which it happened.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    // Only the begin iterator is given the counter; the end iterator gets null, so nothing written
    // through it is ever needed.
    CountingIterator(const char* at, std::size_t* consumed, const char* begin)
        : at_(at), consumed_(consumed), begin_(begin) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        // The offset of the next unread byte: after reading "[1" the counter is 2.
        if (consumed_) *consumed_ = static_cast<std::size_t>(at_ - begin_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Compares positions only, so the begin iterator equals the end iterator once it reaches the
    // end of the text.
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_ = nullptr;
    std::size_t* consumed_ = nullptr;
    const char* begin_ = nullptr;
};

// Each callback returns true to go on or false to stop the parse. The pointers in stack_ stay
// valid because only the innermost open container's vectors grow while it is open; its own slot in
// its parent is not moved until it has closed.
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    Builder(const std::size_t* consumed, const char* text) : consumed_(consumed), text_(text) {}

    // The finished tree; stack_'s first pointer points here when the top value is an array or
    // object.
    Node root;
    // Set by parse_error or the depth check; if a parse fails with it still empty, Document::parse
    // supplies a generic message.
    std::string error;

    bool null() override { return add(Node{}); }
    bool boolean(bool value) override {
        Node n;
        n.kind = Node::Kind::Boolean;
        n.boolean = value;
        return add(std::move(n));
    }
    bool number_integer(number_integer_t value) override {
        Node n;
        n.is_number_token = true;
        n.kind = Node::Kind::Integer;
        n.integer = value;
        return add(std::move(n));
    }
    bool number_unsigned(number_unsigned_t value) override {
        Node n;
        n.is_number_token = true;
        n.kind = Node::Kind::Unsigned;
        n.unsigned_ = value;
        return add(std::move(n));
    }
    bool number_float(number_float_t value, const string_t&) override {
        Node n;
        n.is_number_token = true;
        n.kind = Node::Kind::Float;
        n.number = value;
        return add(std::move(n));
    }
    bool string(string_t& value) override {
        Node n;
        n.kind = Node::Kind::String;
        n.string = std::move(value);
        return add(std::move(n));
    }
    // Binary values only come from binary formats; returning false stops the parse if one arrives.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Node n;
        n.kind = Node::Kind::Object;
        return open(std::move(n));
    }
    // The value event follows its key, so an empty slot is added now for place to fill. key_ends
    // keeps the offset after the key so a duplicate can be reported there.
    bool key(string_t& value) override {
        Node* object = stack_.back();
        object->keys.push_back(std::move(value));
        object->values.emplace_back();
        object->key_ends.push_back(*consumed_);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        Node n;
        n.kind = Node::Kind::Array;
        return open(std::move(n));
    }
    bool end_array() override { return close(); }
    // Keeps the library's message, whose position text contains the "line " that Document::parse
    // looks for.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; keep its own position text.
        if (auto tag_end = error.find("] "); error.rfind("[json.exception", 0) == 0 && tag_end != std::string::npos)
            error.erase(0, tag_end + 2);
        return false;
    }

private:
    // Places a finished value where it belongs: the root, the next array item or the last key.
    Node* place(Node&& node) {
        // The counter at the time of the event, which is the offset just after the value.
        node.end = *consumed_;
        // The lexer has to read one character past a number to see where it ends.
        if (node.is_number_token && node.end > 0 && !is_number_char(text_[node.end - 1])) --node.end;
        node.is_number_token = false;
        if (stack_.empty()) {
            root = std::move(node);
            return &root;
        }
        Node* parent = stack_.back();
        if (parent->kind == Node::Kind::Array) {
            parent->items.push_back(std::move(node));
            return &parent->items.back();
        }
        parent->values.back() = std::move(node);
        return &parent->values.back();
    }
    bool add(Node&& node) {
        place(std::move(node));
        return true;
    }
    bool open(Node&& node) {
        // Checked before placing: 128 nested arrays are accepted, and the 129th stops the parse
        // with this message.
        if (stack_.size() >= max_depth) {
            error = "nesting deeper than " + std::to_string(max_depth) + " levels";
            return false;
        }
        // place returns the slot the node now occupies, and that address is what goes on the
        // stack.
        stack_.push_back(place(std::move(node)));
        return true;
    }
    bool close() {
        // The counter has just passed the closing bracket, so end is the offset after it.
        stack_.back()->end = *consumed_;
        stack_.pop_back();
        return true;
    }

    static bool is_number_char(char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    }

    const std::size_t* consumed_;
    const char* text_;
    std::vector<Node*> stack_;
};

}  // namespace

// Recurses once per nesting level, which Document::parse keeps within max_depth.
nlohmann::json Node::to_generic() const {
    switch (kind) {
        case Kind::Null: return nullptr;
        case Kind::Boolean: return boolean;
        case Kind::Integer: return integer;
        case Kind::Unsigned: return unsigned_;
        case Kind::Float: return number;
        case Kind::String: return string;
        case Kind::Array: {
            nlohmann::json out = nlohmann::json::array();
            for (const Node& item : items) out.push_back(item.to_generic());
            return out;
        }
        case Kind::Object: {
            nlohmann::json out = nlohmann::json::object();
            for (std::size_t i = 0; i < keys.size(); ++i) out[keys[i]] = values[i].to_generic();
            return out;
        }
    }
    return nullptr;
}

Result<Document> Document::parse(std::string_view text) {
    Document document;
    // Copied so describe can count lines in it later; the iterators below point into this copy.
    document.text_ = std::string(text);
    std::size_t consumed = 0;
    const char* begin = document.text_.data();
    const char* end = begin + document.text_.size();
    Builder builder(&consumed, begin);
    // The final true is strict mode: anything but whitespace after the top value is an error.
    bool ok =
        nlohmann::json::sax_parse(CountingIterator(begin, &consumed, begin), CountingIterator(end, nullptr, begin),
                                  &builder, nlohmann::json::input_format_t::json, true);
    if (!ok) {
        if (builder.error.empty()) builder.error = "invalid JSON";
        // Errors found by the builder itself (depth) have no position from the library.
        if (builder.error.find("line ") == std::string::npos)
            return fail(document.describe(ReadFailure{builder.error, consumed}));
        return fail(builder.error);
    }
    document.root_ = std::move(builder.root);
    return document;
}

std::string Document::describe(const ReadFailure& failure) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    // Clamped so an offset past the end describes the last position instead of reading beyond the
    // text.
    std::size_t limit = std::min(failure.offset, text_.size());
    for (std::size_t i = 0; i < limit; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return failure.message + " at line " + std::to_string(line) + " column " + std::to_string(limit - line_start);
}

}  // namespace vanu::json
