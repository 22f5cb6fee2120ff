#pragma once
// The byte-level rules shared by the handshake message and hello extension codecs: big-endian integers, and
// vectors with a 1-, 2- or 3-byte length prefix and bounds on their body length. A reader never reads past
// its view; a writer leaves out a vector whose body falls outside its bounds, prefix and all.

#include <cstdint>

#include "zel_array.h"
#include "zel_bytes.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::protocol::tls::codec {

using byte_view = array_const_ref<unsigned char>;

// Consumes a view from the front. Every operation fails without consuming when the bytes are not there.
class reader {
public:
    explicit reader(byte_view view) noexcept : view_(view) {}

    int32_t remaining() const noexcept { return view_.size() - position_; }
    bool at_end() const noexcept { return position_ == view_.size(); }
    // The bytes not consumed yet.
    byte_view rest() const noexcept { return byte_view(view_.data() + position_, remaining()); }
    // The bytes consumed since `start` (a value of `position`).
    byte_view consumed_since(int32_t start) const noexcept {
        return byte_view(view_.data() + start, position_ - start);
    }
    int32_t position() const noexcept { return position_; }

    // An unsigned big-endian integer of `width` (1 to 3) bytes.
    bool integer(int32_t width, uint32_t& value) noexcept {
        if (remaining() < width) return false;
        value = bytes::load_be(view_, position_, width);
        position_ += width;
        return true;
    }
    bool u8(uint8_t& value) noexcept {
        uint32_t v = 0;
        if (!integer(1, v)) return false;
        value = static_cast<uint8_t>(v);
        return true;
    }
    bool u16(uint16_t& value) noexcept {
        uint32_t v = 0;
        if (!integer(2, v)) return false;
        value = static_cast<uint16_t>(v);
        return true;
    }
    bool bytes(int32_t count, byte_view& out) noexcept {
        if (count < 0 || remaining() < count) return false;
        out = byte_view(view_.data() + position_, count);
        position_ += count;
        return true;
    }
    // A vector ⟨width, lowest, highest⟩: fails when the prefix or the body is missing or the body length is
    // out of bounds; nothing is consumed then.
    bool vector(int32_t width, int32_t lowest, int32_t highest, byte_view& body) noexcept {
        const int32_t start = position_;
        uint32_t length = 0;
        if (!integer(width, length) || length < static_cast<uint32_t>(lowest) ||
            length > static_cast<uint32_t>(highest) || !bytes(static_cast<int32_t>(length), body)) {
            position_ = start;
            return false;
        }
        return true;
    }
    bool vector(int32_t width, int32_t lowest, int32_t highest, byte_array& body) {
        byte_view v;
        if (!vector(width, lowest, highest, v)) return false;
        body.assign(v);
        return true;
    }

private:
    byte_view view_;
    int32_t position_ = 0;
};

// Appends a placeholder prefix of `width` bytes and returns where the body starts.
inline int32_t begin_vector(byte_array& out, int32_t width) {
    bytes::append_be(out, 0, width);
    return out.size();
}

// Patches the prefix of the vector whose body started at `body_start`; when the body length is outside
// [lowest, highest] removes prefix and body instead. Returns whether the vector stays.
inline bool end_vector(byte_array& out, int32_t body_start, int32_t width, int32_t lowest, int32_t highest) {
    const int32_t length = out.size() - body_start;
    if (length < lowest || length > highest) {
        out.resize(body_start - width);
        return false;
    }
    bytes::store_be(out, body_start - width, static_cast<uint32_t>(length), width);
    return true;
}

// Appends a vector holding `body` when its length is within bounds; else nothing.
inline bool write_vector(byte_array& out, int32_t width, int32_t lowest, int32_t highest, byte_view body) {
    if (body.size() < lowest || body.size() > highest) return false;
    bytes::append_be(out, static_cast<uint32_t>(body.size()), width);
    out.append(body);
    return true;
}

// The elements of a list body, each a vector ⟨width, lowest, highest⟩, until the body is used up.
inline bool read_vector_list(byte_view list, int32_t width, int32_t lowest, int32_t highest,
                             zel::array<zel::byte_array>& out) {
    zel::array<zel::byte_array> parsed;
    reader r(list);
    while (!r.at_end()) {
        zel::byte_array element;
        if (!r.vector(width, lowest, highest, element)) return false;
        parsed.push_back(std::move(element));
    }
    out = std::move(parsed);
    return true;
}

// A list body of 2-byte values; fails on an odd length.
inline bool read_u16_values(byte_view list, zel::array<uint16_t>& out) {
    if (list.size() % 2 != 0) return false;
    zel::array<uint16_t> values;
    values.reserve(list.size() / 2);
    for (int32_t i = 0; i < list.size(); i += 2) values.push_back(static_cast<uint16_t>(bytes::load_be(list, i, 2)));
    out = std::move(values);
    return true;
}

// A list body of {hash, signature} pairs; fails on an odd length.
inline bool read_signature_pairs(byte_view list, zel::array<signature_and_hash_algorithm>& out) {
    if (list.size() % 2 != 0) return false;
    zel::array<signature_and_hash_algorithm> pairs;
    pairs.reserve(list.size() / 2);
    for (int32_t i = 0; i < list.size(); i += 2) pairs.push_back({list[i], list[i + 1]});
    out = std::move(pairs);
    return true;
}

// The pairs as a list ⟨2, 2, 65534⟩ (left out when empty).
inline void write_signature_pairs(byte_array& out, const zel::array<signature_and_hash_algorithm>& pairs) {
    const int32_t start = begin_vector(out, 2);
    for (const auto& pair : pairs) {
        out.push_back(pair.hash);
        out.push_back(pair.signature);
    }
    end_vector(out, start, 2, 2, 65534);
}

}  // namespace zel::protocol::tls::codec
