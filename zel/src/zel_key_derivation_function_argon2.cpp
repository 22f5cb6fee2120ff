#include "zel_key_derivation_function_argon2.h"

#include <cstring>
#include <memory>
#include <new>

#include "zel_crypto_endian.h"
#include "zel_exception.h"

namespace zel::key_derivation_function {

namespace {

using crypto_detail::load_le64;
using crypto_detail::rotr64;
using crypto_detail::store_le32;
using crypto_detail::store_le64;

constexpr int32_t block_words = 128;

struct block {
    uint64_t v[block_words];
};

inline uint64_t fblamka(uint64_t x, uint64_t y) { return x + y + 2 * (x & 0xFFFFFFFFULL) * (y & 0xFFFFFFFFULL); }

#define ZEL_GB(a, b, c, d) \
    a = fblamka(a, b);     \
    d = rotr64(d ^ a, 32); \
    c = fblamka(c, d);     \
    b = rotr64(b ^ c, 24); \
    a = fblamka(a, b);     \
    d = rotr64(d ^ a, 16); \
    c = fblamka(c, d);     \
    b = rotr64(b ^ c, 63);

#define ZEL_ROUND(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15) \
    ZEL_GB(v0, v4, v8, v12)                                                             \
    ZEL_GB(v1, v5, v9, v13)                                                             \
    ZEL_GB(v2, v6, v10, v14)                                                            \
    ZEL_GB(v3, v7, v11, v15)                                                            \
    ZEL_GB(v0, v5, v10, v15)                                                            \
    ZEL_GB(v1, v6, v11, v12)                                                            \
    ZEL_GB(v2, v7, v8, v13)                                                             \
    ZEL_GB(v3, v4, v9, v14)

#define ZEL_ROW(i)                                                                                                    \
    ZEL_ROUND(z[16 * (i)], z[16 * (i) + 1], z[16 * (i) + 2], z[16 * (i) + 3], z[16 * (i) + 4], z[16 * (i) + 5],       \
              z[16 * (i) + 6], z[16 * (i) + 7], z[16 * (i) + 8], z[16 * (i) + 9], z[16 * (i) + 10], z[16 * (i) + 11], \
              z[16 * (i) + 12], z[16 * (i) + 13], z[16 * (i) + 14], z[16 * (i) + 15])

#define ZEL_COLUMN(i)                                                                                               \
    ZEL_ROUND(z[2 * (i)], z[2 * (i) + 1], z[2 * (i) + 16], z[2 * (i) + 17], z[2 * (i) + 32], z[2 * (i) + 33],       \
              z[2 * (i) + 48], z[2 * (i) + 49], z[2 * (i) + 64], z[2 * (i) + 65], z[2 * (i) + 80], z[2 * (i) + 81], \
              z[2 * (i) + 96], z[2 * (i) + 97], z[2 * (i) + 112], z[2 * (i) + 113])

// The permutation P of RFC 9106 section 3.6 on a whole block, in place: eight row rounds, eight column rounds.
void permute(uint64_t* z) {
    ZEL_ROW(0)
    ZEL_ROW(1) ZEL_ROW(2) ZEL_ROW(3) ZEL_ROW(4) ZEL_ROW(5) ZEL_ROW(6) ZEL_ROW(7) ZEL_COLUMN(0) ZEL_COLUMN(1)
        ZEL_COLUMN(2) ZEL_COLUMN(3) ZEL_COLUMN(4) ZEL_COLUMN(5) ZEL_COLUMN(6) ZEL_COLUMN(7)
}

#undef ZEL_GB
#undef ZEL_ROUND
#undef ZEL_ROW
#undef ZEL_COLUMN

// out ^= R ^ P(R) with R = a ^ b (the version 0x13 update; with out all zero it is G(a, b)).
void mix_into(uint64_t* out, const uint64_t* a, const uint64_t* b) {
    block r, z;
    for (int32_t i = 0; i < block_words; ++i) r.v[i] = a[i] ^ b[i];
    z = r;
    permute(z.v);
    for (int32_t i = 0; i < block_words; ++i) out[i] ^= r.v[i] ^ z.v[i];
    explicit_bzero(&r, sizeof r);
    explicit_bzero(&z, sizeof z);
}

// x = P(x) ^ x, that is G(0, x).
void g_zero(uint64_t* x) {
    block z;
    std::memcpy(z.v, x, sizeof z.v);
    permute(z.v);
    for (int32_t i = 0; i < block_words; ++i) x[i] ^= z.v[i];
    explicit_bzero(&z, sizeof z);
}

struct wiped_blocks {
    block* data;
    size_t count;
    ~wiped_blocks() {
        explicit_bzero(data, count * sizeof(block));
        ::operator delete (data, std::align_val_t{64});
    }
};

}  // namespace

argon2::variable_length_hash::variable_length_hash(int32_t length)
    : hash_(length < 64 ? length : 64, nullptr, 0), length_(length) {
    restart();
}

void argon2::variable_length_hash::restart() {
    hash_.reset();
    unsigned char le[4];
    store_le32(le, static_cast<uint32_t>(length_));
    hash_.put(le, 4);
}

void argon2::variable_length_hash::finish(unsigned char* out) {
    if (length_ <= 64) {
        hash_.finish(out);
        restart();
        return;
    }
    unsigned char v[64];
    hash_.finish(v);
    std::memcpy(out, v, 32);
    int32_t written = 32;
    int32_t remaining = length_ - 32;
    zel::hash::blake2b full(64, nullptr, 0);
    while (remaining > 64) {
        full.put(v, 64).finish(v);
        std::memcpy(out + written, v, 32);
        written += 32;
        remaining -= 32;
    }
    zel::hash::blake2b last(remaining, nullptr, 0);
    last.put(v, 64).finish(out + written);
    explicit_bzero(v, sizeof v);
    restart();
}

const char* argon2::type_name() const {
    switch (type) {
        case 0:
            return "Argon2d";
        case 1:
            return "Argon2i";
        default:
            return "";
    }
}

void argon2::wipe_address_block() { explicit_bzero(address_block_, sizeof address_block_); }

void argon2::derive(unsigned char* out, int32_t out_size, const unsigned char* password, int32_t password_size,
                    const unsigned char* salt, int32_t salt_size, const unsigned char* secret, int32_t secret_size,
                    const unsigned char* associated, int32_t associated_size) {
    // Outside these limits the block memory would be too small to index; refuse before writing anything.
    throw_general_exception_if(lanes < 1 || memory_kib / 8 < lanes || passes < 1 || out_size < 1,
                               "Argon2 parameters out of range");
    const bool data_independent = type == 1;
    if (data_independent) wipe_address_block();

    const uint32_t p = static_cast<uint32_t>(lanes);
    const uint32_t q = 4 * (static_cast<uint32_t>(memory_kib) / (4 * p));  // lane length
    const uint32_t segment = q / 4;
    const uint32_t total = p * q;
    void* raw = ::operator new (size_t{total} * sizeof(block), std::align_val_t{64}, std::nothrow);
    if (raw == nullptr) throw_out_of_memory_exception();
    wiped_blocks memory{static_cast<block*>(raw), total};
    std::memset(memory.data, 0, size_t{total} * sizeof(block));
    auto at = [&](uint32_t lane, uint32_t column) -> uint64_t* { return memory.data[size_t{lane} * q + column].v; };

    // H0, followed by the two 4-byte counters of the first blocks.
    unsigned char h0[72];
    {
        zel::hash::blake2b h(64, nullptr, 0);
        unsigned char le[4];
        auto put32 = [&](uint32_t value) {
            store_le32(le, value);
            h.put(le, 4);
        };
        put32(p);
        put32(static_cast<uint32_t>(out_size));
        put32(static_cast<uint32_t>(memory_kib));
        put32(static_cast<uint32_t>(passes));
        put32(static_cast<uint32_t>(version));
        put32(static_cast<uint32_t>(type));
        put32(static_cast<uint32_t>(password_size));
        h.put(password, password_size);
        put32(static_cast<uint32_t>(salt_size));
        h.put(salt, salt_size);
        put32(static_cast<uint32_t>(secret_size));
        h.put(secret, secret_size);
        put32(static_cast<uint32_t>(associated_size));
        h.put(associated, associated_size);
        h.finish(h0);
    }

    unsigned char bytes[1024];
    {
        variable_length_hash first(1024);
        for (uint32_t lane = 0; lane < p; ++lane) {
            for (uint32_t column = 0; column < 2; ++column) {
                store_le32(h0 + 64, column);
                store_le32(h0 + 68, lane);
                first.put(h0, 72).finish(bytes);
                for (int32_t w = 0; w < block_words; ++w) at(lane, column)[w] = load_le64(bytes + 8 * w);
            }
        }
    }

    for (uint32_t r = 0; r < static_cast<uint32_t>(passes); ++r) {
        for (uint32_t s = 0; s < 4; ++s) {
            for (uint32_t l = 0; l < p; ++l) {
                const uint32_t first_index = (r == 0 && s == 0) ? 2 : 0;
                for (uint32_t index = first_index; index < segment; ++index) {
                    const uint32_t c = s * segment + index;
                    const uint64_t* previous = at(l, (c + q - 1) % q);
                    uint64_t pseudo_random;
                    if (data_independent) {
                        if (index % 128 == 0) {
                            uint64_t* a = address_block_;
                            std::memset(a, 0, sizeof address_block_);
                            a[0] = r;
                            a[1] = l;
                            a[2] = s;
                            a[3] = total;
                            a[4] = static_cast<uint64_t>(passes);
                            a[5] = static_cast<uint64_t>(type);
                            a[6] = index / 128 + 1;
                            g_zero(a);
                            g_zero(a);
                        }
                        pseudo_random = address_block_[index % 128];
                    } else {
                        pseudo_random = previous[0];
                    }
                    const uint32_t j1 = static_cast<uint32_t>(pseudo_random);
                    const uint32_t j2 = static_cast<uint32_t>(pseudo_random >> 32);
                    const uint32_t ref_lane = (r == 0 && s == 0) ? l : j2 % p;
                    const bool same_lane = ref_lane == l;
                    const uint32_t area_base = r == 0 ? s * segment : 3 * segment;
                    const uint64_t area = same_lane ? area_base + index - 1 : area_base - (index == 0 ? 1 : 0);
                    const uint64_t start = (r == 0 || s == 3) ? 0 : (s + 1) * segment;
                    const uint64_t x = (uint64_t{j1} * j1) >> 32;
                    const uint64_t y = (area * x) >> 32;
                    const uint32_t ref_column = static_cast<uint32_t>((start + area - 1 - y) % q);
                    mix_into(at(l, c), previous, at(ref_lane, ref_column));
                }
            }
        }
    }

    uint64_t* final_block = at(p - 1, q - 1);
    for (uint32_t lane = 0; lane + 1 < p; ++lane) {
        const uint64_t* last = at(lane, q - 1);
        for (int32_t w = 0; w < block_words; ++w) final_block[w] ^= last[w];
    }
    for (int32_t w = 0; w < block_words; ++w) store_le64(bytes + 8 * w, final_block[w]);
    {
        variable_length_hash tag(out_size);
        tag.put(bytes, 1024).finish(out);
    }
    explicit_bzero(bytes, sizeof bytes);
    explicit_bzero(h0, sizeof h0);
}

}  // namespace zel::key_derivation_function
