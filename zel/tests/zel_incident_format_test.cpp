#include <gtest/gtest.h>

#include <string>

#include "zel_incident.h"

namespace {

using zel::incident::entry;

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

entry make_entry(int32_t level, int32_t code = 0) {
    entry e;
    e.origin.assign("file.cpp:42");
    e.thread_id = zel::incident::startup_thread_id();
    e.time = 1500;  // 1970-01-01T00:00:00.001Z
    e.level = level;
    e.code = code;
    return e;
}

void add_detail(entry& e, const char* key, const char* value) {
    e.details.set_move(key, zel::stable_array<char>::intern(value));
}

std::string render(const entry& e, const entry* previous = nullptr, bool omit_time = false) {
    zel::string out;
    e.format(out, previous, omit_time);
    return str(out);
}

const std::string time_line = "1970-01-01T00:00:00.001Z (1500)";

TEST(IncidentText, InfoWithoutMessage) {
    EXPECT_EQ(render(make_entry(zel::incident::level_info)), "Info\n" + time_line + "\nOrigin: file.cpp:42\n\n");
}

TEST(IncidentText, GeneralDebugIsCompact) {
    entry e = make_entry(zel::incident::level_debug);
    e.message.assign("func\nwhat happened");
    EXPECT_EQ(render(e), time_line + "\nfunc\nwhat happened\n\n");
    EXPECT_EQ(render(e, nullptr, true), "\nfunc\nwhat happened\n\n");
    // Another code or domain makes a Debug entry full.
    e.code = 3;
    EXPECT_EQ(render(e, nullptr, true), "Debug\n???\n\nOrigin: file.cpp:42\nfunc\nwhat happened\n\n");
}

TEST(IncidentText, CodeTextFromTheDomain) {
    EXPECT_EQ(render(make_entry(zel::incident::level_warning, 1), nullptr, true),
              "Warning\nBusy Code\n\nOrigin: file.cpp:42\n\n");
    struct sip_domain : zel::incident::domain {
        zel::array_const_ref<char> name() const noexcept override { return "SIP"; }
    } sip;
    entry e = make_entry(zel::incident::level_error, 0);
    e.domain = &sip;
    EXPECT_EQ(render(e, nullptr, true), "Error\nSIP(0)\n\nOrigin: file.cpp:42\n\n");
    e.level = 9;
    e.origin.clear();
    EXPECT_EQ(render(e, nullptr, true), "???\nSIP(0)\n\n\n");
}

TEST(IncidentText, ThreadLine) {
    entry e = make_entry(zel::incident::level_debug);
    e.thread_id = zel::incident::startup_thread_id() + 1;
    EXPECT_EQ(render(e), time_line + "\nTID: " + std::to_string(e.thread_id) + "\n\n");
}

TEST(IncidentText, ElapsedSincePreviousEntry) {
    entry previous = make_entry(zel::incident::level_debug);
    previous.time = 0;
    const entry e = make_entry(zel::incident::level_debug);
    EXPECT_EQ(render(e, &previous), time_line + " (+1.5 ms)\n\n");
    EXPECT_EQ(render(previous, &e), "1970-01-01T00:00:00.000Z (0) (-1.5 ms)\n\n");
}

TEST(IncidentText, DetailsAreRightAligned) {
    entry e = make_entry(zel::incident::level_debug);
    add_detail(e, "a", "1");
    add_detail(e, "abc", "x\r\ny\n\rz");
    add_detail(e, "ee", "");
    EXPECT_EQ(render(e, nullptr, true), "\n  a: 1\nabc: x\n     y\n     z\n ee: \n\n");
}

TEST(IncidentText, CorrelationIdWidensTheColumn) {
    entry e = make_entry(zel::incident::level_debug);
    e.correlation_id.assign("call-7");
    add_detail(e, "k", "v");
    add_detail(e, "A very long key name", "w");
    e.payload.assign("<a/>\r<b/>");
    EXPECT_EQ(render(e, nullptr, true),
              "\n      Correlation Id: call-7\n"
              "                   k: v\n"
              "A very long key name: w\n"
              "<a/>\n<b/>\n\n");
    zel::string body;
    e.format_body(body, false);
    EXPECT_EQ(str(body),
              "                   k: v\n"
              "A very long key name: w\n"
              "<a/>\n<b/>\n\n");

    entry short_keys = make_entry(zel::incident::level_debug);
    short_keys.correlation_id.assign("id\nmore");
    add_detail(short_keys, "k", "v");
    body.clear();
    short_keys.format_body(body, true);
    EXPECT_EQ(str(body), "Correlation Id: id\n                more\n             k: v\n\n");
    body.clear();
    short_keys.format_body(body, false);
    EXPECT_EQ(str(body), "             k: v\n\n");
}

TEST(IncidentText, FullEntry) {
    entry e = make_entry(zel::incident::level_error);
    e.thread_id = zel::incident::startup_thread_id() + 1;
    e.message.assign("line 1\r\nline 2");
    add_detail(e, "Key", "value");
    e.payload.assign("payload");
    EXPECT_EQ(render(e), "Error\n" + time_line + "\nTID: " + std::to_string(e.thread_id) +
                             "\nOrigin: file.cpp:42\nline 1\nline 2\nKey: value\npayload\n\n");
}

}  // namespace
