#include "zel_random_fortuna.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/crypto_test_support.h"
#include "zel_exception.h"

using namespace zel_test;
using zel::random::fortuna::accumulator;
using zel::random::fortuna::generator;
using view = zel::array_const_ref<unsigned char>;

namespace {

// A clock the test moves by hand.
int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

bytes event(int i) {
    bytes b = pattern(static_cast<size_t>(32 + i));
    return bytes(b.begin() + i, b.end());
}

// The first fill_secure of a process: one 32-byte event per pool, then a second one in pool 0.
void add_first_events(accumulator& a) {
    for (int e = 0; e < 33; ++e) {
        const bytes data = event(e);
        a.add_random_event(0, e % 32, view(data.data(), 32));
    }
}

std::string counter_hex(const generator& g) { return to_hex(g.counter(), 16); }

}  // namespace

TEST(FortunaAccumulator, FirstRequestReseedsFromPoolZeroAlone) {
    fake_now = 5000;
    auto a = std::make_unique<accumulator>(&fake_clock);
    EXPECT_FALSE(a->is_seeded());
    add_first_events(*a);
    EXPECT_EQ(a->pool0_bytes(), 68);
    EXPECT_TRUE(a->is_seeded());
    unsigned char out[40];
    a->random_data(out, 40);
    EXPECT_EQ(a->reseed_count(), 1u);
    EXPECT_EQ(a->pool0_bytes(), 0);
    EXPECT_EQ(a->last_reseed_ms(), 5000);
    // key = SHA-256(32 zero bytes || SHA-256(pool 0)), counter 1 before the first block; then 3 output blocks
    // and 2 blocks of new key (from Python's hashlib and cryptography).
    EXPECT_EQ(to_hex(out, 40), "2f6210756545f068af82e01944598a9cfd49f5e03f68163590230bc3b06229d0f2e5132fa6e1357d");
    EXPECT_EQ(to_hex(a->generator().key(), 32), "5b0076867e66ff1b70535edd9a6b6716424de80db385bcb1b0e57514a94782dd");
    EXPECT_EQ(counter_hex(a->generator()), "06000000000000000000000000000000");
}

TEST(FortunaAccumulator, ReseedsOnlyMoreThan100MillisecondsApart) {
    fake_now = 1000;
    auto a = std::make_unique<accumulator>(&fake_clock);
    add_first_events(*a);
    unsigned char out[16];
    a->random_data(out, 16);
    const bytes full = pattern(32);
    auto fill_pool0 = [&] {
        a->add_random_event(0, 0, view(full.data(), 32));
        a->add_random_event(0, 0, view(full.data(), 32));
    };
    for (int64_t gap : {50, 100}) {
        fill_pool0();
        fake_now = 1000 + gap;
        a->random_data(out, 16);
        EXPECT_EQ(a->reseed_count(), 1u) << gap;
    }
    fake_now = 1101;
    a->random_data(out, 16);
    EXPECT_EQ(a->reseed_count(), 2u);
    EXPECT_EQ(a->last_reseed_ms(), 1101);
}

TEST(FortunaAccumulator, ReseedNumberNUsesThePoolsWhosePowerOfTwoDividesIt) {
    // The pools are mirrored here; a request of 0 bytes reseeds without a key change, so the key after it
    // must be SHA-256(previous key || digests of pools 0 .. n-1) with n the pools used by that reseed.
    using sha256 = zel::hash::sha256::computer_optimized;
    fake_now = 0;
    auto a = std::make_unique<accumulator>(&fake_clock);
    auto mirror = std::make_unique<sha256[]>(32);
    const bytes data = pattern(32);
    auto add = [&](int pool) {
        a->add_random_event(7, pool, view(data.data(), 32));
        mirror[pool].put(7).put(32).put(data.data(), 32);
    };
    const int pools_used[] = {1, 2, 1, 3, 1, 2, 1, 4};  // reseeds 1 to 8
    for (int r = 0; r < 8; ++r) {
        for (int pool = 0; pool < 32; ++pool) add(pool);
        add(0);
        fake_now += 101;
        sha256 expected;
        expected.put(a->generator().key(), 32);
        for (int i = 0; i < pools_used[r]; ++i) {
            sha256::digest d;
            expected.put(mirror[i].finish(d).data(), 32);
        }
        sha256::digest expected_key;
        expected.finish(expected_key);
        a->random_data(nullptr, 0);
        ASSERT_EQ(a->reseed_count(), static_cast<uint32_t>(r + 1));
        EXPECT_EQ(to_hex(a->generator().key(), 32), to_hex(expected_key)) << "reseed " << r + 1;
    }
}

TEST(FortunaAccumulator, EventsOutsideTheLimitsAreDropped) {
    auto a = std::make_unique<accumulator>(&fake_clock);
    const bytes data = pattern(33);
    a->add_random_event(256, 0, view(data.data(), 10));
    a->add_random_event(-1, 0, view(data.data(), 10));
    a->add_random_event(0, 32, view(data.data(), 10));
    a->add_random_event(0, -1, view(data.data(), 10));
    a->add_random_event(0, 0, view(data.data(), 0));
    a->add_random_event(0, 0, view(data.data(), 33));
    EXPECT_EQ(a->pool0_bytes(), 0);
    a->add_random_event(255, 0, view(data.data(), 32));
    a->add_random_event(0, 0, view(data.data(), 1));
    EXPECT_EQ(a->pool0_bytes(), 34 + 3);
}

TEST(FortunaGenerator, UnseededGeneratorRefusesToProduce) {
    generator g;
    unsigned char out[16] = {};
    try {
        g.generate_blocks(out, 16);
        ADD_FAILURE();
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(std::string(e.message().view()), "Attempt to use unseeded Fortuna PRNG generator");
    }
    EXPECT_EQ(to_hex(out, 16), std::string(32, '0'));
}

TEST(FortunaGenerator, CounterCarriesFromTheFirstByte) {
    generator g;
    g.reseed(view());
    EXPECT_EQ(counter_hex(g), "01000000000000000000000000000000");
    std::vector<unsigned char> out(254 * 16);
    g.generate_blocks(out.data(), static_cast<int64_t>(out.size()));
    EXPECT_EQ(counter_hex(g), "ff000000000000000000000000000000");
    g.generate_blocks(out.data(), 1);  // a partial block advances the counter as well
    EXPECT_EQ(counter_hex(g), "00010000000000000000000000000000");
}

TEST(FortunaGenerator, KeyChangesAfterEveryMegabytePieceAndAtTheEnd) {
    struct request {
        int64_t size;
        int blocks;  // counter advance: output blocks plus two per key change
    };
    for (const request r :
         {request{0, 0}, request{1, 1 + 2}, request{1 << 20, 65536 + 2}, request{(1 << 20) + 1, 65536 + 2 + 1 + 2}}) {
        generator g;
        g.reseed(view());
        const std::string key_before = to_hex(g.key(), 32);
        std::vector<unsigned char> out(static_cast<size_t>(r.size) + 1, 0xEE);
        g.pseudo_random_data(out.data(), r.size);
        EXPECT_EQ(out.back(), 0xEE);
        const unsigned char* c = g.counter();
        const uint32_t advance = c[0] | c[1] << 8 | c[2] << 16 | static_cast<uint32_t>(c[3]) << 24;
        EXPECT_EQ(advance, static_cast<uint32_t>(1 + r.blocks)) << r.size;
        EXPECT_EQ(to_hex(g.key(), 32) == key_before, r.size == 0) << r.size;
    }
}

TEST(FillSecure, FillsTheWholeRangeWithFreshBytesEachTime) {
    bytes a(1000, 0), b(1000, 0);
    zel::random::fill_secure({a.data(), 1000});
    zel::random::fill_secure({b.data(), 1000});
    EXPECT_NE(a, b);
    int zeros = 0;
    for (unsigned char c : a) zeros += c == 0;
    EXPECT_LT(zeros, 20);  // about 4 expected
    zel::random::fill_secure({nullptr, 0});
}

TEST(FillSecure, AForkedChildNeverRepeatsItsParentsBytes) {
    bytes warm(16);
    zel::random::fill_secure({warm.data(), 16});  // the child inherits a seeded generator
    constexpr size_t draws = 8, draw_size = 16;
    const bytes child = draw_in_child(
        [](unsigned char* out, size_t size) {
            for (size_t i = 0; i < size; i += draw_size) zel::random::fill_secure({out + i, draw_size});
        },
        draws * draw_size);
    ASSERT_EQ(child.size(), draws * draw_size);
    for (size_t i = 0; i < draws; ++i) {
        bytes parent(draw_size);
        zel::random::fill_secure({parent.data(), draw_size});
        EXPECT_NE(parent, bytes(child.begin() + i * draw_size, child.begin() + (i + 1) * draw_size)) << i;
    }
}

TEST(FillSecure, ManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<bytes> out(8, bytes(64));
    for (size_t t = 0; t < out.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) zel::random::fill_secure({out[t].data(), 64});
        });
    }
    for (auto& t : threads) t.join();
    for (size_t t = 1; t < out.size(); ++t) EXPECT_NE(out[t], out[0]);
}

TEST(AddEntropy, ReturnsTheNextPool) {
    const bytes data = pattern(3);
    EXPECT_EQ(zel::random::add_entropy(1, 0, view(data.data(), 3)), 1);
    EXPECT_EQ(zel::random::add_entropy(2, 31, view(data.data(), 3)), 0);
    EXPECT_EQ(zel::random::add_entropy(300, 5, view(data.data(), 3)), 6);  // dropped, the cursor still moves
}
