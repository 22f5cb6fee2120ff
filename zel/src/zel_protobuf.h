#pragma once
// A small reader and writer of the Protocol Buffers binary wire format, without schema: the writer appends
// length-delimited fields (bytes, strings, nested messages) with varint keys and lengths; the readers take
// fields of the four non-group wire types (0 varint, 1 fixed 64-bit, 2 length-delimited, 5 fixed 32-bit),
// find one field by number or walk a repeated one. No packed or group support.
//
// Readers take a byte view over the whole message, report malformed input by their bool result only and
// never read outside the view. Values they return are views into the message. Reentrant.

#include <cstdint>

#include "zel_array.h"

namespace zel::protobuf {

using bytes_view = array_const_ref<unsigned char>;

// Receives the payloads of a repeated field; consume returns true to continue the walk.
template <typename View>
class consumer {
public:
    virtual ~consumer() = default;
    virtual bool consume(View value) = 0;
};

namespace hidden {
// A consumer made of a callable bool(View).
template <typename F, typename View = bytes_view>
class function_consumer final : public consumer<View> {
public:
    explicit function_consumer(F f) : f_(static_cast<F&&>(f)) {}
    bool consume(View value) override { return f_(value); }

private:
    F f_;
};
}  // namespace hidden

// ---- writing ---------------------------------------------------------------------------------------------

// 7 bits per byte from the least significant group up, 0x80 on every byte but the last.
void append_varint(array<unsigned char>& out, uint64_t value);
// Key (field number x 8 + 2), length as a varint, then the bytes.
void append_bytes_field(array<unsigned char>& out, uint64_t field_number, bytes_view bytes);

// ---- reading ---------------------------------------------------------------------------------------------

// Reads a varint from the front of the view and advances the view past it. Fails (view and value
// unchanged) when the bytes run out first or a set bit lies beyond bit 63; zero groups beyond it are
// accepted.
bool read_varint(uint64_t& value, bytes_view& view) noexcept;

// Reads one field from the front of the view: number (key >> 3), wire type and value. The value of a varint
// field spans the varint's bytes, of a fixed field its 8 or 4 bytes, of a length-delimited field its
// payload. Fails on a bad key, a wire type 3, 4, 6 or 7, or a value running past the view. On success rest,
// when given, is what follows the field.
bool read_field(uint64_t& field_number, int32_t& wire_type, bytes_view& value, bytes_view view,
                bytes_view* rest = nullptr) noexcept;

// The payload of the last field with the number; every such field must be length-delimited. False for an
// empty message, when no such field comes before the end or the first field that cannot be read, or when
// one of them has another wire type. value is set only on success.
bool find_bytes_field(bytes_view& value, uint64_t field_number, bytes_view message) noexcept;

// The same for an optional field: absent (or an empty or unreadable message) gives true with value
// untouched; only a field with the number and another wire type gives false.
bool find_optional_bytes_field(bytes_view& value, uint64_t field_number, bytes_view message) noexcept;

// Hands the payload of every field with the number to the consumer, in order. False when one of them is
// not length-delimited or the consumer returns false; the end of the data or a field that cannot be read
// ends the walk with true.
bool consume_repeated(consumer<bytes_view>& c, uint64_t field_number, bytes_view message);

}  // namespace zel::protobuf
