#include "zel_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/allocation_watch.h"

namespace {

int throw_line = 0;

[[noreturn]] void throw_io_error() {
    throw_line = __LINE__ + 1;
    zel::throw_exception(zel::io_exception("disk gone"));
}

TEST(Exception, ThrowGeneralCarriesMessageAndCallerLocation) {
    int line = 0;
    try {
        line = __LINE__ + 1;
        zel::throw_general_exception("bad state");
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), "bad state");
        EXPECT_EQ(e.where().file_name(), "zel_exception_test.cpp");
        EXPECT_EQ(e.where().line, line);
        EXPECT_EQ(e.context(), nullptr);
        EXPECT_EQ(e.backtrace_slots().frame_count(), 0);
        zel::string text = "message: ";
        e.append_message(text);
        EXPECT_EQ(text, "message: bad state");
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(Exception, ThrowIfThrowsOnlyOnTheFailureCondition) {
    const long before = zel::test::allocations_on_this_thread();
    zel::throw_general_exception_if(false, "never");
    EXPECT_EQ(zel::test::allocations_on_this_thread(), before);
    EXPECT_THROW(zel::throw_general_exception_if(true, "always"), zel::general_exception);
}

TEST(Exception, TreeIsCatchableAtEveryLevelAndAsStdException) {
    try {
        throw_io_error();
    } catch (const zel::runtime_exception& e) {
        EXPECT_NE(dynamic_cast<const zel::io_exception*>(&e), nullptr);
        EXPECT_EQ(e.where().line, throw_line);
    }
    try {
        throw_io_error();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "disk gone");
    }
    EXPECT_THROW(zel::throw_exception(zel::result_exception("r")), zel::runtime_exception);
    EXPECT_THROW(zel::throw_exception(zel::not_implemented_exception("n")), zel::general_exception);
    EXPECT_THROW(zel::throw_exception(zel::runtime_exception("n")), zel::exception);
}

TEST(Exception, FixedTextExceptions) {
    struct {
        void (*thrower)();
        const char* text;
    } cases[] = {
        {[] { zel::throw_optional_is_null_exception(); }, "Optional value is null"},
        {[] { zel::throw_out_of_memory_exception(); }, "Out of memory"},
        {[] { zel::throw_capacity_too_large(zel::location("zel_array.h", 12)); }, "Requested capacity too large"},
    };
    for (const auto& c : cases) {
        try {
            c.thrower();
            ADD_FAILURE() << "nothing thrown for " << c.text;
        } catch (const zel::exception& e) {
            zel::string text;
            e.append_message(text);
            EXPECT_EQ(text, c.text);
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_GT(e.where().line, 0);
        }
    }
    EXPECT_THROW(zel::throw_optional_is_null_exception(), zel::optional_is_null_exception);
    EXPECT_THROW(zel::throw_out_of_memory_exception(), zel::out_of_memory_exception);
}

TEST(Exception, CopiesShareTheMessageAndCopyTheBacktrace) {
    zel::general_exception original("shared text");
    original.backtrace_slots().slots()[0] = 0xAB;
    original.backtrace_slots().slots()[3] = 0xCD;
    original.init_location(zel::location("here.cpp", 5));
    zel::general_exception copy(original);
    EXPECT_EQ(copy.message().data(), original.message().data());
    EXPECT_EQ(copy.message(), "shared text");
    EXPECT_EQ(copy.where(), original.where());
    EXPECT_EQ(copy.backtrace_slots().slots()[0], 0xABu);
    EXPECT_EQ(copy.backtrace_slots().slots()[3], 0xCDu);

    zel::general_exception other("other");
    other = copy;
    EXPECT_EQ(other.message().data(), original.message().data());
    { zel::general_exception temporary(original); }
    EXPECT_EQ(original.message(), "shared text");
}

}  // namespace
