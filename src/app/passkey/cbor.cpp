/*
 * Encodes Cbor values to bytes. write_cbor_head emits each item's first byte, with the major type
 * in the top three bits and the argument in the shortest form that holds it. Cbor::write walks
 * maps recursively in insertion order and never sorts keys. Only definite-length items are
 * produced.
 */
#include "app/passkey/cbor.h"

namespace vanu::passkey {

void write_cbor_head(Bytes& out, std::uint8_t major, std::uint64_t argument) {
    // The major type takes the top three bits, so major 5, a map, gives 0xA0.
    const std::uint8_t type = static_cast<std::uint8_t>(major << 5);
    auto big_endian = [&](int bytes) {
        // Writes the low `bytes` bytes of the argument, most significant first. Each cast keeps
        // one byte.
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(argument >> shift));
    };
    // Worked cases: 23 fits in the first byte; 24 gives type|24 and then 0x18; 500 gives type|25
    // and then 0x01 0xF4.
    if (argument < 24) {
        out.push_back(static_cast<std::uint8_t>(type | argument));
    } else if (argument < 0x100) {
        out.push_back(type | 24);
        big_endian(1);
    } else if (argument < 0x10000) {
        out.push_back(type | 25);
        big_endian(2);
    } else if (argument < 0x100000000ULL) {
        out.push_back(type | 26);
        big_endian(4);
    } else {
        out.push_back(type | 27);
        big_endian(8);
    }
}

Cbor Cbor::Unsigned(std::uint64_t value) { return Cbor(UnsignedValue{value}); }
Cbor Cbor::Negative(std::int64_t value) { return Cbor(NegativeValue{value}); }
Cbor Cbor::Bytes(vanu::passkey::Bytes value) { return Cbor(BytesValue{std::move(value)}); }
Cbor Cbor::Text(std::string value) { return Cbor(TextValue{std::move(value)}); }
// Pairs sit behind a shared_ptr so the variant can hold a Pair, which is still incomplete here.
// Copies of a map Cbor share the same pairs.
Cbor Cbor::Map(Pairs pairs) { return Cbor(MapValue{std::make_shared<Pairs>(std::move(pairs))}); }

void Cbor::write(vanu::passkey::Bytes& out) const {
    if (auto* n = std::get_if<UnsignedValue>(&value_)) {
        write_cbor_head(out, 0, n->value);
    } else if (auto* neg = std::get_if<NegativeValue>(&value_)) {
        // -1 - n without overflow: for n < 0 this is the bitwise complement of n.
        write_cbor_head(out, 1, static_cast<std::uint64_t>(~neg->value));
    } else if (auto* b = std::get_if<BytesValue>(&value_)) {
        write_cbor_head(out, 2, b->value.size());
        out.insert(out.end(), b->value.begin(), b->value.end());
    } else if (auto* t = std::get_if<TextValue>(&value_)) {
        // The length is the text's byte count, not its character count.
        write_cbor_head(out, 3, t->value.size());
        out.insert(out.end(), t->value.begin(), t->value.end());
    } else if (auto* m = std::get_if<MapValue>(&value_)) {
        // A map's head counts pairs, not the key and value items.
        write_cbor_head(out, 5, m->pairs->size());
        for (const Pair& pair : *m->pairs) {
            pair.key.write(out);
            pair.value.write(out);
        }
    }
}

// Callable only on an rvalue, such as a Cbor built in place.
vanu::passkey::Bytes Cbor::to_bytes() && {
    vanu::passkey::Bytes out;
    write(out);
    return out;
}

}  // namespace vanu::passkey
