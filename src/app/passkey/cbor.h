// The minimal CBOR encoder behind COSE keys and attestation objects: unsigned and negative
// integers, byte and text strings, and maps written in the order their pairs were added.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vanu::passkey {

using Bytes = std::vector<std::uint8_t>;

// Appends the shortest head for the major type and argument.
void write_cbor_head(Bytes& out, std::uint8_t major, std::uint64_t argument);

class Cbor {
public:
    struct Pair;
    using Pairs = std::vector<Pair>;

    static Cbor Unsigned(std::uint64_t value);
    // The negative number itself (-7 for ES256); values of 0 and above are not negative.
    static Cbor Negative(std::int64_t value);
    static Cbor Bytes(vanu::passkey::Bytes value);
    static Cbor Text(std::string value);
    static Cbor Map(Pairs pairs);

    // Appends this item's encoding.
    void write(vanu::passkey::Bytes& out) const;
    vanu::passkey::Bytes to_bytes() &&;

private:
    struct UnsignedValue {
        std::uint64_t value;
    };
    struct NegativeValue {
        std::int64_t value;
    };
    struct BytesValue {
        vanu::passkey::Bytes value;
    };
    struct TextValue {
        std::string value;
    };
    struct MapValue {
        std::shared_ptr<Pairs> pairs;
    };
    using Value = std::variant<UnsignedValue, NegativeValue, BytesValue, TextValue, MapValue>;

    explicit Cbor(Value value) : value_(std::move(value)) {}
    Value value_;
};

struct Cbor::Pair {
    Cbor key;
    Cbor value;
};

}  // namespace vanu::passkey
