#include "zel_auto_ptr.h"

#include <gtest/gtest.h>

#include "zel_array.h"

namespace {

struct base {
    virtual ~base() = default;
};

struct counted : base {
    explicit counted(int* deaths) : deaths_(deaths) {}
    ~counted() override { ++*deaths_; }
    int* deaths_;
};

TEST(AutoPtr, DeletesThroughTheVirtualDestructorOnce) {
    int deaths = 0;
    {
        zel::auto_ptr<base> p(new counted(&deaths));
        EXPECT_TRUE(p);
    }
    EXPECT_EQ(deaths, 1);
    {
        zel::auto_ptr<base> empty;
        EXPECT_FALSE(empty);
        EXPECT_TRUE(empty == nullptr);
    }
    zel::auto_ptr<counted> p(new counted(&deaths));
    p.reset(new counted(&deaths));
    EXPECT_EQ(deaths, 2);
    p.reset();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(p.get(), nullptr);
}

TEST(AutoPtr, MoveTransfersOwnership) {
    int deaths = 0;
    zel::auto_ptr<counted> a(new counted(&deaths));
    counted* raw = a.get();
    zel::auto_ptr<base> b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.get(), raw);
    zel::auto_ptr<base> c;
    c = std::move(b);
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_EQ(deaths, 0);
    c = std::move(c);
    EXPECT_EQ(c.get(), raw);
    counted* released = static_cast<counted*>(c.release());
    EXPECT_EQ(c.get(), nullptr);
    delete released;
    EXPECT_EQ(deaths, 1);
}

TEST(AutoPtr, ArraysMovePointersBetweenSlots) {
    int deaths = 0;
    {
        zel::array<zel::auto_ptr<counted>> owners;
        for (int i = 0; i < 10; ++i) owners.insert(0, zel::auto_ptr<counted>(new counted(&deaths)));
        counted* third = owners[2].get();
        owners.erase(0, 2);
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(owners[0].get(), third);
        owners.pop_back();
        EXPECT_EQ(deaths, 3);
    }
    EXPECT_EQ(deaths, 10);
}

}  // namespace
