#include "zel_math_unbounded_unsigned_integer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zel::math::unbounded_unsigned_integer;
using big = unbounded_unsigned_integer;
using words = std::vector<unsigned int>;

namespace {

struct division_case {
    const char *dividend, *divisor, *quotient, *remainder;
};
struct power_case {
    const char *base, *exponent, *modulus, *result;
};
struct inverse_case {
    const char *value, *modulus, *inverse;
};
struct gcd_case {
    const char *a, *b, *gcd;
};

#include "data/zel_math_unbounded_unsigned_integer_cases.inc"

big::words_ref mview(words& w) { return big::words_ref(w.data(), static_cast<int32_t>(w.size())); }
big::const_words_ref cview(const words& w) { return big::const_words_ref(w.data(), static_cast<int32_t>(w.size())); }

// Hexadecimal text (no leading zeros, "0" for zero) to words, most significant first.
words from_hex(const std::string& hex, int min_words = 1) {
    words w;
    std::string h = hex;
    while (h.size() % 8 != 0) h.insert(h.begin(), '0');
    for (size_t i = 0; i < h.size(); i += 8)
        w.push_back(static_cast<unsigned int>(std::stoul(h.substr(i, 8), nullptr, 16)));
    while (static_cast<int>(w.size()) < min_words) w.insert(w.begin(), 0u);
    return w;
}

std::string to_hex(big::const_words_ref v) {
    std::string s;
    char buf[9];
    for (int32_t i = 0; i < v.size(); ++i) {
        snprintf(buf, sizeof buf, "%08x", v[i]);
        s += buf;
    }
    size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
}

big number(const std::string& hex) {
    words w = from_hex(hex);
    big n;
    n.set(cview(w));
    return n;
}

}  // namespace

TEST(UnboundedUnsignedInteger, CompareIsByValueWhateverTheLengths) {
    struct {
        words a, b;
        int expected;
    } cases[] = {
        {{0, 0, 5}, {5}, 0}, {{5}, {0, 0, 5}, 0},  {{0, 1, 0}, {0xFFFFFFFF}, 1}, {{0xFFFFFFFF}, {1, 0}, -1},
        {{0, 0}, {0}, 0},    {{2, 1}, {2, 2}, -1}, {{3, 0}, {2, 0xFFFFFFFF}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(big::compare(cview(c.a), cview(c.b)), c.expected);
}

TEST(UnboundedUnsignedInteger, AssignIsRightAlignedAndReportsLostWords) {
    words dst(3, 7);
    EXPECT_TRUE(big::assign(mview(dst), cview(words{1, 2})));
    EXPECT_EQ(dst, (words{0, 1, 2}));
    words small(1);
    EXPECT_TRUE(big::assign(mview(small), cview(words{0, 0, 9})));
    EXPECT_EQ(small, words{9});
    EXPECT_FALSE(big::assign(mview(small), cview(words{1, 9})));
    EXPECT_EQ(small, words{9});
}

TEST(UnboundedUnsignedInteger, WordArithmeticCarriesAndWraps) {
    words a{0, 0xFFFFFFFF, 0xFFFFFFFF};
    big::add_word(mview(a), 1);
    EXPECT_EQ(a, (words{1, 0, 0}));
    words top{0xFFFFFFFF, 0xFFFFFFFF};
    big::add_word(mview(top), 2);  // the carry out of word 0 is lost
    EXPECT_EQ(top, (words{0, 1}));
    words b{1, 0, 0};
    big::subtract_word(mview(b), 1);
    EXPECT_EQ(b, (words{0, 0xFFFFFFFF, 0xFFFFFFFF}));
    words zero{0, 0};
    big::subtract_word(mview(zero), 1);
    EXPECT_EQ(zero, (words{0xFFFFFFFF, 0xFFFFFFFF}));

    words c{1, 0, 0};
    big::subtract(mview(c), cview(words{1}));  // the borrow runs through the higher words
    EXPECT_EQ(c, (words{0, 0xFFFFFFFF, 0xFFFFFFFF}));
    words d{5, 6};
    big::subtract(mview(d), cview(words{5, 7}));
    EXPECT_EQ(d, (words{0xFFFFFFFF, 0xFFFFFFFF}));

    words n{0, 1};
    big::negate(mview(n));
    EXPECT_EQ(n, (words{0xFFFFFFFF, 0xFFFFFFFF}));
    words z{0, 0};
    big::negate(mview(z));
    EXPECT_EQ(z, (words{0, 0}));
}

TEST(UnboundedUnsignedInteger, ShiftsMoveWordsThenBitsAndClearPastTheEnd) {
    words a{0, 0x80000001, 0x00000003};
    big::shift_left(mview(a), 33);
    EXPECT_EQ(a, (words{0x00000002, 0x00000006, 0}));
    big::shift_right(mview(a), 33);
    EXPECT_EQ(a, (words{0, 0x00000001, 0x00000003}));
    words b{0x12345678, 0x9ABCDEF0};
    big::shift_left(mview(b), 4);
    EXPECT_EQ(b, (words{0x23456789, 0xABCDEF00}));
    big::shift_right(mview(b), 0);
    EXPECT_EQ(b, (words{0x23456789, 0xABCDEF00}));
    for (int bits : {64, 65, 1000}) {
        words c{1, 2};
        big::shift_right(mview(c), bits);
        EXPECT_EQ(c, (words{0, 0})) << bits;
        words d{1, 2};
        big::shift_left(mview(d), bits);
        EXPECT_EQ(d, (words{0, 0})) << bits;
    }
}

TEST(UnboundedUnsignedInteger, DivisionByAWordKeepsTheRemainder) {
    words a = from_hex("123456789abcdef0123456789");
    EXPECT_EQ(big::modulo_word(cview(a), 1000000007u), 292591652u);
    EXPECT_EQ(to_hex(cview(a)), "123456789abcdef0123456789");  // unchanged
    unsigned int w = 1000000007u;
    big::divide_by_word(mview(a), w);
    EXPECT_EQ(to_hex(cview(a)), "4e2fff8a480a8f033");
    EXPECT_EQ(w, 292591652u);
}

TEST(UnboundedUnsignedInteger, DivModHandlesTheCasesWithoutLongDivision) {
    {
        words u{0, 9}, v{0, 0};
        EXPECT_TRUE(big::div_mod(mview(u), mview(v), 0));  // by zero: both zero, no error
        EXPECT_EQ(u, (words{0, 0}));
        EXPECT_EQ(v, (words{0, 0}));
    }
    {
        words u{0, 7}, v{0, 7};
        EXPECT_TRUE(big::div_mod(mview(u), mview(v), 1));
        EXPECT_EQ(u, (words{0, 1}));
        EXPECT_EQ(v, (words{0, 0}));
    }
    {
        words u{3}, v{0, 7};
        EXPECT_TRUE(big::div_mod(mview(u), mview(v), 1));
        EXPECT_EQ(u, words{0});
        EXPECT_EQ(v, (words{0, 3}));
    }
    {
        words u{1, 0}, v{1, 5};  // dividend below a two-word divisor
        EXPECT_TRUE(big::div_mod(mview(u), mview(v), 2));
        EXPECT_EQ(u, (words{0, 0}));
        EXPECT_EQ(v, (words{1, 0}));
    }
    {
        words u{0, 1, 5}, v{1, 5};
        EXPECT_TRUE(big::div_mod(mview(u), mview(v), 2));
        EXPECT_EQ(u, (words{0, 0, 1}));
        EXPECT_EQ(v, (words{0, 0}));
    }
    {
        words u{2, 0}, v{1, 5};
        EXPECT_FALSE(big::div_mod(mview(u), mview(v), 2));  // long division needed: unchanged
        EXPECT_EQ(u, (words{2, 0}));
        EXPECT_EQ(v, (words{1, 5}));
    }
}

// Quotient and remainder against Python, including a first estimate of 2^32 and the rare
// add-back step of the long division.
TEST(UnboundedUnsignedInteger, DivideInPlaceMatchesExactArithmetic) {
    for (const division_case& c : division_cases) {
        big a = number(c.dividend);
        words divisor = from_hex(c.divisor, 1);
        divisor.insert(divisor.begin(), 0u);  // room for the remainder with a leading zero word
        a.divide_in_place(mview(divisor));
        EXPECT_EQ(to_hex(a.words()), c.quotient) << c.dividend << " / " << c.divisor;
        EXPECT_EQ(to_hex(cview(divisor)), c.remainder) << c.dividend << " / " << c.divisor;
    }
}

TEST(UnboundedUnsignedInteger, LongDivisionOnViews) {
    const division_case& c = division_cases[0];  // first estimate 2^32
    words u = from_hex(c.dividend);
    u.insert(u.begin(), 0u);  // spare word
    words v = from_hex(c.divisor);
    const int e = static_cast<int>(u.size()) - 1, s = static_cast<int>(v.size());
    words q(static_cast<size_t>(e - s + 1));
    big::divide(mview(u), mview(v), mview(q), e, s, e - s + 1);
    EXPECT_EQ(to_hex(cview(q)), c.quotient);
    EXPECT_EQ(to_hex(cview(v)), c.remainder);
}

TEST(UnboundedUnsignedInteger, GcdIsLeftInTheSecondOperand) {
    for (const gcd_case& c : gcd_cases) {
        const int n = 8;
        words a = from_hex(c.a, n), b = from_hex(c.b, n);
        big::gcd(mview(a), mview(b));
        EXPECT_EQ(to_hex(cview(b)), c.gcd) << c.a << ", " << c.b;
        EXPECT_EQ(to_hex(cview(a)), "0") << c.a << ", " << c.b;
    }
}

TEST(UnboundedUnsignedInteger, GcdOfObjectsHoldsTheResultWhateverTheirSizes) {
    for (const gcd_case& c : gcd_cases) {
        // A one-word object against a longer one: the result needs room that only the other one had.
        for (bool swapped : {false, true}) {
            big a = number(swapped ? c.b : c.a), b = number(swapped ? c.a : c.b);
            const big b_before = b;
            big copy = a;
            copy.gcd(b);
            EXPECT_EQ(to_hex(copy.words()), c.gcd) << c.a << ", " << c.b;
            EXPECT_EQ(big::compare(b.words(), b_before.words()), 0);
            a.gcd_in_place(b);
            EXPECT_EQ(to_hex(a.words()), c.gcd) << c.a << ", " << c.b;
        }
    }
    big zero, x = number("123456789abcdef01");
    zero.gcd(x);
    EXPECT_EQ(to_hex(zero.words()), "123456789abcdef01");
}

TEST(UnboundedUnsignedInteger, ShiftLeftGrowingKeepsEveryBit) {
    big one;
    one.assign_word(1);
    one.shift_left_growing(100);
    EXPECT_EQ(to_hex(one.words()), "10000000000000000000000000");
    EXPECT_EQ(big::bit_length(one.words()), 101);
    big v = number("ffffffff");
    v.shift_left_growing(33);
    EXPECT_EQ(to_hex(v.words()), "1fffffffe00000000");
    v.shift_left_growing(0);
    EXPECT_EQ(to_hex(v.words()), "1fffffffe00000000");
}

TEST(UnboundedUnsignedInteger, BitAndByteMeasures) {
    EXPECT_EQ(big::bit_length(cview(words{0, 0})), 0);
    EXPECT_EQ(big::bit_length(cview(words{0, 1, 0})), 33);
    EXPECT_EQ(big::bit_length(cview(words{0x80000000, 0})), 64);
    EXPECT_EQ(big::trailing_zero_bits(cview(words{0, 0})), -1);
    EXPECT_EQ(big::trailing_zero_bits(cview(words{1, 0})), 32);
    EXPECT_EQ(big::trailing_zero_bits(cview(words{0, 8})), 3);
    EXPECT_EQ(big::leading_zero_words(cview(words{0, 0, 4})), 2);
    EXPECT_EQ(big::leading_zero_words(cview(words{0, 0})), 2);

    const unsigned char zeros[3] = {0, 0, 0};
    const unsigned char some[4] = {0, 0, 0x05, 0xFF};
    EXPECT_EQ(big::leading_zero_bytes(big::const_bytes_ref(zeros, 3)), 3);
    EXPECT_EQ(big::leading_zero_bytes(big::const_bytes_ref(some, 4)), 2);
    EXPECT_EQ(big::bit_length_of_bytes(big::const_bytes_ref(zeros, 3)), 0);
    EXPECT_EQ(big::bit_length_of_bytes(big::const_bytes_ref(some, 4)), 11);

    EXPECT_EQ(zel::math::significant_bits(0), 0);
    EXPECT_EQ(zel::math::significant_bits(1), 1);
    EXPECT_EQ(zel::math::significant_bits(0x8000000000000000ull), 64);
}

TEST(UnboundedUnsignedInteger, BytesAreBigEndianAndRightAligned) {
    const words v{1, 2};
    unsigned char five[5];
    EXPECT_TRUE(big::to_bytes(big::bytes_ref(five, 5), cview(v)));
    EXPECT_EQ(std::vector<unsigned char>(five, five + 5), (std::vector<unsigned char>{1, 0, 0, 0, 2}));
    unsigned char four[4];
    EXPECT_FALSE(big::to_bytes(big::bytes_ref(four, 4), cview(v)));
    EXPECT_EQ(std::vector<unsigned char>(four, four + 4), (std::vector<unsigned char>{0, 0, 0, 2}));
    unsigned char ten[10];
    EXPECT_TRUE(big::to_bytes(big::bytes_ref(ten, 10), cview(v)));
    EXPECT_EQ(std::vector<unsigned char>(ten, ten + 10), (std::vector<unsigned char>{0, 0, 0, 0, 0, 1, 0, 0, 0, 2}));

    const unsigned char in[5] = {1, 2, 3, 4, 5};
    words two(2, 0xAAAAAAAA);
    EXPECT_TRUE(big::from_bytes(mview(two), big::const_bytes_ref(in, 5)));
    EXPECT_EQ(two, (words{0x00000001, 0x02030405}));
    words one(1);
    EXPECT_FALSE(big::from_bytes(mview(one), big::const_bytes_ref(in, 5)));
    EXPECT_EQ(one, words{0x02030405});
    const unsigned char padded[6] = {0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_TRUE(big::from_bytes(mview(one), big::const_bytes_ref(padded, 6)));
    EXPECT_EQ(one, words{0xDEADBEEF});
}

TEST(UnboundedUnsignedInteger, ObjectsStoreOneWordInlineAndGrowOnDemand) {
    big a;
    EXPECT_EQ(a.word_count(), 1);
    a.assign_word(0xFFFFFFFF);
    a.add_small(1);
    EXPECT_EQ(to_hex(a.words()), "100000000");
    EXPECT_EQ(a.word_count(), 2);
    a.assign_word(7, 96);
    EXPECT_EQ(a.word_count(), 3);
    EXPECT_EQ(to_hex(a.words()), "7");
    a.multiply_word(0x10000000);
    a.multiply_word(0x10000000);
    EXPECT_EQ(to_hex(a.words()), "700000000000000");

    big b = number("123456789abcdef");
    big c(b);
    big d(static_cast<big&&>(b));
    EXPECT_EQ(to_hex(c.words()), "123456789abcdef");
    EXPECT_EQ(to_hex(d.words()), "123456789abcdef");
    big e = number("5");
    e.swap(d);  // inline against heap storage
    EXPECT_EQ(to_hex(e.words()), "123456789abcdef");
    EXPECT_EQ(to_hex(d.words()), "5");
    EXPECT_EQ(d.word_count(), 1);
    d = e;
    EXPECT_EQ(to_hex(d.words()), "123456789abcdef");
}

TEST(UnboundedUnsignedInteger, OperationsAcceptViewsOfTheirOwnStorage) {
    big a = number("ffffffffffffffff");
    a.add(a.words());  // grows while the view points into the old storage
    EXPECT_EQ(to_hex(a.words()), "1fffffffffffffffe");
    big b = number("fedcba9876543210");
    b.multiply(b.words());
    big c = number("fedcba9876543210");
    c.square();
    EXPECT_EQ(to_hex(b.words()), "fdbac097c8dc5accdeec6cd7a44a4100");
    EXPECT_EQ(to_hex(c.words()), "fdbac097c8dc5accdeec6cd7a44a4100");
    big d = number("1234");
    d.reserve_words(6);
    d.assign_word(0x1234, 192);
    d.set(big::const_words_ref(d.words().data() + 4, 2));  // its own low words, zero-extended
    EXPECT_EQ(to_hex(d.words()), "1234");
    EXPECT_EQ(d.word_count(), 6);
    big m = number("1000000007");
    big x = number("123456789");
    m.multiply_modulo(x, x.words());  // y views x itself
    EXPECT_EQ(to_hex(x.words()), "1debc86fc");
}

TEST(UnboundedUnsignedInteger, MultiplicationAndSquaringAgree) {
    big zero = number("0");
    big a = number("123456789abcdef0fedcba9876543210");
    a.multiply(zero.words());
    EXPECT_EQ(to_hex(a.words()), "0");
    for (const division_case& c : division_cases) {
        big q = number(c.quotient);
        q.multiply(number(c.divisor).words());
        q.add(number(c.remainder).words());
        EXPECT_EQ(to_hex(q.words()), c.dividend);
        big s = number(c.dividend), t = number(c.dividend);
        s.square();
        t.multiply(number(c.dividend).words());
        EXPECT_EQ(to_hex(s.words()), to_hex(t.words()));
    }
}

TEST(UnboundedUnsignedInteger, ModularExponentiationMatchesPython) {
    for (const power_case& c : power_cases) {
        big modulus = number(c.modulus), base = number(c.base);
        modulus.power_modulo(base, number(c.exponent).words());
        EXPECT_EQ(to_hex(base.words()), c.result) << c.base << "^" << c.exponent << " mod " << c.modulus;
    }
}

TEST(UnboundedUnsignedInteger, ModularInverseOrZero) {
    for (const inverse_case& c : inverse_cases) {
        big v = number(c.value);
        v.invert_modulo(number(c.modulus).words());
        EXPECT_EQ(to_hex(v.words()), c.inverse) << c.value << " mod " << c.modulus;
    }
    big r = number("123456789abcdef123456789");
    r.reduce(number("fffffffb"));
    EXPECT_EQ(to_hex(r.words()), "f012340a");
}

namespace {

// Random bytes from a fixed script, counted.
struct scripted_fill {
    explicit scripted_fill(std::vector<unsigned char> bytes) : script(std::move(bytes)) {}
    std::vector<unsigned char> script;
    size_t at = 0;
    int draws = 0;
    std::vector<int> sizes;
    void operator()(big::bytes_ref bytes) {
        ++draws;
        sizes.push_back(bytes.size());
        for (int32_t i = 0; i < bytes.size(); ++i) bytes[i] = script[at++ % script.size()];
    }
};

}  // namespace

TEST(UnboundedUnsignedInteger, DrawUpToIsUniformOverTheBound) {
    big result = number("77");
    scripted_fill none({0x11});
    big::draw_up_to(none, result, number("0"));
    EXPECT_EQ(to_hex(result.words()), "0");

    scripted_fill one_byte({0xC3});
    big::draw_up_to(one_byte, result, number("ff"));  // 2^8 - 1: the byte itself
    EXPECT_EQ(to_hex(result.words()), "c3");
    EXPECT_EQ(one_byte.draws, 1);

    // Bound 2^40: 6 bytes per draw, L = (2^48 - 1) / (2^40 + 1) = 255; a draw of all ones
    // gives q = 2^40 + 1 (above the bound) and is drawn again.
    scripted_fill six({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x03, 0xFD});
    big::draw_up_to(six, result, number("10000000000"));
    EXPECT_EQ(six.draws, 2);
    EXPECT_EQ(six.sizes, (std::vector<int>{6, 6}));
    EXPECT_EQ(to_hex(result.words()), "4");  // 0x3FD / 255
    EXPECT_GE(result.word_count(), (8 * 6 + 63) / 32);

    scripted_fill counter({});
    for (int i = 0; i < 251; ++i) counter.script.push_back(static_cast<unsigned char>(i * 37 + 11));
    for (int i = 0; i < 200; ++i) {
        big::draw_up_to(counter, result, number("10000000000"));
        EXPECT_LE(big::compare(result.words(), number("10000000000").words()), 0);
    }
}
