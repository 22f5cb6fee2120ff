#pragma once
// Runs a table of known digests through a hash computer in the ways callers feed it: at once, one byte at a
// time, and in pieces that split inside and across blocks; and checks that finish leaves it ready.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "zel_array.h"

namespace zel_test {

struct digest_vector {
    const char* text;    // the message, or with repeat > 0 the text repeated; null: pattern(repeat)
    int repeat;          // -1: text once
    const char* digest;  // hexadecimal
};

inline bytes message_of(const digest_vector& v) {
    if (v.repeat < 0) return from_text(v.text);
    if (v.text == nullptr) return pattern(static_cast<size_t>(v.repeat));
    bytes out;
    const size_t n = std::strlen(v.text);
    for (int i = 0; i < v.repeat; ++i) out.insert(out.end(), v.text, v.text + n);
    return out;
}

template <class Computer>
std::string digest_in_pieces(Computer& c, const bytes& m, size_t piece) {
    for (size_t i = 0; i < m.size(); i += piece) {
        const size_t n = std::min(piece, m.size() - i);
        c.put(m.data() + i, static_cast<int32_t>(n));
    }
    typename Computer::digest d;
    c.finish(d);
    return to_hex(d);
}

template <class Computer>
void check_digest_vectors(const std::vector<digest_vector>& table) {
    Computer c;
    for (const auto& v : table) {
        const bytes m = message_of(v);
        SCOPED_TRACE(std::string("message of ") + std::to_string(m.size()) + " bytes");
        EXPECT_EQ(digest_in_pieces(c, m, m.size() + 1), v.digest);
        if (m.size() > 2000) continue;  // the long message is checked whole only
        for (size_t piece : {1, 3, 55, 63, 64, 65, 127, 128, 129}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            EXPECT_EQ(digest_in_pieces(c, m, piece), v.digest);
        }
    }
}

// The second message's digest is independent of the first; finish with nothing put gives the empty digest;
// reset drops what was put.
template <class Computer>
void check_computer_lifecycle(const char* empty_digest, const char* abc_digest) {
    Computer c;
    const bytes abc = from_text("abc");
    const bytes other = pattern(300);
    typename Computer::digest d;
    c.put(other.data(), static_cast<int32_t>(other.size())).finish(d);
    c.put(abc.data(), 3).finish(d);
    EXPECT_EQ(to_hex(d), abc_digest);
    c.finish(d);
    EXPECT_EQ(to_hex(d), empty_digest);
    c.finish(d);
    EXPECT_EQ(to_hex(d), empty_digest);
    c.put(other.data(), 77);
    c.reset();
    c.finish(d);
    EXPECT_EQ(to_hex(d), empty_digest);
    // A copy carries the absorbed state.
    c.put(abc.data(), 1);
    Computer copy = c;
    copy.put(abc.data() + 1, 2).finish(d);
    EXPECT_EQ(to_hex(d), abc_digest);
}

}  // namespace zel_test

namespace zel_test {

// put of one byte, of a one-byte range and of a view of the same bytes give the same digest.
template <class Computer>
void check_single_byte_puts() {
    const bytes m = pattern(130);
    Computer by_byte, by_range, by_view;
    for (unsigned char b : m) {
        by_byte.put(b);
        by_range.put(&b, 1);
    }
    by_view.put(zel::array_const_ref<unsigned char>(m.data(), static_cast<int32_t>(m.size())));
    typename Computer::digest a, b, c;
    EXPECT_EQ(to_hex(by_byte.finish(a)), to_hex(by_range.finish(b)));
    EXPECT_EQ(to_hex(a), to_hex(by_view.finish(c)));
}

}  // namespace zel_test
