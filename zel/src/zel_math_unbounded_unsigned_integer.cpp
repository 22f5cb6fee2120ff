#include "zel_math_unbounded_unsigned_integer.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace zel::math {

namespace {

using word = unbounded_unsigned_integer::word;
using words_ref = unbounded_unsigned_integer::words_ref;
using const_words_ref = unbounded_unsigned_integer::const_words_ref;

inline word* wp(words_ref v) noexcept { return v.data(); }
inline const word* wp(const_words_ref v) noexcept { return v.data(); }
inline int32_t wn(words_ref v) noexcept { return v.size(); }
inline int32_t wn(const_words_ref v) noexcept { return v.size(); }
inline const_words_ref cview(const word* p, int32_t n) noexcept { return const_words_ref(p, n); }
inline words_ref view(word* p, int32_t n) noexcept { return words_ref(p, n); }

inline int32_t lzw(const word* a, int32_t n) noexcept {
    int32_t i = 0;
    while (i < n && a[i] == 0) ++i;
    return i;
}

inline int count_leading_zero_bits(word w) noexcept { return w == 0 ? 32 : __builtin_clz(w); }

inline void wipe_words(word* p, int32_t n) noexcept {
    if (n > 0) explicit_bzero(p, static_cast<size_t>(n) * sizeof(word));
}

// a -= b over the low min(na, nb) words, borrow through a's higher words; b's extra high
// words (if any) must be zero.
inline void sub_aligned(word* a, int32_t na, const word* b, int32_t nb) noexcept {
    uint64_t borrow = 0;
    int32_t i = na - 1, j = nb - 1;
    for (; i >= 0 && j >= 0; --i, --j) {
        uint64_t d = static_cast<uint64_t>(a[i]) - b[j] - borrow;
        a[i] = static_cast<word>(d);
        borrow = (d >> 32) & 1;
    }
    for (; i >= 0 && borrow; --i) {
        uint64_t d = static_cast<uint64_t>(a[i]) - borrow;
        a[i] = static_cast<word>(d);
        borrow = (d >> 32) & 1;
    }
}

// a += b aligned at the least significant word; returns the carry out of a's top word.
inline word add_aligned(word* a, int32_t na, const word* b, int32_t nb) noexcept {
    uint64_t carry = 0;
    int32_t i = na - 1, j = nb - 1;
    for (; i >= 0 && j >= 0; --i, --j) {
        uint64_t s = static_cast<uint64_t>(a[i]) + b[j] + carry;
        a[i] = static_cast<word>(s);
        carry = s >> 32;
    }
    for (; i >= 0 && carry; --i) {
        uint64_t s = static_cast<uint64_t>(a[i]) + carry;
        a[i] = static_cast<word>(s);
        carry = s >> 32;
    }
    return static_cast<word>(carry);
}

void shift_left_raw(word* v, int32_t n, int bits) noexcept {
    if (bits <= 0) return;
    if (static_cast<int64_t>(bits) >= static_cast<int64_t>(n) * 32) {
        std::memset(v, 0, static_cast<size_t>(n) * sizeof(word));
        return;
    }
    int32_t whole = bits / 32;
    int rest = bits % 32;
    if (whole > 0) {
        std::memmove(v, v + whole, static_cast<size_t>(n - whole) * sizeof(word));
        std::memset(v + n - whole, 0, static_cast<size_t>(whole) * sizeof(word));
    }
    if (rest > 0) {
        for (int32_t i = 0; i < n - 1; ++i) v[i] = (v[i] << rest) | (v[i + 1] >> (32 - rest));
        v[n - 1] <<= rest;
    }
}

void shift_right_raw(word* v, int32_t n, int bits) noexcept {
    if (bits <= 0) return;
    if (static_cast<int64_t>(bits) >= static_cast<int64_t>(n) * 32) {
        std::memset(v, 0, static_cast<size_t>(n) * sizeof(word));
        return;
    }
    int32_t whole = bits / 32;
    int rest = bits % 32;
    if (whole > 0) {
        std::memmove(v + whole, v, static_cast<size_t>(n - whole) * sizeof(word));
        std::memset(v, 0, static_cast<size_t>(whole) * sizeof(word));
    }
    if (rest > 0) {
        for (int32_t i = n - 1; i > 0; --i) v[i] = (v[i] >> rest) | (v[i - 1] << (32 - rest));
        v[0] >>= rest;
    }
}

int trailing_zero_bits_raw(const word* v, int32_t n) noexcept {
    for (int32_t i = n - 1; i >= 0; --i) {
        if (v[i] != 0) return (n - 1 - i) * 32 + __builtin_ctz(v[i]);
    }
    return -1;
}

bool is_zero(const word* v, int32_t n) noexcept { return lzw(v, n) == n; }

// A heap block of n words (n >= 2 when used as storage), zero-filled.
word* allocate_words(int32_t n) { return new word[static_cast<size_t>(n)](); }

void free_words(word* p, int32_t n) noexcept {
    wipe_words(p, n);
    delete[] p;
}

// Owns a scratch block that is wiped when it goes.
struct scratch {
    explicit scratch(int32_t n) : n(n), p(allocate_words(n)) {}
    ~scratch() { free_words(p, n); }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    int32_t n;
    word* p;
};

}  // namespace

int significant_bits(uint64_t value) noexcept { return value == 0 ? 0 : 64 - __builtin_clzll(value); }

// ---------------------------------------------------------------- view operations

int8_t unbounded_unsigned_integer::compare(const_words_ref a, const_words_ref b) noexcept {
    const word* pa = wp(a);
    const word* pb = wp(b);
    int32_t za = lzw(pa, wn(a)), zb = lzw(pb, wn(b));
    int32_t sa = wn(a) - za, sb = wn(b) - zb;
    if (sa != sb) return sa < sb ? -1 : 1;
    pa += za;
    pb += zb;
    for (int32_t i = 0; i < sa; ++i) {
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    }
    return 0;
}

bool unbounded_unsigned_integer::assign(words_ref destination, const_words_ref source) noexcept {
    word* d = wp(destination);
    const word* s = wp(source);
    int32_t nd = wn(destination), ns = wn(source);
    int32_t m = std::min(nd, ns);
    bool fits = lzw(s, ns) >= ns - m;
    std::memmove(d + nd - m, s + ns - m, static_cast<size_t>(m) * sizeof(word));
    if (nd > m) std::memset(d, 0, static_cast<size_t>(nd - m) * sizeof(word));
    return fits;
}

words_ref unbounded_unsigned_integer::add_word(words_ref v, word w) noexcept {
    add_aligned(wp(v), wn(v), &w, 1);
    return v;
}

words_ref unbounded_unsigned_integer::subtract_word(words_ref v, word w) noexcept {
    sub_aligned(wp(v), wn(v), &w, 1);
    return v;
}

words_ref unbounded_unsigned_integer::subtract(words_ref a, const_words_ref b) noexcept {
    sub_aligned(wp(a), wn(a), wp(b), wn(b));
    return a;
}

words_ref unbounded_unsigned_integer::negate(words_ref v) noexcept {
    word* p = wp(v);
    int32_t n = wn(v);
    uint64_t carry = 1;
    for (int32_t i = n - 1; i >= 0; --i) {
        uint64_t s = static_cast<uint64_t>(static_cast<word>(~p[i])) + carry;
        p[i] = static_cast<word>(s);
        carry = s >> 32;
    }
    return v;
}

words_ref unbounded_unsigned_integer::shift_left(words_ref v, int bits) noexcept {
    shift_left_raw(wp(v), wn(v), bits);
    return v;
}

words_ref unbounded_unsigned_integer::shift_right(words_ref v, int bits) noexcept {
    shift_right_raw(wp(v), wn(v), bits);
    return v;
}

words_ref unbounded_unsigned_integer::divide_by_word(words_ref v, word& w) noexcept {
    word* p = wp(v);
    uint64_t r = 0;
    for (int32_t i = 0; i < wn(v); ++i) {
        uint64_t cur = (r << 32) | p[i];
        p[i] = static_cast<word>(cur / w);
        r = cur % w;
    }
    w = static_cast<word>(r);
    return v;
}

word unbounded_unsigned_integer::modulo_word(const_words_ref v, word w) noexcept {
    const word* p = wp(v);
    uint64_t r = 0;
    for (int32_t i = 0; i < wn(v); ++i) r = ((r << 32) | p[i]) % w;
    return static_cast<word>(r);
}

bool unbounded_unsigned_integer::div_mod(words_ref dividend, words_ref divisor, int divisor_words) noexcept {
    word* u = wp(dividend);
    word* v = wp(divisor);
    int32_t nu = wn(dividend), nv = wn(divisor);
    if (divisor_words == 0) {
        std::memset(u, 0, static_cast<size_t>(nu) * sizeof(word));
        std::memset(v, 0, static_cast<size_t>(nv) * sizeof(word));
        return true;
    }
    if (divisor_words == 1) {
        word d = v[nv - 1];
        divide_by_word(dividend, d);
        v[nv - 1] = d;
        return true;
    }
    int8_t order = compare(dividend, divisor);
    if (order < 0) {
        assign(divisor, dividend);
        std::memset(u, 0, static_cast<size_t>(nu) * sizeof(word));
        return true;
    }
    if (order == 0) {
        std::memset(u, 0, static_cast<size_t>(nu) * sizeof(word));
        u[nu - 1] = 1;
        std::memset(v, 0, static_cast<size_t>(nv) * sizeof(word));
        return true;
    }
    return false;
}

void unbounded_unsigned_integer::divide(words_ref dividend, words_ref divisor, words_ref quotient, int dividend_words,
                                        int divisor_words, int quotient_words) noexcept {
    const int32_t e = dividend_words, s = divisor_words;
    // u: the spare word and the e significant dividend words; v: the significant divisor words.
    word* u = wp(dividend) + wn(dividend) - e - 1;
    word* v = wp(divisor) + wn(divisor) - s;
    word* q = wp(quotient) + wn(quotient) - quotient_words;
    const int shift = count_leading_zero_bits(v[0]);
    shift_left_raw(v, s, shift);
    u[0] = 0;
    shift_left_raw(u, e + 1, shift);

    const uint64_t base = uint64_t{1} << 32;
    for (int32_t j = 0; j <= e - s; ++j) {
        uint64_t top = (static_cast<uint64_t>(u[j]) << 32) | u[j + 1];
        uint64_t qhat = top / v[0];
        uint64_t rhat = top % v[0];
        for (int round = 0; round < 2 && rhat < base; ++round) {
            if (qhat >= base || qhat * v[1] > ((rhat << 32) | u[j + 2])) {
                --qhat;
                rhat += v[0];
            } else {
                break;
            }
        }
        // Multiply and subtract qhat * v from the window u[j .. j + s].
        uint64_t carry = 0;
        int64_t borrow = 0;
        for (int32_t i = s - 1; i >= 0; --i) {
            uint64_t p = qhat * v[i] + carry;
            carry = p >> 32;
            int64_t t = static_cast<int64_t>(u[j + 1 + i]) - static_cast<int64_t>(p & 0xFFFFFFFFu) - borrow;
            u[j + 1 + i] = static_cast<word>(t);
            borrow = t < 0 ? 1 : 0;
        }
        int64_t t = static_cast<int64_t>(u[j]) - static_cast<int64_t>(carry) - borrow;
        u[j] = static_cast<word>(t);
        if (t < 0) {
            --qhat;
            add_aligned(u + j, s + 1, v, s);
        }
        q[j] = static_cast<word>(qhat);
    }
    // The remainder sits in the low s words of the window.
    shift_right_raw(u + e + 1 - s, s, shift);
    std::memset(wp(divisor), 0, static_cast<size_t>(wn(divisor)) * sizeof(word));
    std::memcpy(wp(divisor) + wn(divisor) - s, u + e + 1 - s, static_cast<size_t>(s) * sizeof(word));
}

void unbounded_unsigned_integer::gcd(words_ref a, words_ref b) noexcept {
    word* pa = wp(a);
    word* pb = wp(b);
    int32_t na = wn(a), nb = wn(b);
    if (is_zero(pa, na)) return;
    if (is_zero(pb, nb)) {
        assign(b, a);
        std::memset(pa, 0, static_cast<size_t>(na) * sizeof(word));
        return;
    }
    int ta = trailing_zero_bits_raw(pa, na), tb = trailing_zero_bits_raw(pb, nb);
    int k = std::min(ta, tb);
    shift_right_raw(pa, na, ta);
    shift_right_raw(pb, nb, tb);
    for (;;) {
        while (compare(a, b) < 0) {
            // b - a: a's significant words fit in b's view here.
            sub_aligned(pb, nb, pa + na - std::min(na, nb), std::min(na, nb));
            shift_right_raw(pb, nb, trailing_zero_bits_raw(pb, nb));
        }
        sub_aligned(pa, na, pb + nb - std::min(na, nb), std::min(na, nb));
        if (is_zero(pa, na)) break;
        shift_right_raw(pa, na, trailing_zero_bits_raw(pa, na));
    }
    shift_left_raw(pb, nb, k);
}

int unbounded_unsigned_integer::leading_zero_words(const_words_ref v) noexcept { return lzw(wp(v), wn(v)); }

int unbounded_unsigned_integer::bit_length(const_words_ref v) noexcept {
    int32_t z = lzw(wp(v), wn(v));
    if (z == wn(v)) return 0;
    return (wn(v) - z) * 32 - count_leading_zero_bits(wp(v)[z]);
}

int unbounded_unsigned_integer::trailing_zero_bits(const_words_ref v) noexcept {
    return trailing_zero_bits_raw(wp(v), wn(v));
}

bool unbounded_unsigned_integer::to_bytes(bytes_ref bytes, const_words_ref v) noexcept {
    unsigned char* out = bytes.data();
    const int32_t nb = bytes.size();
    const word* p = wp(v);
    const int32_t nw = wn(v);
    bool fits = true;
    // Byte i from the end is byte (i % 4) of word nw - 1 - i / 4.
    const int64_t total = static_cast<int64_t>(nw) * 4;
    for (int64_t i = 0; i < std::max<int64_t>(nb, total); ++i) {
        unsigned char b = 0;
        if (i < total) b = static_cast<unsigned char>(p[nw - 1 - i / 4] >> (8 * (i % 4)));
        if (i < nb) {
            out[nb - 1 - i] = b;
        } else if (b != 0) {
            fits = false;
        }
    }
    return fits;
}

bool unbounded_unsigned_integer::from_bytes(words_ref v, const_bytes_ref bytes) noexcept {
    word* p = wp(v);
    const int32_t nw = wn(v);
    const unsigned char* in = bytes.data();
    const int32_t nb = bytes.size();
    std::memset(p, 0, static_cast<size_t>(nw) * sizeof(word));
    bool fits = true;
    const int64_t room = static_cast<int64_t>(nw) * 4;
    for (int32_t i = 0; i < nb; ++i) {
        unsigned char b = in[nb - 1 - i];
        if (i < room) {
            p[nw - 1 - i / 4] |= static_cast<word>(b) << (8 * (i % 4));
        } else if (b != 0) {
            fits = false;
        }
    }
    return fits;
}

int unbounded_unsigned_integer::leading_zero_bytes(const_bytes_ref bytes) noexcept {
    int32_t i = 0;
    while (i < bytes.size() && bytes.data()[i] == 0) ++i;
    return i;
}

int unbounded_unsigned_integer::bit_length_of_bytes(const_bytes_ref bytes) noexcept {
    int32_t z = leading_zero_bytes(bytes);
    if (z == bytes.size()) return 0;
    return (bytes.size() - z) * 8 - (__builtin_clz(bytes.data()[z]) - 24);
}

// ---------------------------------------------------------------- objects

unbounded_unsigned_integer::unbounded_unsigned_integer(int word_count) : head_(0), words_(inline_word()) {
    if (word_count > 1) adopt(new word[static_cast<size_t>(word_count)], word_count);
}

unbounded_unsigned_integer::unbounded_unsigned_integer(const unbounded_unsigned_integer& other)
    : head_(0), words_(inline_word()) {
    if (other.is_inline()) {
        head_ = other.head_;
    } else {
        word* p = new word[static_cast<size_t>(other.head_)];
        std::memcpy(p, other.words_, static_cast<size_t>(other.head_) * sizeof(word));
        adopt(p, other.head_);
    }
}

unbounded_unsigned_integer::unbounded_unsigned_integer(unbounded_unsigned_integer&& other) noexcept
    : head_(0), words_(inline_word()) {
    swap(other);
}

unbounded_unsigned_integer& unbounded_unsigned_integer::operator=(const unbounded_unsigned_integer& other) {
    if (this != &other) set(other.words());
    return *this;
}

unbounded_unsigned_integer& unbounded_unsigned_integer::operator=(unbounded_unsigned_integer&& other) noexcept {
    if (this != &other) {
        unbounded_unsigned_integer taken(static_cast<unbounded_unsigned_integer&&>(other));
        swap(taken);
    }
    return *this;
}

unbounded_unsigned_integer::~unbounded_unsigned_integer() { release(); }

void unbounded_unsigned_integer::release() noexcept {
    if (is_inline()) {
        explicit_bzero(&head_, sizeof head_);
    } else {
        free_words(words_, head_);
        head_ = 0;
        words_ = inline_word();
    }
}

void unbounded_unsigned_integer::adopt(word* storage, int n) noexcept {
    release();
    words_ = storage;
    head_ = n;
}

unbounded_unsigned_integer::words_ref unbounded_unsigned_integer::words() noexcept {
    return view(words_, word_count());
}

unbounded_unsigned_integer::const_words_ref unbounded_unsigned_integer::words() const noexcept {
    return cview(words_, word_count());
}

int unbounded_unsigned_integer::significant_words() const noexcept { return word_count() - lzw(words_, word_count()); }

void unbounded_unsigned_integer::reserve_words(int n) {
    if (n <= word_count()) return;
    word* p = allocate_words(n);
    adopt(p, n);
}

void unbounded_unsigned_integer::grow_keeping(int n) {
    const int have = word_count();
    if (n <= have) return;
    word* p = allocate_words(n);
    std::memcpy(p + n - have, words_, static_cast<size_t>(have) * sizeof(word));
    adopt(p, n);
}

void unbounded_unsigned_integer::assign_word(word w, int bits) {
    reserve_words(std::max(1, (bits + 31) / 32));
    const int n = word_count();
    std::memset(words_, 0, static_cast<size_t>(n) * sizeof(word));
    words_[n - 1] = w;
}

void unbounded_unsigned_integer::set(const_words_ref v, int minimum_bits) {
    const int need = std::max((minimum_bits + 31) / 32, static_cast<int>(wn(v)));
    if (word_count() < need) {
        // The view may point into the storage that is about to go: copy first.
        word* p = allocate_words(need);
        assign(view(p, need), v);
        adopt(p, need);
    } else {
        assign(words(), v);
    }
}

void unbounded_unsigned_integer::swap(unbounded_unsigned_integer& other) noexcept {
    const bool this_inline = is_inline(), other_inline = other.is_inline();
    std::swap(head_, other.head_);
    std::swap(words_, other.words_);
    if (this_inline) other.words_ = other.inline_word();
    if (other_inline) words_ = inline_word();
}

void unbounded_unsigned_integer::add(const_words_ref v) {
    const int vs = wn(v) - lzw(wp(v), wn(v));
    const int need = std::max(significant_words(), vs) + 1;
    if (word_count() < need) {
        const word* old_begin = words_;
        const word* old_end = words_ + word_count();
        const bool inside = wp(v) >= old_begin && wp(v) < old_end;
        const ptrdiff_t offset = wp(v) - old_begin;
        const int old_count = word_count();
        // Re-base a view into our storage onto the new block before the old one is wiped.
        word* p = allocate_words(need);
        std::memcpy(p + need - old_count, words_, static_cast<size_t>(old_count) * sizeof(word));
        if (inside) v = cview(p + need - old_count + offset, wn(v));
        adopt(p, need);
    }
    add_aligned(words_, word_count(), wp(v) + wn(v) - vs, vs);
}

void unbounded_unsigned_integer::add_small(word w) {
    grow_keeping(significant_words() + 1);
    add_aligned(words_, word_count(), &w, 1);
}

void unbounded_unsigned_integer::multiply_word(word w) {
    grow_keeping(significant_words() + 1);
    uint64_t carry = 0;
    for (int i = word_count() - 1; i >= 0; --i) {
        uint64_t p = static_cast<uint64_t>(words_[i]) * w + carry;
        words_[i] = static_cast<word>(p);
        carry = p >> 32;
    }
}

namespace {

// product (s + t words, zeroed) := a * b.
void multiply_into(word* product, const word* a, int32_t s, const word* b, int32_t t) noexcept {
    for (int32_t i = s - 1; i >= 0; --i) {
        uint64_t carry = 0;
        const uint64_t ai = a[i];
        for (int32_t j = t - 1; j >= 0; --j) {
            uint64_t cur = ai * b[j] + product[i + j + 1] + carry;
            product[i + j + 1] = static_cast<word>(cur);
            carry = cur >> 32;
        }
        product[i] = static_cast<word>(carry);
    }
}

}  // namespace

void unbounded_unsigned_integer::multiply(const_words_ref v) {
    const int s = significant_words();
    const int t = wn(v) - lzw(wp(v), wn(v));
    if (s == 0 || t == 0) {
        std::memset(words_, 0, static_cast<size_t>(word_count()) * sizeof(word));
        return;
    }
    const int n = s + t;
    word* product = allocate_words(n);
    multiply_into(product, words_ + word_count() - s, s, wp(v) + wn(v) - t, t);
    if (word_count() > n) {
        assign(words(), cview(product, n));
        free_words(product, n);
    } else {
        adopt(product, n);
    }
}

void unbounded_unsigned_integer::square() {
    const int s = significant_words();
    if (s == 0) return;
    const int n = 2 * s;
    word* product = allocate_words(n);
    const word* a = words_ + word_count() - s;
    // Cross products word[i] * word[k], i < k, once; then doubled; then the diagonal squares.
    for (int i = s - 1; i >= 0; --i) {
        uint64_t carry = 0;
        for (int k = s - 1; k > i; --k) {
            uint64_t cur = static_cast<uint64_t>(a[i]) * a[k] + product[i + k + 1] + carry;
            product[i + k + 1] = static_cast<word>(cur);
            carry = cur >> 32;
        }
        product[i + i + 1] = static_cast<word>(carry);
    }
    shift_left_raw(product, n, 1);
    uint64_t carry = 0;
    for (int i = s - 1; i >= 0; --i) {
        uint64_t sq = static_cast<uint64_t>(a[i]) * a[i];
        uint64_t lo = static_cast<uint64_t>(product[2 * i + 1]) + static_cast<word>(sq) + carry;
        product[2 * i + 1] = static_cast<word>(lo);
        uint64_t hi = static_cast<uint64_t>(product[2 * i]) + (sq >> 32) + (lo >> 32);
        product[2 * i] = static_cast<word>(hi);
        carry = hi >> 32;
    }
    if (word_count() > n) {
        assign(words(), cview(product, n));
        free_words(product, n);
    } else {
        adopt(product, n);
    }
}

void unbounded_unsigned_integer::divide_in_place(words_ref divisor) {
    const int s = wn(divisor) - lzw(wp(divisor), wn(divisor));
    if (div_mod(words(), divisor, s)) return;
    const int e = significant_words();
    const int qn = e - s + 1;
    scratch quotient(qn);
    grow_keeping(e + 1);
    divide(words(), divisor, view(quotient.p, qn), e, s, qn);
    assign(words(), cview(quotient.p, qn));
}

void unbounded_unsigned_integer::reduce(unbounded_unsigned_integer modulus) {
    divide_in_place(modulus.words());
    swap(modulus);
}

void unbounded_unsigned_integer::multiply_modulo(unbounded_unsigned_integer& x, const_words_ref y) const {
    x.multiply(y);
    x.reduce(*this);
}

void unbounded_unsigned_integer::invert_modulo(const_words_ref modulus) {
    unbounded_unsigned_integer a(*this), b, x1, x0, q, r, t;
    b.set(modulus);
    x1.assign_word(1);
    x0.assign_word(0);
    bool odd = false;
    while (b.significant_words() != 0) {
        q.set(a.words());
        r.set(b.words());
        q.divide_in_place(r.words());
        t.set(q.words());
        t.multiply(x0.words());
        x1.add(t.words());
        x1.swap(x0);
        a.swap(b);
        b.swap(r);
        odd = !odd;
    }
    if (a.significant_words() == 1 && a.words_[a.word_count() - 1] == 1) {
        if (odd) {
            unbounded_unsigned_integer m;
            m.set(modulus, 32 * std::max(wn(modulus), static_cast<int32_t>(x1.word_count())));
            subtract(m.words(), x1.words());
            set(m.words());
        } else {
            set(x1.words());
        }
    } else {
        assign_word(0, 32 * word_count());
    }
}

void unbounded_unsigned_integer::power_modulo(unbounded_unsigned_integer& base, const_words_ref exponent) const {
    unbounded_unsigned_integer result;
    result.assign_word(1);
    int pending = 0;
    const int32_t n = wn(exponent);
    const int32_t significant = n - lzw(wp(exponent), n);
    for (int32_t i = n - 1; i >= n - significant; --i) {
        const word bits = wp(exponent)[i];
        for (int bit = 0; bit < 32; ++bit) {
            if ((bits >> bit) & 1) {
                for (; pending > 0; --pending) {
                    base.square();
                    base.reduce(*this);
                }
                result.multiply(base.words());
                result.reduce(*this);
            }
            ++pending;
        }
    }
    base.swap(result);
}

void unbounded_unsigned_integer::gcd_in_place(unbounded_unsigned_integer& other) {
    // The result lands in this object's words: room for either operand.
    set(words(), 32 * std::max(word_count(), other.word_count()));
    gcd(other.words(), words());
}

void unbounded_unsigned_integer::gcd(const unbounded_unsigned_integer& other) {
    unbounded_unsigned_integer scratch_copy(other);
    gcd_in_place(scratch_copy);
}

void unbounded_unsigned_integer::shift_left_growing(int bits) {
    if (bits <= 0) return;
    set(words(), 32 * significant_words() + bits);
    shift_left_raw(words_, word_count(), bits);
}

void unbounded_unsigned_integer::draw_up_to_impl(fill_function fill, void* context, unbounded_unsigned_integer& result,
                                                 unbounded_unsigned_integer bound) {
    const int k = (bit_length(bound.words()) + 7) / 8;
    const int n = (8 * k + 63) / 32;
    result.assign_word(0, 32 * n);
    if (k == 0) return;  // bound 0: the only value is 0

    struct byte_scratch {
        explicit byte_scratch(int n) : n(n), p(new unsigned char[static_cast<size_t>(n)]()) {}
        ~byte_scratch() {
            explicit_bzero(p, static_cast<size_t>(n));
            delete[] p;
        }
        byte_scratch(const byte_scratch&) = delete;
        byte_scratch& operator=(const byte_scratch&) = delete;
        int n;
        unsigned char* p;
    } bytes(k);
    const bytes_ref draw(bytes.p, k);

    // M = 2^(8k) - 1: k bytes of 0xFF.
    unbounded_unsigned_integer all_ones(n);
    std::memset(bytes.p, 0xFF, static_cast<size_t>(k));
    from_bytes(all_ones.words(), const_bytes_ref(bytes.p, k));
    if (compare(all_ones.words(), bound.words()) == 0) {
        fill(context, draw);
        from_bytes(result.words(), const_bytes_ref(bytes.p, k));
        return;
    }

    // L = M / (N + 1); accept X / L when it does not exceed N.
    unbounded_unsigned_integer bucket(all_ones);
    unbounded_unsigned_integer divisor(bound);
    divisor.add_small(1);
    bucket.divide_in_place(divisor.words());
    unbounded_unsigned_integer x(n), l(n);
    for (;;) {
        fill(context, draw);
        from_bytes(x.words(), const_bytes_ref(bytes.p, k));
        l.set(bucket.words());
        x.divide_in_place(l.words());
        if (compare(x.words(), bound.words()) <= 0) break;
    }
    result.set(x.words());
}

}  // namespace zel::math
