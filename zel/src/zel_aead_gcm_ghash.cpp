#include "zel_aead_gcm_ghash.h"

#include <cstring>

#include "zel_cpu_features.h"
#include "zel_crypto_endian.h"

namespace zel::aead::gcm {

#if defined(__x86_64__) || defined(__i386__)
namespace x86 {
void compute_powers(const unsigned char* h, unsigned char (*powers)[16]);
void multiply_blocks(const unsigned char (*powers)[16], unsigned char* x, const unsigned char* data, int64_t count);
}  // namespace x86
#endif

using crypto_detail::load_be64;
using crypto_detail::store_be64;

namespace {

void reset_message(ghash_state& s) {
    s.aad_bits = 0;
    s.text_bits = 0;
    s.counting_text = false;
    std::memset(s.block, 0, sizeof s.block);
    s.fill = 0;
    std::memset(s.x, 0, sizeof s.x);
}

inline void multiply_x(ghash_state& s, const unsigned char* in) {
    unsigned char x[16];
    for (int i = 0; i < 16; ++i) x[i] = s.x[i] ^ in[i];
    uint64_t hi = 0, lo = 0;
    for (int j = 0; j < 16; ++j) {
        const uint64_t* a = s.table[2 * j][x[j] >> 4];
        const uint64_t* b = s.table[2 * j + 1][x[j] & 15];
        hi ^= a[0] ^ b[0];
        lo ^= a[1] ^ b[1];
    }
    store_be64(s.x, hi);
    store_be64(s.x + 8, lo);
}

void pad_and_flush(ghash_state& s) {
    if (s.fill > 0) {
        std::memset(s.block + s.fill, 0, static_cast<size_t>(16 - s.fill));
        ghash_multiply(s);
    }
}

}  // namespace

void init_hash_subkey(ghash_state& s, const unsigned char* h) {
    reset_message(s);
    s.h[0] = load_be64(h);
    s.h[1] = load_be64(h + 8);
    uint64_t v[128][2];
    v[0][0] = s.h[0];
    v[0][1] = s.h[1];
    for (int k = 0; k < 127; ++k) {
        const uint64_t carry = v[k][1] & 1;
        v[k + 1][1] = (v[k][1] >> 1) | (v[k][0] << 63);
        v[k + 1][0] = (v[k][0] >> 1) ^ (carry ? 0xE100000000000000ULL : 0);
    }
    for (int g = 0; g < 32; ++g) {
        for (int value = 0; value < 16; ++value) {
            uint64_t hi = 0, lo = 0;
            for (int k = 0; k < 4; ++k) {
                if (value & (8 >> k)) {
                    hi ^= v[4 * g + k][0];
                    lo ^= v[4 * g + k][1];
                }
            }
            s.table[g][value][0] = hi;
            s.table[g][value][1] = lo;
        }
    }
    explicit_bzero(v, sizeof v);
    s.accelerated = false;
    std::memset(s.h_powers, 0, sizeof s.h_powers);
#if defined(__x86_64__) || defined(__i386__)
    if (cpu::has(cpu::aes_pclmul)) {
        x86::compute_powers(h, s.h_powers);
        s.accelerated = true;
    }
#endif
}

void ghash_multiply(ghash_state& s) {
    ghash_multiply_blocks(s, s.block, 1);
    s.fill = 0;
}

void ghash_multiply_blocks(ghash_state& s, const unsigned char* data, int64_t count) {
#if defined(__x86_64__) || defined(__i386__)
    if (s.accelerated) return x86::multiply_blocks(s.h_powers, s.x, data, count);
#endif
    for (int64_t i = 0; i < count; ++i) multiply_x(s, data + 16 * i);
}

void ghash_update(ghash_state& s, const unsigned char* data, int32_t size) {
    if (size <= 0) return;
    const unsigned char* p = data;
    int32_t n = size;
    if (s.fill > 0) {
        const int32_t take = n < 16 - s.fill ? n : 16 - s.fill;
        std::memcpy(s.block + s.fill, p, static_cast<size_t>(take));
        s.fill += take;
        p += take;
        n -= take;
        if (s.fill == 16) ghash_multiply(s);
    }
    const int32_t whole = n / 16;
    ghash_multiply_blocks(s, p, whole);
    p += 16 * whole;
    n -= 16 * whole;
    if (n > 0) {
        std::memcpy(s.block, p, static_cast<size_t>(n));
        s.fill = n;
    }
    (s.counting_text ? s.text_bits : s.aad_bits) += 8 * static_cast<uint64_t>(size);
}

void ghash_start_text(ghash_state& s) {
    pad_and_flush(s);
    s.counting_text = true;
}

void ghash_finish(ghash_state& s, unsigned char* out) {
    pad_and_flush(s);
    store_be64(s.block, s.aad_bits);
    store_be64(s.block + 8, s.text_bits);
    ghash_multiply(s);
    std::memcpy(out, s.x, 16);
    reset_message(s);
}

void ghash_wipe_row(ghash_state& s, int32_t row) { explicit_bzero(s.table[row], sizeof s.table[row]); }

void ghash_wipe(ghash_state& s) {
    for (int32_t row = 0; row < 32; ++row) ghash_wipe_row(s, row);
    explicit_bzero(&s, sizeof s);
}

}  // namespace zel::aead::gcm
