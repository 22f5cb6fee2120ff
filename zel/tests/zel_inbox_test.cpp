#include "zel_inbox.h"

#include <gtest/gtest.h>

namespace {

zel::byte_array bytes(unsigned char value, int32_t size = 1) {
    zel::byte_array b;
    b.resize(size);
    for (auto& c : b) c = value;
    return b;
}

TEST(Inbox, KeepsOrderWhileWrappingAndGrowing) {
    zel::inbox<int> q;
    int next_in = 0;
    int next_out = 0;
    // Interleave pushes and takes so that the ring wraps before it grows, several times over.
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 3 + round % 7; ++i) q.push(next_in++);
        for (int i = 0; i < 2 + round % 5 && !q.empty(); ++i) EXPECT_EQ(q.take(), next_out++);
        ASSERT_EQ(q.size(), next_in - next_out);
        for (int i = 0; i < q.size(); ++i) {
            ASSERT_EQ(q[i], next_out + i);
        }
        if (!q.empty()) {
            EXPECT_EQ(q.back(), next_in - 1);
        }
    }
    while (!q.empty()) EXPECT_EQ(q.take(), next_out++);
    EXPECT_EQ(next_out, next_in);
}

TEST(Inbox, NotifyCallsTheConsumerOnlyWhenItListens) {
    zel::inbox<zel::byte_array> q;
    q.notify();  // no callback: nothing happens
    int calls = 0;
    q.set_callback([&] { ++calls; });
    q.push(bytes(1));
    q.set_end_of_data(true);
    q.notify();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(q.end_of_data());
    EXPECT_EQ(q.front()[0], 1);
}

TEST(Inbox, TakingMovesTheItemOut) {
    zel::inbox<zel::byte_array> q;
    q.push(bytes(5, 100));
    const unsigned char* storage = q.front().data();
    zel::byte_array item = q.take();
    EXPECT_EQ(item.data(), storage);
    EXPECT_TRUE(q.empty());
}

TEST(Inbox, MoveAllKeepsOrderAndExchangesStorageIntoAnEmptyTarget) {
    zel::inbox<zel::byte_array> a;
    zel::inbox<zel::byte_array> b;
    a.push(bytes(1, 10));
    a.push(bytes(2));
    const unsigned char* first = a.front().data();
    a.move_all_to(b);
    EXPECT_TRUE(a.empty());
    ASSERT_EQ(b.size(), 2);
    EXPECT_EQ(b.front().data(), first);
    EXPECT_EQ(b[1][0], 2);

    a.push(bytes(3));
    a.push(bytes(4));
    a.move_all_to(b);
    ASSERT_EQ(b.size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i][0], i + 1);
    a.push(bytes(9));  // the drained inbox still works
    EXPECT_EQ(a.take()[0], 9);

    b.move_all_to(b);
    EXPECT_EQ(b.size(), 4);
}

TEST(Inbox, ResetDropsItemsAndFlagButKeepsTheCallback) {
    zel::inbox<zel::byte_array> q;
    int calls = 0;
    q.set_callback([&] { ++calls; });
    q.push(bytes(1));
    q.push(bytes(2));
    q.pop();
    q.set_end_of_data(true);
    q.reset();
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.end_of_data());
    q.push(bytes(3));
    q.notify();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(q.take()[0], 3);
}

}  // namespace
