#include "zel_net_hosts_file_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/incident_collector.h"
#include "support/temp_folder.h"
#include "zel_filesystem2_platform.h"
#include "zel_msg_loop.h"

namespace {

using zel::network::address;
using zel::network::hosts_file_reader;

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

std::vector<std::string> entries(const zel::array<address>& table) {
    std::vector<std::string> out;
    for (const address& a : table) out.push_back(str(a.to_string()));
    return out;
}

std::vector<std::string> parsed(const std::string& bytes) {
    zel::array<address> table;
    hosts_file_reader::parse(zel::array_const_ref<char>(bytes.data(), static_cast<int32_t>(bytes.size())), table);
    return entries(table);
}

TEST(HostsFileParser, TakesTheFirstNameOfEachLineWithAnAddress) {
    struct row {
        const char* what;
        std::string bytes;
        std::vector<std::string> table;
    };
    const std::vector<row> rows = {
        {"IPv4 with comment", "192.0.2.7 sip.example # office\n", {"sip.example/192.0.2.7"}},
        {"IPv6", "2001:db8::1 v6.example\n", {"v6.example/[2001:DB8:0:0:0:0:0:1]"}},
        {"IPv6 in brackets", "[2001:db8::1] v6.example\n", {"v6.example/[2001:DB8:0:0:0:0:0:1]"}},
        {"two names", "10.0.0.1 First second\n", {"First/10.0.0.1"}},
        {"address only, comment only, no address", "10.0.0.1\n# 10.0.0.2 x\nlocalhost 10.0.0.3\n10.0.0.4   \n", {}},
        {"tabs", "10.0.0.1\t\t tab.example\t# x\n", {"tab.example/10.0.0.1"}},
        {"strict IPv4", "10.1 short.example\n0x0A.0.0.1 hex.example\n", {"hex.example/10.0.0.1"}},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "10.0.0.1 bom.example\n10.0.0.2 next.example",
         {"next.example/10.0.0.2"}},
        {"no final line break, blank lines", "\n\n  10.0.0.9 last.example", {"last.example/10.0.0.9"}},
        {"duplicates stay", "10.0.0.1 a\n10.0.0.2 a\n", {"a/10.0.0.1", "a/10.0.0.2"}},
    };
    for (const row& r : rows) EXPECT_EQ(parsed(r.bytes), r.table) << r.what;
}

TEST(HostsFileParser, LineEndingsOfAnyKindGiveTheSameTable) {
    const std::vector<std::string> expected = {"a.example/10.0.0.1", "b.example/10.0.0.2", "c.example/10.0.0.3"};
    for (const char* end : {"\r\n", "\n", "\r", "\n\r"}) {
        const std::string e = end;
        EXPECT_EQ(parsed("10.0.0.1 a.example" + e + "10.0.0.2 b.example" + e + e + "10.0.0.3 c.example" + e), expected)
            << (e == "\r\n" ? "CRLF"
                : e == "\n" ? "LF"
                : e == "\r" ? "CR"
                            : "LFCR");
    }
}

class HostsFileReader : public ::testing::Test {
protected:
    void write(const std::string& bytes, int64_t modified_us) {
        zel::test::write_file(file, bytes);
        ASSERT_TRUE(zel::filesystem2::set_last_modified(std::string_view(file), modified_us));
    }
    std::vector<std::string> logged() {
        while (zel::message_loop::run_slice()) {
        }
        std::vector<std::string> out;
        for (const auto& e : log.received)
            if (str(e->message).starts_with("zel::network::hosts_file_reader")) out.push_back(str(e->message));
        log.received.clear();
        return out;
    }

    zel::message_loop::instance loop;
    zel::test::incident_collector log;
    zel::test::temp_folder folder;
    std::string file = folder / "hosts";
    hosts_file_reader reader;
    zel::array<address> table;
};

TEST_F(HostsFileReader, LoadsOnceAndAgainOnlyWhenTheFileChanged) {
    write("10.0.0.1 a.example\n", 1000000);
    EXPECT_EQ(reader.reload(table, std::string_view(file)), hosts_file_reader::loaded);
    EXPECT_EQ(entries(table), std::vector<std::string>{"a.example/10.0.0.1"});
    EXPECT_EQ(logged(), std::vector<std::string>{"zel::network::hosts_file_reader::reload\nLoaded hosts file."});

    EXPECT_EQ(reader.reload(table, std::string_view(file)), hosts_file_reader::unchanged);
    EXPECT_TRUE(logged().empty());

    write("10.0.0.2 b.example\n", 2000000);
    EXPECT_EQ(reader.reload(table, std::string_view(file)), hosts_file_reader::loaded);
    EXPECT_EQ(entries(table), std::vector<std::string>{"b.example/10.0.0.2"});

    EXPECT_EQ(reader.reload(table, ""), hosts_file_reader::loaded);
    EXPECT_TRUE(table.empty());
}

TEST_F(HostsFileReader, FailuresKeepTheTable) {
    write("10.0.0.1 a.example\n", 1000000);
    ASSERT_EQ(reader.reload(table, std::string_view(file)), hosts_file_reader::loaded);
    logged();

    const std::string missing = folder / "missing";
    EXPECT_EQ(reader.reload(table, std::string_view(missing)), hosts_file_reader::failed);
    EXPECT_EQ(entries(table), std::vector<std::string>{"a.example/10.0.0.1"});
    while (zel::message_loop::run_slice()) {
    }
    ASSERT_FALSE(log.received.empty());
    const auto& failure = *log.received.back();
    EXPECT_EQ(str(failure.message), "zel::network::hosts_file_reader::reload\nCannot load hosts file.");
    EXPECT_EQ(std::string(failure.details[1].value), "Not Found");
    log.received.clear();

    // 10 MiB is too large; the same unchanged file is not tried again.
    write(std::string(hosts_file_reader::size_limit, '#'), 3000000);
    EXPECT_EQ(reader.reload(table, std::string_view(file)), hosts_file_reader::failed);
    EXPECT_EQ(entries(table), std::vector<std::string>{"a.example/10.0.0.1"});
    EXPECT_EQ(logged(), std::vector<std::string>{"zel::network::hosts_file_reader::reload\nCannot load hosts file."});
    EXPECT_EQ(reader.reload(table, std::string_view(file)), hosts_file_reader::unchanged);

    // One byte less is read.
    write(std::string(hosts_file_reader::size_limit - 21, '#') + "\n10.0.0.3 c.example\n", 4000000);
    EXPECT_EQ(reader.reload(table, std::string_view(file)), hosts_file_reader::loaded);
    EXPECT_EQ(entries(table), std::vector<std::string>{"c.example/10.0.0.3"});
}

}  // namespace
