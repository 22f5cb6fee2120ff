#include "zel_platform_error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/incident_collector.h"
#include "zel_incident.h"
#include "zel_msg_loop.h"

namespace {

std::string str(zel::array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }

std::string message_of(int32_t code) {
    zel::string out;
    zel::win::error::domain().message(out, code);
    return str(out);
}

TEST(PlatformErrorDomain, SystemTexts) {
    EXPECT_EQ(str(zel::win::error::domain().name()), "POSIX");
    EXPECT_EQ(message_of(ENOENT), "0x00000002; No such file or directory");
    EXPECT_EQ(message_of(EBADF), "0x00000009; Bad file descriptor");
    EXPECT_EQ(message_of(99999), "0x0001869F; Cannot obtain error message.");
    EXPECT_EQ(message_of(0), "0x00000000; Cannot obtain error message.");
    EXPECT_EQ(message_of(-1), "0xFFFFFFFF; Cannot obtain error message.");
    zel::string out;
    zel::win::error::describe(ENOENT, out);
    EXPECT_EQ(str(out), "POSIX(2): 0x00000002; No such file or directory");
    const zel::win::error_value v = zel::win::error::make(EACCES);
    EXPECT_EQ(v.code, EACCES);
    EXPECT_EQ(v.domain, &zel::win::error::domain());
}

TEST(PlatformException, CheckAndThrowLogsTheFailingCall) {
    zel::message_loop::instance loop;
    zel::test::incident_collector c;
    zel::location where;
    try {
        where = zel::location::current();
        if (::close(-1) != 0) zel::win::throw_last_error(errno, where, "::close(-1)");
        FAIL() << "close(-1) succeeded";
    } catch (const zel::win::platform_exception& e) {
        EXPECT_EQ(e.error().code, EBADF);
        EXPECT_EQ(e.error().domain, &zel::win::error::domain());
        EXPECT_EQ(str(e.note()), "::close(-1)");
        zel::string text;
        e.append_message(text);
        EXPECT_EQ(str(text), "POSIX(9): 0x00000009; Bad file descriptor\nIn zel_platform_error_test.cpp:" +
                                 std::to_string(where.line) + "\nNote: ::close(-1)");

        // Copies share the expression text and render the same.
        const zel::win::platform_exception copy = e;
        EXPECT_EQ(copy.note().data(), e.note().data());
        zel::string copy_text;
        copy.append_message(copy_text);
        EXPECT_EQ(str(copy_text), str(text));
    }
    while (zel::message_loop::run_slice()) {
    }
    ASSERT_EQ(c.received.size(), 1u);
    const zel::incident::entry& e = *c.received[0];
    EXPECT_EQ(e.level, zel::incident::level_debug);
    EXPECT_EQ(str(e.message), "::close(-1)");
    ASSERT_EQ(e.details.size(), 1);
    EXPECT_EQ(str(e.details[0].name), "System Error");
    EXPECT_EQ(str(e.details[0].value), "POSIX(9): 0x00000009; Bad file descriptor");

    // Without logging only the exception remains.
    EXPECT_THROW(zel::win::throw_last_error(ENOMEM, zel::location::current(), "alloc", false),
                 zel::win::platform_exception);
    while (zel::message_loop::run_slice()) {
    }
    EXPECT_EQ(c.received.size(), 1u);
}

TEST(PlatformException, DescribeIncludesTheLocation) {
    const zel::location where("dir/a.cpp", 12);
    const zel::win::platform_exception e(zel::win::error::make(ENOENT), where, "::open(path)");
    EXPECT_EQ(str(e.describe()),
              "POSIX(2): 0x00000002; No such file or directory\nIn a.cpp:12\nNote: ::open(path) [a.cpp:12]");
}

}  // namespace
