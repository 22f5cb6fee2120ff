#include "zel_location.h"

#include <gtest/gtest.h>

#include "zel_array.h"

namespace {

zel::location where_called(const zel::location& here = zel::location::current()) { return here; }

TEST(Location, CurrentCapturesTheCallSite) {
    const int expected_line = __LINE__ + 1;
    zel::location here = where_called();
    EXPECT_EQ(here.line, expected_line);
    EXPECT_EQ(here.spare, 0);
    EXPECT_EQ(here.file_name(), "zel_location_test.cpp");
    EXPECT_EQ(here.to_string(), "zel_location_test.cpp:" + std::to_string(expected_line));
}

TEST(Location, TextIsFileNameAndLine) {
    struct {
        const char* file;
        int32_t line;
        const char* name;
        const char* text;
    } cases[] = {
        {"dir\\sub\\file.cpp", 120, "file.cpp", "file.cpp:120"},
        {"/src/zel/src/zel_array.cpp", 7, "zel_array.cpp", "zel_array.cpp:7"},
        {"plain.cpp", -3, "plain.cpp", "plain.cpp:-3"},
        {"dir/", 1, "", ":1"},
        {nullptr, 0, "", ":0"},
    };
    for (const auto& c : cases) {
        zel::location loc(c.file, c.line);
        EXPECT_EQ(loc.file_name(), c.name);
        EXPECT_EQ(loc.to_string(), c.text);
        zel::string out = "at ";
        loc.append_to(out);
        EXPECT_EQ(std::string_view(out), "at " + std::string(c.text));
    }
    zel::location empty;
    EXPECT_STREQ(empty.file, "");
    EXPECT_EQ(empty.line, 0);
    EXPECT_EQ(empty.to_string(), ":0");
}

TEST(BacktraceStorage, StartsZeroAndCopiesAllSlots) {
    zel::backtrace::storage s;
    EXPECT_EQ(s.frame_count(), 0);
    for (int i = 0; i < zel::backtrace::storage::slot_count; ++i) EXPECT_EQ(s.slots()[i], 0u);
    s.slots()[0] = 0x1000;
    s.slots()[1] = 0x2000;
    s.slots()[24] = 0x3000;  // behind the first zero: not a frame, still copied
    EXPECT_EQ(s.frame_count(), 2);
    zel::backtrace::storage copy(s);
    EXPECT_EQ(copy.frame_count(), 2);
    EXPECT_EQ(copy.slots()[24], 0x3000u);
}

}  // namespace
