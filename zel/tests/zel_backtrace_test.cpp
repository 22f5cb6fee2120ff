#include "zel_backtrace.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <thread>

namespace {

using frame = zel::backtrace::frame;
using frame_info = zel::backtrace::frame_info;

TEST(BacktraceFrames, StopAtTheFirstZeroSlot) {
    zel::backtrace::storage empty;
    empty.slots()[1] = 0x1234;  // behind the first zero: not a frame
    EXPECT_EQ(empty.frames().size(), 0);

    zel::backtrace::storage full;
    for (int32_t i = 0; i < zel::backtrace::storage::slot_count; ++i) full.slots()[i] = 0x10 + i;
    const auto frames = full.frames();
    ASSERT_EQ(frames.size(), 25);
    for (int32_t i = 0; i < 25; ++i) {
        EXPECT_EQ(frames[i].pc, 0x10u + i);
        EXPECT_FALSE(frames[i].info) << "no module holds address " << frames[i].pc;
    }
    EXPECT_EQ(zel::backtrace().frames().size(), 0);
}

TEST(BacktraceFrames, TextOfAFrame) {
    frame with_module{0x7FF6A1B2C3D4, frame_info{"/usr/lib/libzz.so.1", 0x7FF6A1B20000, "zz::open(int)", 0xC3D4}};
    frame without_symbol{0x55, frame_info{"/opt/app", 0x40, "", 0x15}};
    frame without_module{0x55, frame_info{"", 0x40, "", 0xABCDEF0123456789}};
    struct {
        const frame& f;
        int32_t number;
        std::string_view text;
    } cases[] = {
        {frame{0x7FF6A1B2C3D4, {}}, 0, "#00  pc 00007FF6A1B2C3D4"},
        {frame{0x10, {}}, 7, "#07  pc 0000000000000010"},
        {frame{0xFFFFFFFFFFFFFFFF, {}}, 10, "#10  pc FFFFFFFFFFFFFFFF"},
        {frame{0x10, {}}, 100, "#100  pc 0000000000000010"},
        {with_module, 3, "#03  pc 000000000000C3D4  /usr/lib/libzz.so.1 : zz::open(int)"},
        {without_symbol, 1, "#01  pc 0000000000000015  /opt/app"},
        {without_module, 2, "#02  pc ABCDEF0123456789"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.f.to_string(c.number), c.text);
}

TEST(BacktraceFrames, FrameWithoutSymbolAsksTheThreadsSymbolCache) {
    std::thread([] {
        frame f{0x55, frame_info{"/opt/\xC3\xA9t\xC3\xA9/app", 0x40, "", 0x15}};
        EXPECT_EQ(f.to_string(0), "#00  pc 0000000000000015  /opt/\xC3\xA9t\xC3\xA9/app");
        const zel::backtrace::symbol_cache* c = zel::backtrace::symbol_cache::of_this_thread();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->module_count(), 1);
        EXPECT_EQ(std::u16string(c->module_name(0).view()), u"/opt/\u00E9t\u00E9/app");
    }).join();
}

[[gnu::noinline]] void capture_here(zel::backtrace::storage& s) { s.capture(); }

TEST(BacktraceFrames, CapturedFramesNameTheirModuleAndExportedSymbols) {
    zel::backtrace::storage s;
    capture_here(s);
    const auto frames = s.frames();
    ASSERT_GT(frames.size(), 2);
    ASSERT_TRUE(frames[0].info);
    EXPECT_NE(std::string_view(frames[0].info->module).find("zel_tests"), std::string_view::npos);
    EXPECT_EQ(frames[0].info->base + frames[0].info->position, frames[0].pc);

    // A function of the C++ runtime library: its module and its demangled name.
    zel::backtrace::storage lib;
    lib.slots()[0] = reinterpret_cast<uint64_t>(&std::terminate) + 1;
    const auto lib_frames = lib.frames();
    ASSERT_EQ(lib_frames.size(), 1);
    ASSERT_TRUE(lib_frames[0].info);
    EXPECT_NE(std::string_view(lib_frames[0].info->module).find("libstdc++"), std::string_view::npos);
    EXPECT_EQ(std::string_view(lib_frames[0].info->symbol), "std::terminate()");
    const zel::string text = lib_frames[0].to_string(4);
    EXPECT_NE(std::string_view(text).find(" : std::terminate()"), std::string_view::npos) << text.c_str();
}

}  // namespace

namespace {

using cache = zel::backtrace::symbol_cache;

std::u16string names_of(const cache* c) {
    std::u16string all;
    for (int32_t i = 0; i < c->module_count(); ++i) {
        all += std::u16string(c->module_name(i).view());
        all += u'|';
    }
    return all;
}

TEST(SymbolCache, LookupsAddModulesWithoutSymbols) {
    // A fresh thread has no cache until its first lookup.
    std::thread([] {
        EXPECT_EQ(cache::of_this_thread(), nullptr);
        zel::string out("untouched");
        EXPECT_FALSE(cache::lookup(u"/usr/lib/libb.so", 0x10, out));
        const cache* c = cache::of_this_thread();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->module_count(), 1);
        EXPECT_FALSE(cache::lookup(u"/usr/lib/libb.so", 0x10, out));
        EXPECT_EQ(c->module_count(), 1);
        EXPECT_EQ(out, "untouched");

        // Prefixes first; units compared unsigned, so U+8000 and above sort last.
        for (const char16_t* name :
             {u"/usr/lib/liba.so.1", u"/usr/lib/liba.so", u"/usr/lib/\u8000", u"/usr/lib/\u7FFF"})
            cache::lookup(name, 1, out);
        EXPECT_EQ(names_of(c),
                  u"/usr/lib/liba.so|/usr/lib/liba.so.1|/usr/lib/libb.so|/usr/lib/\u7FFF|/usr/lib/\u8000|");
    }).join();
    // Every thread has its own cache; the ended thread freed its entries.
    std::thread([] {
        zel::string out;
        cache::lookup(u"x", 0, out);
        EXPECT_EQ(cache::of_this_thread()->module_count(), 1);
    }).join();
}

}  // namespace
