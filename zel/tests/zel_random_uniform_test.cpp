#include "zel_random_uniform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "support/crypto_test_support.h"
#include "zel_exception.h"
#include "zel_per_thread_registry.h"

using zel::random::uniform::generator;

TEST(UniformGenerator, SeedingLeavesTheIndicesAfterTheWarmUp) {
    generator g(1);
    // Seeding sets j = 23, k = 54, then 1024 steps move both down (mod 55) by 1024.
    EXPECT_EQ(g.long_index(), 20);
    EXPECT_EQ(g.short_index(), 44);
}

TEST(UniformGenerator, FollowsTheLaggedFibonacciRecurrence) {
    generator g(123456789);
    std::vector<uint32_t> x;
    generator probe = g;
    // The next 55 values replace the table; after that x(n) = x(n - 55) + x(n - 24).
    for (int i = 0; i < 200; ++i) x.push_back(probe.next());
    for (size_t n = 55; n < x.size(); ++n) EXPECT_EQ(x[n], x[n - 55] + x[n - 24]) << n;
    generator same(123456789);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(same.next(), x[static_cast<size_t>(i)]);
}

TEST(UniformGenerator, KnownSequencesAfterSeeding) {
    // From a separate Python implementation of the seeding (multiply-with-carry fill, 1024 warm-up steps).
    generator one(1), other(0xDEADBEEF);
    for (uint32_t v : {2360493898u, 1868598116u, 2045868622u, 3068766788u, 3931159492u}) EXPECT_EQ(one.next(), v);
    for (uint32_t v : {2287124187u, 4152095432u, 4017951094u, 2618026727u, 780357203u}) EXPECT_EQ(other.next(), v);
}

TEST(UniformGenerator, ZeroSeedIsRefused) { EXPECT_THROW(generator(0), zel::general_exception); }

TEST(UniformGenerator, BoundedValues) {
    generator g(42);
    generator copy = g;
    EXPECT_EQ(g.up_to(0xFFFFFFFFu), copy.next());
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(g.up_to(0), 0u);
    // Maximum 1: two buckets of 2147483647 values.
    copy = g;
    for (int i = 0; i < 1000; ++i) {
        uint32_t q;
        do {
            q = copy.next() / 2147483647u;
        } while (q >= 2);
        ASSERT_EQ(g.up_to(1), q);
    }
    unsigned counts[6] = {};
    for (int i = 0; i < 60000; ++i) {
        const uint32_t v = g.up_to(5);
        ASSERT_LE(v, 5u);
        ++counts[v];
    }
    for (unsigned c : counts) EXPECT_NEAR(c, 10000, 500);
}

TEST(UniformGenerator, FillBytesRedrawsTheTop256Values) {
    // Find the first value at or above 4294967040 in the sequence of seed 7, then fill that many bytes: the
    // value is skipped, so byte i comes from the i-th value below it.
    generator probe(7);
    std::vector<uint32_t> values;
    while (values.empty() || values.back() < 4294967040u) values.push_back(probe.next());
    ASSERT_GT(values.size(), 1u);
    generator g(7);
    std::vector<unsigned char> bytes(values.size());  // one more byte than values below the limit
    g.fill_bytes({bytes.data(), static_cast<int32_t>(bytes.size())});
    for (size_t i = 0; i + 1 < values.size(); ++i) ASSERT_EQ(bytes[i], values[i] / 16777215u) << i;
    EXPECT_EQ(bytes.back(), probe.next() / 16777215u);
}

TEST(UniformGenerator, FillFromAlphabet) {
    generator g(99);
    char text[2000];
    g.fill_from_alphabet({text, 2000}, "abc");
    int seen[3] = {};
    for (char c : text) {
        ASSERT_TRUE(c >= 'a' && c <= 'c');
        ++seen[c - 'a'];
    }
    for (int s : seen) EXPECT_GT(s, 500);
}

TEST(UniformGenerator, RegistryName) {
    EXPECT_EQ(std::string_view(generator::registry_name()), "zel::random::uniform::generator");
    EXPECT_EQ(generator::registry_name().size(), 31);
}

TEST(UniformGenerator, SeededFromTheSecureSourceDiffersEachTime) {
    generator a, b;
    EXPECT_NE(a.next(), b.next());
}

TEST(UniformGenerator, ThreadSharedInstanceLivesWhileHeld) {
    using zel::random::uniform::thread_generator;
    generator* first;
    {
        thread_generator one;
        thread_generator two;
        first = &one.get();
        EXPECT_EQ(&two.get(), first);  // one instance per thread
        zel::per_thread_registry::holder registry;
        zel::per_thread_registry::acquire(registry);
        EXPECT_EQ(zel::per_thread_registry::find(registry, generator::registry_name()) != nullptr, true);
        generator* other_thread = nullptr;
        std::thread([&] {
            thread_generator there;
            other_thread = &there.get();
        }).join();
        EXPECT_NE(other_thread, first);
    }
    zel::per_thread_registry::holder registry;
    zel::per_thread_registry::acquire(registry);
    EXPECT_EQ(zel::per_thread_registry::find(registry, generator::registry_name()), nullptr);
}

TEST(UniformGenerator, AForkedChildReseedsTheInheritedThreadInstance) {
    zel::random::uniform::thread_generator held;  // the child inherits this thread's instance
    held->next();
    const zel_test::bytes child = zel_test::draw_in_child(
        [](unsigned char* out, size_t size) {
            zel::random::uniform::thread_generator there;
            there->fill_bytes({out, static_cast<int32_t>(size)});
        },
        64);
    ASSERT_EQ(child.size(), 64u);
    zel_test::bytes parent(64);
    held->fill_bytes({parent.data(), 64});
    EXPECT_NE(parent, child);
}

TEST(UniformGenerator, ProcessWideInstanceBehindItsLock) {
    auto& shared = generator::global();
    std::lock_guard<std::mutex> guard(shared.lock);
    EXPECT_EQ(&generator::global(), &shared);
    (void)shared.instance.up_to(100);
}

TEST(NormalGenerator, ValuesComeInPairs) {
    zel::random::normal::generator g;
    zel::random::uniform::generator before = g.source();
    g.next(0.0f, 1.0f);  // makes a pair: at least two values drawn
    zel::random::uniform::generator after_first = g.source();
    EXPECT_NE(before.next(), zel::random::uniform::generator(after_first).next());
    zel::random::uniform::generator probe = g.source();
    g.next(0.0f, 1.0f);  // the second value of the pair: nothing drawn
    EXPECT_EQ(probe.next(), zel::random::uniform::generator(g.source()).next());
    g.next(0.0f, 1.0f);  // a new pair
    EXPECT_NE(zel::random::uniform::generator(probe).next(), zel::random::uniform::generator(g.source()).next());
    double sum = 0, squares = 0;
    for (int i = 0; i < 20000; ++i) {
        const float v = g.next(5.0f, 2.0f);
        ASSERT_TRUE(std::isfinite(v));
        sum += v;
        squares += double(v) * v;
    }
    const double mean = sum / 20000, variance = squares / 20000 - mean * mean;
    EXPECT_NEAR(mean, 5.0, 0.1);
    EXPECT_NEAR(variance, 4.0, 0.3);
}
