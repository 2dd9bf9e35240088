// Declared JSON record readers: exact keys, skipped unknown keys, refused repeats, required members
// and defaults, object and array forms. Used for the configuration, command arguments and
// passkey messages.
//
// A record type declares itself by specialising `vanu::json::Record<T>`:
//
//     template <> struct vanu::json::Record<Point> {
//         static constexpr std::string_view name = "Point";
//         static const Fields<Point>& fields() {
//             static const Fields<Point> f{required("x", &Point::x), with_default("y", &Point::y, 0.0)};
//             return f;
//         }
//     };
//
// and is then read with `read_record<Point>(text)`.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_document.h"
#include "util/result.h"

namespace vanu::json {

// Has no definition; only specialisations exist, so a type without one cannot be read as a record.
template <class T>
struct Record;  // specialised by each record type

template <class T, class = void>
struct is_record : std::false_type {};
// A type counts as a record when Record<T> has a name member. Any other type picks the false case
// instead of failing to compile.
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::name)>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// How a value was found, in the reader's error texts ("integer `5`", "string \"x\"", "map").
std::string describe_found(const Node& node);

ReadFailure invalid_type(const Node& node, std::string_view expected);

// Declared here so that the field builders and read_record_node below can call it before its
// definition.
template <class T>
std::optional<ReadFailure> read_value(const Node& node, T& out);

// One member of a record: its key in the object form, its position in fields() for the array form,
// the reader that stores into T, and how it is filled when absent.
template <class T>
struct Field {
    std::string_view key;
    std::function<std::optional<ReadFailure>(const Node&, T&)> read;
    std::function<void(T&)> fill_default;  // empty: the member is required
    bool default_in_array_form = true;     // false: an array that stops before it fails
};

template <class T>
using Fields = std::vector<Field<T>>;

template <class T, class M>
Field<T> required(std::string_view key, M T::*member) {
    return Field<T>{key, [member](const Node& n, T& out) { return read_value(n, out.*member); }, {}, true};
}

template <class T, class M, class D>
Field<T> with_default(std::string_view key, M T::*member, D default_value) {
    // The default is converted to the member type once, here. with_default("y", &Point::y, 0)
    // stores 0.0 into a double y each time y is absent.
    return Field<T>{key, [member](const Node& n, T& out) { return read_value(n, out.*member); },
                    [member, value = M(default_value)](T& out) { out.*member = value; }, true};
}

// An optional member that may be absent or null in an object; in the array form it must be there.
template <class T, class M>
Field<T> optional_member(std::string_view key, std::optional<M> T::*member) {
    // Its default empties the member, but default_in_array_form false makes a short array fail
    // instead.
    return Field<T>{key, [member](const Node& n, T& out) { return read_value(n, out.*member); },
                    [member](T& out) { out.*member = std::nullopt; }, false};
}

template <class T>
std::optional<ReadFailure> read_record_node(const Node& node, T& out) {
    const Fields<T>& fields = Record<T>::fields();
    const std::string expected = "struct " + std::string(Record<T>::name);
    if (node.kind == Node::Kind::Object) {
        std::vector<bool> seen(fields.size(), false);
        for (std::size_t m = 0; m < node.keys.size(); ++m) {
            const std::string& key = node.keys[m];
            const Node& value = node.values[m];
            for (std::size_t f = 0; f < fields.size(); ++f) {
                // A key that matches no field is skipped without error. The duplicate check covers
                // declared keys only, so a repeated unknown key passes as well.
                if (fields[f].key != key) continue;
                if (seen[f]) return ReadFailure{"duplicate field `" + key + "`", node.key_ends[m]};
                seen[f] = true;
                // Fields are written into out as they are read, so after a failure out may be
                // partly filled.
                if (auto failure = fields[f].read(value, out)) return failure;
                break;
            }
        }
        // Every required field is checked before any default is applied, and the error points at
        // the end of the object.
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (seen[f] || fields[f].fill_default) continue;
            return ReadFailure{"missing field `" + std::string(fields[f].key) + "`", node.end};
        }
        for (std::size_t f = 0; f < fields.size(); ++f)
            if (!seen[f]) fields[f].fill_default(out);
        return std::nullopt;
    }
    if (node.kind == Node::Kind::Array) {
        const std::size_t count = node.items.size();
        // Reported at the end of the first extra item: for Point's two fields, [1,2,3] fails just
        // after the 3.
        if (count > fields.size()) return ReadFailure{"trailing characters", node.items[fields.size()].end};
        for (std::size_t f = 0; f < count; ++f)
            if (auto failure = fields[f].read(node.items[f], out)) return failure;
        // [1] for Point gives y its default 0.0. If y were required, this would fail as "invalid
        // length 1, expected struct Point with 2 elements".
        for (std::size_t f = count; f < fields.size(); ++f) {
            if (fields[f].fill_default && fields[f].default_in_array_form) {
                fields[f].fill_default(out);
                continue;
            }
            return ReadFailure{"invalid length " + std::to_string(count) + ", expected " + expected + " with " +
                                   std::to_string(fields.size()) + " elements",
                               node.end};
        }
        return std::nullopt;
    }
    // Anything other than an object or an array fails here; the string "x" gives: invalid type:
    // string "x", expected struct Point.
    return invalid_type(node, expected);
}

template <class T>
constexpr std::string_view integer_name() {
    // Names the fixed-width types; any other integral type falls through to "i64".
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else
        return "i64";
}

// Chooses a branch by the target type at compile time. Each branch checks the node's kind and then
// either writes out or returns the failure.
template <class T>
std::optional<ReadFailure> read_value(const Node& node, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (node.kind != Node::Kind::Boolean) return invalid_type(node, "a boolean");
        out = node.boolean;
    } else if constexpr (std::is_floating_point_v<T>) {
        switch (node.kind) {
            case Node::Kind::Float: out = static_cast<T>(node.number); break;
            // Integers are accepted for a float target and converted as they are, so a large
            // 64-bit value may be rounded.
            case Node::Kind::Integer: out = static_cast<T>(node.integer); break;
            case Node::Kind::Unsigned: out = static_cast<T>(node.unsigned_); break;
            default: return invalid_type(node, sizeof(T) == 4 ? "f32" : "f64");
        }
    } else if constexpr (std::is_integral_v<T>) {
        constexpr std::string_view name = integer_name<T>();
        // The parser gives non-negative integers the Unsigned kind and negative ones Integer, so
        // each branch checks one bound only; 300 into u8 fails against 255.
        if (node.kind == Node::Kind::Unsigned) {
            if (node.unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return ReadFailure{
                    "invalid value: integer `" + std::to_string(node.unsigned_) + "`, expected " + std::string(name),
                    node.end};
            out = static_cast<T>(node.unsigned_);
        } else if (node.kind == Node::Kind::Integer) {
            // A negative value never fits an unsigned target: -1 into u8 gives "invalid value:
            // integer `-1`, expected u8".
            if (std::is_unsigned_v<T> || node.integer < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                return ReadFailure{
                    "invalid value: integer `" + std::to_string(node.integer) + "`, expected " + std::string(name),
                    node.end};
            out = static_cast<T>(node.integer);
        } else {
            return invalid_type(node, name);
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (node.kind != Node::Kind::String) return invalid_type(node, "a string");
        out = node.string;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        // Any kind is accepted and converted whole; for a repeated key the last value wins.
        out = node.to_generic();
    } else if constexpr (is_optional<T>::value) {
        // null reads as empty; any other value must read as the inner type.
        if (node.kind == Node::Kind::Null) {
            out = std::nullopt;
        } else {
            typename T::value_type inner{};
            if (auto failure = read_value(node, inner)) return failure;
            out = std::move(inner);
        }
    } else if constexpr (is_vector<T>::value) {
        if (node.kind != Node::Kind::Array) return invalid_type(node, "a sequence");
        // Cleared first so the result holds exactly the array's items; if an item fails, it holds
        // the items before it.
        out.clear();
        out.reserve(node.items.size());
        for (const Node& item : node.items) {
            typename T::value_type element{};
            if (auto failure = read_value(item, element)) return failure;
            out.push_back(std::move(element));
        }
    } else if constexpr (is_record<T>::value) {
        return read_record_node(node, out);
    } else {
        // The condition depends on T, so it fires only when a type with no reader is used.
        static_assert(sizeof(T) == 0, "no JSON reader for this type");
    }
    return std::nullopt;
}

// Reads a whole document as T; the error text carries the line and column.
template <class T>
Result<T> read_document(std::string_view text) {
    auto document = Document::parse(text);
    if (!document) return fail(document.error());
    // Default-constructed first, so T must be default constructible.
    T out{};
    // The failure's offset is turned into a line and column in this document's text.
    if (auto failure = read_value(document->root(), out)) return fail(document->describe(*failure));
    return out;
}

}  // namespace vanu::json
