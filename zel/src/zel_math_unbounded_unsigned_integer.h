#pragma once
// Arbitrary-length unsigned integers, and the arithmetic on plain word views that works
// on caller-owned storage without allocating (fixed-size numbers use the views directly).
//
// A number of n words has the value sum(word[i] * 2^(32 * (n - 1 - i))): word 0 is the
// most significant. Leading zero words are allowed anywhere; operations skip them where
// they need the significant length. Nothing here is constant-time.

#include <cstdint>

#include "zel_array.h"

namespace zel::math {

// Significant bits of a 64-bit value: 0 for zero, 64 when the top bit is set.
int significant_bits(uint64_t value) noexcept;

class unbounded_unsigned_integer {
public:
    using word = unsigned int;
    using words_ref = array_ref<unsigned int>;
    using const_words_ref = array_const_ref<unsigned int>;
    using bytes_ref = array_ref<unsigned char>;
    using const_bytes_ref = array_const_ref<unsigned char>;

    // ---- View operations. A view passed to an arithmetic operation has at least one word.

    // -1, 0 or +1 by value; views of different lengths compare by value.
    static int8_t compare(const_words_ref a, const_words_ref b) noexcept;
    // Copies source right-aligned into destination, zero-extending at the top. False when a
    // non-zero high word of the source did not fit (the destination holds the low words).
    static bool assign(words_ref destination, const_words_ref source) noexcept;
    // Adds w at the least significant word; a carry out of word 0 is lost.
    static words_ref add_word(words_ref v, word w) noexcept;
    // Subtracts w with borrow, wrapping modulo 2^(32n).
    static words_ref subtract_word(words_ref v, word w) noexcept;
    // a -= b, aligned at the least significant word; a has at least as many words as b.
    // Wraps modulo 2^(32n).
    static words_ref subtract(words_ref a, const_words_ref b) noexcept;
    // v := (2^(32n) - v) mod 2^(32n).
    static words_ref negate(words_ref v) noexcept;
    // In-place shifts within the view; bits moved past either end are lost.
    static words_ref shift_left(words_ref v, int bits) noexcept;
    static words_ref shift_right(words_ref v, int bits) noexcept;
    // v := v / w and w := v mod w; w must not be zero.
    static words_ref divide_by_word(words_ref v, word& w) noexcept;
    // v mod w, v unchanged; w must not be zero.
    static word modulo_word(const_words_ref v, word w) noexcept;
    // The divisions that need no long division: divisor zero (both become zero), a divisor
    // of one significant word, dividend not above the divisor. Afterwards the dividend holds
    // the quotient and the divisor the remainder. False, changing nothing, when long
    // division is needed.
    static bool div_mod(words_ref dividend, words_ref divisor, int divisor_words) noexcept;
    // Long division for the case div_mod leaves: at least two significant divisor words and
    // a dividend above the divisor. The dividend view has one spare word above its
    // `dividend_words` significant words; the quotient view has dividend_words -
    // divisor_words + 1 words. The remainder replaces the divisor; the dividend is used as
    // scratch.
    static void divide(words_ref dividend, words_ref divisor, words_ref quotient, int dividend_words, int divisor_words,
                       int quotient_words) noexcept;
    // Binary gcd: the result is left in b, a ends zero. A zero operand yields the other.
    static void gcd(words_ref a, words_ref b) noexcept;
    // Leading zero words; the word count for zero.
    static int leading_zero_words(const_words_ref v) noexcept;
    // Significant bits; 0 for zero.
    static int bit_length(const_words_ref v) noexcept;
    // Index of the lowest set bit from the least significant end; -1 for zero.
    static int trailing_zero_bits(const_words_ref v) noexcept;
    // Big-endian, right-aligned. False when a dropped high byte was non-zero.
    static bool to_bytes(bytes_ref bytes, const_words_ref v) noexcept;
    // Fills the words from big-endian bytes, zeroing the remaining high words. False when a
    // dropped leading byte was non-zero.
    static bool from_bytes(words_ref v, const_bytes_ref bytes) noexcept;
    static int leading_zero_bytes(const_bytes_ref bytes) noexcept;
    static int bit_length_of_bytes(const_bytes_ref bytes) noexcept;

    // ---- Objects. Storage only grows (except through swap); every block given up is wiped.

    // One zero word, stored inline.
    unbounded_unsigned_integer() noexcept : head_(0), words_(inline_word()) {}
    // Storage of `word_count` words (inline when at most one); the words are not set.
    explicit unbounded_unsigned_integer(int word_count);
    unbounded_unsigned_integer(const unbounded_unsigned_integer& other);
    unbounded_unsigned_integer(unbounded_unsigned_integer&& other) noexcept;
    unbounded_unsigned_integer& operator=(const unbounded_unsigned_integer& other);
    unbounded_unsigned_integer& operator=(unbounded_unsigned_integer&& other) noexcept;
    // Wipes every word, then releases heap storage.
    ~unbounded_unsigned_integer();

    int word_count() const noexcept { return is_inline() ? 1 : static_cast<int>(head_); }
    words_ref words() noexcept;
    const_words_ref words() const noexcept;

    // At least n words of storage; new storage after growth holds unspecified words.
    void reserve_words(int n);
    // Storage for `bits` bits (whole words, at least one), every word zero but the least
    // significant, which becomes w.
    void assign_word(word w, int bits = 32);
    // value := view's value, in storage of at least max(minimum_bits, 32 * view words)
    // bits. The view may point into this object's own storage.
    void set(const_words_ref v, int minimum_bits = 0);
    void swap(unbounded_unsigned_integer& other) noexcept;

    void add(const_words_ref v);
    void add_small(word w);
    void multiply_word(word w);
    // this *= v; v may view this object's own storage.
    void multiply(const_words_ref v);
    void square();
    // this := this / divisor; the divisor view receives this mod divisor.
    void divide_in_place(words_ref divisor);
    // this := this mod modulus.
    void reduce(unbounded_unsigned_integer modulus);
    // Called on the modulus: x := x * y mod this; y may view x itself.
    void multiply_modulo(unbounded_unsigned_integer& x, const_words_ref y) const;
    // this := this^-1 mod modulus, or zero when gcd(this, modulus) != 1.
    void invert_modulo(const_words_ref modulus);
    // Called on the modulus: base := base^exponent mod this. An exponent of zero gives 1.
    void power_modulo(unbounded_unsigned_integer& base, const_words_ref exponent) const;
    // this := gcd(this, other); other is used as scratch and left unspecified. gcd(0, x) = x.
    void gcd_in_place(unbounded_unsigned_integer& other);
    // this := gcd(this, other), other unchanged.
    void gcd(const unbounded_unsigned_integer& other);
    // Grows the storage by `bits` bits and shifts the value left by them, so nothing is lost (1 shifted by k
    // is 2^k).
    void shift_left_growing(int bits);

    // result := a uniform random integer in [0, bound]; fill(bytes_ref) supplies random bytes.
    template <typename Fill>
    static void draw_up_to(Fill&& fill, unbounded_unsigned_integer& result, unbounded_unsigned_integer bound) {
        draw_up_to_impl(
            [](void* context, bytes_ref bytes) { (*static_cast<std::remove_reference_t<Fill>*>(context))(bytes); },
            &fill, result, static_cast<unbounded_unsigned_integer&&>(bound));
    }

private:
    using fill_function = void (*)(void* context, bytes_ref bytes);
    static void draw_up_to_impl(fill_function fill, void* context, unbounded_unsigned_integer& result,
                                unbounded_unsigned_integer bound);

    bool is_inline() const noexcept { return words_ == reinterpret_cast<const word*>(&head_); }
    word* inline_word() noexcept { return reinterpret_cast<word*>(&head_); }
    int significant_words() const noexcept;
    // Storage of at least n words keeping the value.
    void grow_keeping(int n);
    void adopt(word* storage, int n) noexcept;
    void release() noexcept;

    // The word count of heap storage, or the single inline word.
    int32_t head_;
    word* words_;
};

}  // namespace zel::math
