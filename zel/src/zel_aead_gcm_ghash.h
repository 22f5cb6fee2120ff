#pragma once
// GHASH, the universal hash of GCM (NIST SP 800-38D), on a state set up once per hash subkey H: a table of
// 32 x 16 multiples of H turns each block multiplication into 32 lookups. Additional data is absorbed first,
// then ciphertext, then finish yields the 16-byte result and leaves the state fresh for the next message
// under the same H. The state holds key-derived data: ghash_wipe zero-fills it.

#include <cstdint>

#include "zel_array.h"

namespace zel::aead::gcm {

struct ghash_state {
    uint64_t aad_bits;          // additional data absorbed, in bits
    uint64_t text_bits;         // ciphertext absorbed, in bits
    bool counting_text;         // which of the two lengths the next update adds to
    unsigned char block[16];    // the block being filled
    int32_t fill;               // bytes in block (0 to 15 between calls)
    unsigned char x[16];        // the running value X, big-endian
    uint64_t h[2];              // H as two big-endian halves
    uint64_t table[32][16][2];  // entry (g, v): H times the 4-bit pattern v at bits 4g..4g+3, {high, low}
    // With carry-less multiplication (PCLMULQDQ) present: H to H^8, byte-reversed, used instead of the table
    // with identical results.
    bool accelerated;
    alignas(16) unsigned char h_powers[8][16];
};

// Sets the state up for the hash subkey H (16 bytes): fresh lengths, block and X, and the table.
void init_hash_subkey(ghash_state& state, const unsigned char* h);

// Absorbs bytes; each full block is multiplied in.
void ghash_update(ghash_state& state, const unsigned char* data, int32_t size);
inline void ghash_update(ghash_state& state, array_const_ref<unsigned char> bytes) {
    ghash_update(state, bytes.data(), bytes.size());
}
// Ends the additional data: a partial block is zero-padded and multiplied in; later updates count as text.
void ghash_start_text(ghash_state& state);
// Pads, multiplies in the block of the two bit lengths, writes X to out and makes the state fresh (the
// table stays).
void ghash_finish(ghash_state& state, unsigned char* out);

// X = (X xor block) times H; empties the block.
void ghash_multiply(ghash_state& state);
// Multiplies `count` whole blocks at `data` into X without touching the lengths or the partial block.
void ghash_multiply_blocks(ghash_state& state, const unsigned char* data, int64_t count);

// Zero-fills one row of the table, and the whole state.
void ghash_wipe_row(ghash_state& state, int32_t row);
void ghash_wipe(ghash_state& state);

}  // namespace zel::aead::gcm
