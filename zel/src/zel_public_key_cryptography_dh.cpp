#include "zel_public_key_cryptography_dh.h"

#include <string.h>

#include <cstring>
#include <utility>

#include "zel_math_fixed_unsigned_integer.h"
#include "zel_math_montgomery.h"
#include "zel_math_unbounded_unsigned_integer.h"
#include "zel_random_fortuna.h"

namespace zel::public_key_cryptography::dh {

namespace {

using big = math::unbounded_unsigned_integer;
using math::montgomery;

// RFC 3526 groups 5, 14, 15 and 16.
constexpr uint32_t prime_1536[] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xC90FDAA2, 0x2168C234, 0xC4C6628B, 0x80DC1CD1, 0x29024E08, 0x8A67CC74,
    0x020BBEA6, 0x3B139B22, 0x514A0879, 0x8E3404DD, 0xEF9519B3, 0xCD3A431B, 0x302B0A6D, 0xF25F1437,
    0x4FE1356D, 0x6D51C245, 0xE485B576, 0x625E7EC6, 0xF44C42E9, 0xA637ED6B, 0x0BFF5CB6, 0xF406B7ED,
    0xEE386BFB, 0x5A899FA5, 0xAE9F2411, 0x7C4B1FE6, 0x49286651, 0xECE45B3D, 0xC2007CB8, 0xA163BF05,
    0x98DA4836, 0x1C55D39A, 0x69163FA8, 0xFD24CF5F, 0x83655D23, 0xDCA3AD96, 0x1C62F356, 0x208552BB,
    0x9ED52907, 0x7096966D, 0x670C354E, 0x4ABC9804, 0xF1746C08, 0xCA237327, 0xFFFFFFFF, 0xFFFFFFFF,
};
constexpr uint32_t prime_2048[] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xC90FDAA2, 0x2168C234, 0xC4C6628B, 0x80DC1CD1, 0x29024E08, 0x8A67CC74,
    0x020BBEA6, 0x3B139B22, 0x514A0879, 0x8E3404DD, 0xEF9519B3, 0xCD3A431B, 0x302B0A6D, 0xF25F1437,
    0x4FE1356D, 0x6D51C245, 0xE485B576, 0x625E7EC6, 0xF44C42E9, 0xA637ED6B, 0x0BFF5CB6, 0xF406B7ED,
    0xEE386BFB, 0x5A899FA5, 0xAE9F2411, 0x7C4B1FE6, 0x49286651, 0xECE45B3D, 0xC2007CB8, 0xA163BF05,
    0x98DA4836, 0x1C55D39A, 0x69163FA8, 0xFD24CF5F, 0x83655D23, 0xDCA3AD96, 0x1C62F356, 0x208552BB,
    0x9ED52907, 0x7096966D, 0x670C354E, 0x4ABC9804, 0xF1746C08, 0xCA18217C, 0x32905E46, 0x2E36CE3B,
    0xE39E772C, 0x180E8603, 0x9B2783A2, 0xEC07A28F, 0xB5C55DF0, 0x6F4C52C9, 0xDE2BCBF6, 0x95581718,
    0x3995497C, 0xEA956AE5, 0x15D22618, 0x98FA0510, 0x15728E5A, 0x8AACAA68, 0xFFFFFFFF, 0xFFFFFFFF,
};
constexpr uint32_t prime_3072[] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xC90FDAA2, 0x2168C234, 0xC4C6628B, 0x80DC1CD1, 0x29024E08, 0x8A67CC74, 0x020BBEA6,
    0x3B139B22, 0x514A0879, 0x8E3404DD, 0xEF9519B3, 0xCD3A431B, 0x302B0A6D, 0xF25F1437, 0x4FE1356D, 0x6D51C245,
    0xE485B576, 0x625E7EC6, 0xF44C42E9, 0xA637ED6B, 0x0BFF5CB6, 0xF406B7ED, 0xEE386BFB, 0x5A899FA5, 0xAE9F2411,
    0x7C4B1FE6, 0x49286651, 0xECE45B3D, 0xC2007CB8, 0xA163BF05, 0x98DA4836, 0x1C55D39A, 0x69163FA8, 0xFD24CF5F,
    0x83655D23, 0xDCA3AD96, 0x1C62F356, 0x208552BB, 0x9ED52907, 0x7096966D, 0x670C354E, 0x4ABC9804, 0xF1746C08,
    0xCA18217C, 0x32905E46, 0x2E36CE3B, 0xE39E772C, 0x180E8603, 0x9B2783A2, 0xEC07A28F, 0xB5C55DF0, 0x6F4C52C9,
    0xDE2BCBF6, 0x95581718, 0x3995497C, 0xEA956AE5, 0x15D22618, 0x98FA0510, 0x15728E5A, 0x8AAAC42D, 0xAD33170D,
    0x04507A33, 0xA85521AB, 0xDF1CBA64, 0xECFB8504, 0x58DBEF0A, 0x8AEA7157, 0x5D060C7D, 0xB3970F85, 0xA6E1E4C7,
    0xABF5AE8C, 0xDB0933D7, 0x1E8C94E0, 0x4A25619D, 0xCEE3D226, 0x1AD2EE6B, 0xF12FFA06, 0xD98A0864, 0xD8760273,
    0x3EC86A64, 0x521F2B18, 0x177B200C, 0xBBE11757, 0x7A615D6C, 0x770988C0, 0xBAD946E2, 0x08E24FA0, 0x74E5AB31,
    0x43DB5BFC, 0xE0FD108E, 0x4B82D120, 0xA93AD2CA, 0xFFFFFFFF, 0xFFFFFFFF,
};
constexpr uint32_t prime_4096[] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xC90FDAA2, 0x2168C234, 0xC4C6628B, 0x80DC1CD1, 0x29024E08, 0x8A67CC74, 0x020BBEA6,
    0x3B139B22, 0x514A0879, 0x8E3404DD, 0xEF9519B3, 0xCD3A431B, 0x302B0A6D, 0xF25F1437, 0x4FE1356D, 0x6D51C245,
    0xE485B576, 0x625E7EC6, 0xF44C42E9, 0xA637ED6B, 0x0BFF5CB6, 0xF406B7ED, 0xEE386BFB, 0x5A899FA5, 0xAE9F2411,
    0x7C4B1FE6, 0x49286651, 0xECE45B3D, 0xC2007CB8, 0xA163BF05, 0x98DA4836, 0x1C55D39A, 0x69163FA8, 0xFD24CF5F,
    0x83655D23, 0xDCA3AD96, 0x1C62F356, 0x208552BB, 0x9ED52907, 0x7096966D, 0x670C354E, 0x4ABC9804, 0xF1746C08,
    0xCA18217C, 0x32905E46, 0x2E36CE3B, 0xE39E772C, 0x180E8603, 0x9B2783A2, 0xEC07A28F, 0xB5C55DF0, 0x6F4C52C9,
    0xDE2BCBF6, 0x95581718, 0x3995497C, 0xEA956AE5, 0x15D22618, 0x98FA0510, 0x15728E5A, 0x8AAAC42D, 0xAD33170D,
    0x04507A33, 0xA85521AB, 0xDF1CBA64, 0xECFB8504, 0x58DBEF0A, 0x8AEA7157, 0x5D060C7D, 0xB3970F85, 0xA6E1E4C7,
    0xABF5AE8C, 0xDB0933D7, 0x1E8C94E0, 0x4A25619D, 0xCEE3D226, 0x1AD2EE6B, 0xF12FFA06, 0xD98A0864, 0xD8760273,
    0x3EC86A64, 0x521F2B18, 0x177B200C, 0xBBE11757, 0x7A615D6C, 0x770988C0, 0xBAD946E2, 0x08E24FA0, 0x74E5AB31,
    0x43DB5BFC, 0xE0FD108E, 0x4B82D120, 0xA9210801, 0x1A723C12, 0xA787E6D7, 0x88719A10, 0xBDBA5B26, 0x99C32718,
    0x6AF4E23C, 0x1A946834, 0xB6150BDA, 0x2583E9CA, 0x2AD44CE8, 0xDBBBC2DB, 0x04DE8EF9, 0x2E8EFC14, 0x1FBECAA6,
    0x287C5947, 0x4E6BC05D, 0x99B2964F, 0xA090C3A2, 0x233BA186, 0x515BE7ED, 0x1F612970, 0xCEE2D7AF, 0xB81BDD76,
    0x2170481C, 0xD0069127, 0xD5B05AA9, 0x93B4EA98, 0x8D8FDDC1, 0x86FFB7DC, 0x90A6C08F, 0x4DF435C9, 0x34063199,
    0xFFFFFFFF, 0xFFFFFFFF,
};

// The Montgomery constants of a group prime, made once.
template <int B>
const montgomery& group_engine() {
    static const montgomery engine = [] {
        montgomery m;
        m.set_modulus_words(group_prime<B>(), false);
        return m;
    }();
    return engine;
}

}  // namespace

template <int B>
array_const_ref<uint32_t> group_prime() noexcept {
    if constexpr (B == 1536) return array_const_ref<uint32_t>(prime_1536, 48);
    if constexpr (B == 2048) return array_const_ref<uint32_t>(prime_2048, 64);
    if constexpr (B == 3072) return array_const_ref<uint32_t>(prime_3072, 96);
    if constexpr (B == 4096) return array_const_ref<uint32_t>(prime_4096, 128);
}

template <int B>
void reduce(array_ref<uint32_t> x, array_ref<uint32_t> m) noexcept {
    constexpr int n = B / 32;
    const int s = m.size() - big::leading_zero_words(m);
    if (big::div_mod(x, m, s)) return;
    const int t = x.size() - big::leading_zero_words(x);
    uint32_t widened[2 * n + 2];
    uint32_t quotient[2 * n + 1] = {};
    array_ref<uint32_t> dividend = x;
    if (t == x.size()) {
        // The long division needs a free word above the dividend.
        widened[0] = 0;
        std::memcpy(widened + 1, x.data(), sizeof(uint32_t) * static_cast<size_t>(x.size()));
        dividend = array_ref<uint32_t>(widened, x.size() + 1);
    }
    big::divide(dividend, m, array_ref<uint32_t>(quotient, t - s + 1), t, s, t - s + 1);
    explicit_bzero(widened, sizeof widened);
    explicit_bzero(quotient, sizeof quotient);
}

template <int B>
void power(array_const_ref<uint32_t> m, array_ref<uint32_t> base, array_const_ref<uint32_t> e) noexcept {
    constexpr int limbs = B / 64 + 1;
    montgomery local;
    const montgomery* engine = &group_engine<B>();
    // The group primes have their constants ready; any other modulus gets its own.
    if (big::compare(m, group_prime<B>()) != 0) {
        local.set_modulus_words(m, false);
        engine = &local;
    }
    montgomery::limb x[limbs], x_m[montgomery::max_limbs], y_m[montgomery::max_limbs], y[montgomery::max_limbs];
    montgomery::from_words(x, limbs, base);
    engine->to_montgomery(x_m, x, limbs);
    // Leading zero words are dropped only from an exponent longer than the buffer.
    unsigned char exponent[4 * 2 * B / 32];
    while (4 * e.size() > static_cast<int32_t>(sizeof exponent) && e[0] == 0)
        e = array_const_ref<uint32_t>(e.data() + 1, e.size() - 1);
    const int32_t exponent_bytes = 4 * e.size() <= static_cast<int32_t>(sizeof exponent) ? 4 * e.size() : 0;
    for (int32_t i = 0; i < exponent_bytes; ++i)
        exponent[i] = static_cast<unsigned char>(e[i / 4] >> (24 - 8 * (i % 4)));
    engine->secret_power(y_m, x_m, array_const_ref<unsigned char>(exponent, exponent_bytes), 0);
    engine->from_montgomery(y, y_m);
    montgomery::to_words(base, y, engine->limbs());
    explicit_bzero(x, sizeof x);
    explicit_bzero(x_m, sizeof x_m);
    explicit_bzero(y_m, sizeof y_m);
    explicit_bzero(y, sizeof y);
    explicit_bzero(exponent, sizeof exponent);
}

template <int B>
bool key_pair::generate(int32_t min_bits) {
    if (min_bits > B) return false;
    constexpr int n = B / 32;
    math::fixed_unsigned_integer<n + 1> p, q, y;
    std::memcpy(p.words + 1, group_prime<B>().data(), sizeof(uint32_t) * n);
    q = p;
    big::subtract_word(q.view(), 1);
    struct random_exponent {
        unsigned char bytes[64] = {};
        math::fixed_unsigned_integer<16> words;
        ~random_exponent() { explicit_bzero(bytes, sizeof bytes); }
    } x;
    for (;;) {
        random::fill_secure(array_ref<unsigned char>(x.bytes, 64));
        big::from_bytes(x.words.view(), array_const_ref<unsigned char>(x.bytes, 64));
        std::memset(y.words, 0, sizeof y.words);
        y.words[n] = 2;
        power<B>(p.view(), y.view(), x.words.view());
        uint32_t two_words[1] = {2};
        if (big::compare(y.view(), array_const_ref<uint32_t>(two_words, 1)) >= 0 &&
            big::compare(y.view(), q.view()) < 0)
            break;
    }
    const auto minimal = [](array_const_ref<uint32_t> words, array<unsigned char>& out) {
        out.resize((big::bit_length(words) + 7) / 8);
        big::to_bytes(out, words);
    };
    wiped_buffer new_p, new_g, new_ys;
    array<unsigned char> bytes;
    bytes.resize(B / 8);
    big::to_bytes(bytes, p.view());
    new_p.assign(bytes.view());
    const unsigned char generator = 2;
    new_g.assign(array_const_ref<unsigned char>(&generator, 1));
    minimal(y.view(), bytes);
    new_ys.assign(bytes.view());
    protected_byte_block new_x;
    minimal(x.words.view(), bytes);
    new_x.assign(bytes.view());
    std::swap(this->p, new_p);
    std::swap(g, new_g);
    std::swap(ys, new_ys);
    this->x.swap(new_x);
    return true;
}

int32_t generate_key_pair(int32_t& status, key_pair& pair, int32_t min_bits) {
    status = pair.generate<1536>(min_bits) || pair.generate<2048>(min_bits) || pair.generate<3072>(min_bits) ||
                     pair.generate<4096>(min_bits)
                 ? 0
                 : 4;
    return status;
}

#define ZEL_DH_GROUP(B)                                                                                         \
    template array_const_ref<uint32_t> group_prime<B>() noexcept;                                               \
    template void reduce<B>(array_ref<uint32_t>, array_ref<uint32_t>) noexcept;                                 \
    template void power<B>(array_const_ref<uint32_t>, array_ref<uint32_t>, array_const_ref<uint32_t>) noexcept; \
    template bool key_pair::generate<B>(int32_t);
ZEL_DH_GROUP(1536)
ZEL_DH_GROUP(2048)
ZEL_DH_GROUP(3072)
ZEL_DH_GROUP(4096)
#undef ZEL_DH_GROUP

}  // namespace zel::public_key_cryptography::dh
