#pragma once
// A DEFLATE decoder (RFC 1951) of its own, for ZIP entries: raw deflated data is decoded block by
// block through a 32768-byte window into a byte sink, updating a CRC-32 of the output. The caller
// gives the most output it accepts, so a compression bomb ends in a failure instead of filling the
// sink. Every failure is an answer of false; nothing is thrown by the decoder itself (exceptions of
// the sink pass through).

#include <cstdint>

#include "zel_array.h"
#include "zel_hash_crc32.h"
#include "zel_stream.h"

namespace zel::inflate {

// One entry of a Huffman lookup table: op 16 a literal (value = the byte), 15 the end of a block,
// 99 an invalid code, 0-13 a length or distance base (value) with op extra bits, above 16 a link to a
// second-level table of op - 16 more bits (next).
struct table_entry {
    uint8_t op = 99;
    uint8_t bits = 0;
    uint16_t value = 0;
    const table_entry* next = nullptr;
};

// A decoding table: the first lookup of `lookup_bits` bits, then second-level tables.
struct table {
    int32_t lookup_bits = 0;  // 0: the empty table (no codes)
    array<table_entry, 0> entries;
};

// Builds the table of a set of code lengths (0 = unused symbol). Symbols below `simple` are literals
// (256 the end of block); the others take their base and extra bits from the tables. The first lookup
// is raised to the shortest length and lowered to the longest. An over-subscribed set fails; an
// incomplete one is accepted (its unused codes are invalid).
bool build_huffman_table(table& out, const uint8_t* lengths, int32_t count, int32_t simple, const uint16_t* base,
                         const uint8_t* extra, int32_t lookup_bits);

// The output side of a decoding: the window, the sink, the CRC and the output cap.
class output_window {
public:
    output_window(serializer& sink, int64_t max_output);
    ~output_window();
    output_window(const output_window&) = delete;
    output_window& operator=(const output_window&) = delete;

    // Appends one byte; false when the cap is passed or the sink refused bytes.
    bool put(uint8_t byte);
    // Copies `length` bytes from `distance` back (1 to 32768), one at a time.
    bool copy(int32_t distance, int32_t length);
    // Writes what the window holds to the sink; false when the sink takes fewer bytes.
    bool flush();

    // The CRC-32 of the bytes written to the sink so far (read once, after flush).
    uint32_t crc() { return crc_.finish(); }
    int64_t total() const noexcept { return total_; }

private:
    bool drain();

    serializer& sink_;
    int64_t max_output_;
    int64_t total_ = 0;
    int32_t position_ = 0;  // next write position in the window
    int32_t pending_ = 0;   // bytes of the window not yet written
    hash::crc32 crc_;
    array<uint8_t, 0> window_;
};

// Decodes raw DEFLATE data into the window. False on invalid data (bad block type, bad header,
// over-subscribed code lengths, invalid code, input ending early) or an output failure; the window
// is flushed to the sink on success.
bool decode(array_const_ref<unsigned char> compressed, output_window& out);

}  // namespace zel::inflate
