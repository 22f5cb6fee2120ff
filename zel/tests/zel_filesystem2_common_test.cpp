#include "zel_filesystem2_common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel_exception.h"

namespace {

using zel::filesystem2::path;

path parsed(const char16_t* text) {
    path p;
    p.parse(text);
    return p;
}

std::u16string u16(const zel::wstring& s) { return std::u16string(s.data(), static_cast<std::size_t>(s.size())); }

std::string rendered(const path& p) {
    zel::string out;
    p.to_string(out);
    return std::string(out.data(), static_cast<std::size_t>(out.size()));
}

struct parse_case {
    const char16_t* text;
    const char16_t* root;
    std::vector<std::u16string> components;
    bool valid;
};

TEST(FilesystemPath, ParsesRootsAndComponentsAndJudgesValidity) {
    const parse_case cases[] = {
        {u"C:", u"C:\\", {}, true},
        {u"C:\\", u"C:\\", {}, true},
        {u"C:/x/y", u"C:\\", {u"x", u"y"}, true},
        {u"C:x", u"", {u"C:x"}, false},
        {u"\\\\srv\\share\\dir", u"\\\\srv\\", {u"share", u"dir"}, true},
        {u"\\\\srv", u"\\\\srv\\", {}, true},
        {u"\\\\?\\C:\\a", u"\\\\?\\", {u"C:", u"a"}, false},
        {u"/a/b", u"\\", {u"a", u"b"}, true},
        {u"", u"", {}, false},
        {u"\\", u"\\", {}, true},
        {u"a\\b\\", u"", {u"a", u"b"}, true},
        {u"a\\\\b", u"", {u"a", u"", u"b"}, false},
        {u"\\a\\..\\..", u"\\", {u"a", u"..", u".."}, false},
        {u"..\\a", u"", {u"..", u"a"}, true},
        {u"\\a\\b\\..\\..", u"\\", {u"a", u"b", u"..", u".."}, true},
        {u"\\..", u"\\", {u".."}, false},
        {u"\\a\\.\\b", u"\\", {u"a", u".", u"b"}, true},
        {u"\\a\\x?y", u"\\", {u"a", u"x?y"}, false},
        {u"\\a\\x ", u"\\", {u"a", u"x "}, false},
        {u"\\a\\ x", u"\\", {u"a", u" x"}, false},
        {u"\\a\\x+y=z", u"\\", {u"a", u"x+y=z"}, true},
        {u"\\\\s+v\\share", u"\\\\s+v\\", {u"share"}, false},
        {u"\\\\s=v\\share", u"\\\\s=v\\", {u"share"}, false},
        {u"1:\\a", u"1:\\", {u"a"}, false},
        {u"\\a\\b\x01", u"\\", {u"a", u"b\x01"}, false},
        {u"\\a\\b\x7f", u"\\", {u"a", u"b\x7f"}, false},
    };
    for (const parse_case& c : cases) {
        const path p = parsed(c.text);
        const std::u16string text(c.text);
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        EXPECT_EQ(u16(p.root), std::u16string(c.root));
        ASSERT_EQ(p.components.size(), static_cast<int32_t>(c.components.size()));
        for (std::size_t i = 0; i < c.components.size(); ++i) EXPECT_EQ(u16(p.components[i]), c.components[i]);
        EXPECT_EQ(p.is_valid(), c.valid);
    }
}

TEST(FilesystemPath, ComponentNameLengthLimitIs256Units) {
    std::u16string name(256, u'n');
    EXPECT_TRUE(parsed((u"\\" + name).c_str()).is_valid());
    name += u'n';
    EXPECT_FALSE(parsed((u"\\" + name).c_str()).is_valid());
}

TEST(FilesystemPath, ParseReplacesTheEarlierContent) {
    path p = parsed(u"C:\\a\\b\\c");
    p.parse(u"x");
    EXPECT_TRUE(p.root.empty());
    ASSERT_EQ(p.components.size(), 1);
    EXPECT_EQ(u16(p.components[0]), u"x");
}

TEST(FilesystemPath, ParsesUtf8Text) {
    path p;
    p.parse_utf8("/home/\xc3\xa9t\xc3\xa9/f\xf0\x9f\x98\x80.txt");
    EXPECT_EQ(u16(p.root), u"\\");
    ASSERT_EQ(p.components.size(), 3);
    EXPECT_EQ(u16(p.components[1]), u"\u00e9t\u00e9");
    EXPECT_EQ(u16(p.components[2]), u"f\U0001F600.txt");
}

TEST(FilesystemPath, RootsCompareIgnoringCase) {
    struct root_case {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    };
    const root_case cases[] = {
        {u"c:\\x", u"C:\\y", true},
        {u"\\\\SRV\\a", u"\\\\srv\\b", true},
        {u"a", u"\\a", false},
        {u"a", u"b", true},
        {u"\\a", u"/b", true},
        {u"C:\\", u"D:\\", false},
        {u"C:\\", u"\\\\C\\", false},
        {u"\\", u"C:\\", false},
        {u"\\\\s+v\\", u"\\\\s+v\\", false},
        {u"\\\\\u00c9\\", u"\\\\\u00e9\\", true},
    };
    for (const root_case& c : cases) EXPECT_EQ(parsed(c.a).root_equals(parsed(c.b)), c.equal);
}

TEST(FilesystemPath, EqualityAndContainment) {
    EXPECT_TRUE(parsed(u"\\Data\\Blobs\\X").equals(parsed(u"/data/blobs/x")));
    EXPECT_FALSE(parsed(u"\\data\\blobs").equals(parsed(u"\\data\\blobs\\x")));

    struct inside_case {
        const char16_t* item;
        const char16_t* folder;
        bool inside;
    };
    const inside_case cases[] = {
        {u"\\base\\x", u"\\base", true},          {u"\\base", u"\\base", true},
        {u"\\BASE\\x", u"\\base", true},          {u"\\base2\\x", u"\\base", false},
        {u"\\other\\x", u"\\base", false},        {u"\\base\\..\\..\\x", u"\\base", false},
        {u"\\base\\..\\other", u"\\base", false}, {u"\\base\\.\\x", u"\\base", true},
        {u"\\base\\sub\\..\\x", u"\\base", true}, {u"\\base\\\\x", u"\\base", true},
        {u"\\base\\x", u"\\base\\y\\..", true},   {u"\\base\\x", u"\\..\\base", false},
        {u"base\\x", u"\\base", false},
    };
    for (const inside_case& c : cases) {
        const std::u16string item(c.item);
        EXPECT_EQ(parsed(c.item).is_inside(parsed(c.folder)), c.inside) << std::string(item.begin(), item.end());
    }
}

TEST(FilesystemPath, RendersWithBackslashesAndNativelyWithSlashes) {
    EXPECT_EQ(rendered(parsed(u"C:/a/b")), "C:\\a\\b");
    EXPECT_EQ(rendered(parsed(u"a/b")), "a\\b");
    EXPECT_EQ(rendered(parsed(u"\\\\srv\\share\\d")), "\\\\srv\\share\\d");
    EXPECT_EQ(rendered(parsed(u"/\u00e9")), "\\\xc3\xa9");

    zel::string parent;
    parsed(u"/a/b/file.txt").to_string(parent, 2);
    EXPECT_EQ(parent, "\\a\\b");

    zel::wstring wide(u"> ");
    parsed(u"C:/a/b").append_components(wide, 1);
    EXPECT_EQ(u16(wide), u"> C:\\a");

    struct native_case {
        const char16_t* text;
        bool ok;
        const char* native;
    };
    const native_case cases[] = {
        {u"\\home\\u\\f.txt", true, "/home/u/f.txt"},
        {u"rel\\x", true, "rel/x"},
        {u"\\", true, "/"},
        {u"C:\\x", false, ""},
        {u"\\\\srv\\share", false, ""},
    };
    for (const native_case& c : cases) {
        zel::string out;
        EXPECT_EQ(parsed(c.text).to_native(out), c.ok);
        EXPECT_EQ(out, c.native);
    }
}

TEST(FilesystemPath, ExtensionPositionAndReplacement) {
    EXPECT_EQ(path::extension_position(u".profile"), 8);
    EXPECT_EQ(path::extension_position(u"a.tar.gz"), 5);
    EXPECT_EQ(path::extension_position(u".."), 2);
    EXPECT_EQ(path::extension_position(u"."), 1);
    EXPECT_EQ(path::extension_position(u"noext"), 5);

    struct ext_case {
        const char16_t* name;
        const char16_t* extension;
        const char16_t* expected;
    };
    const ext_case cases[] = {
        {u"file.txt", u"md", u"file.md"},    {u"file.txt", u".md", u"file.md"}, {u"file", u"md", u"file.md"},
        {u"file", u".md", u"file.md"},       {u"file.txt", u"", u"file."},      {u".profile", u"x", u".profile.x"},
        {u"a.tar.gz", u"zip", u"a.tar.zip"},
    };
    for (const ext_case& c : cases) {
        zel::wstring name(c.name);
        zel::filesystem2::replace_extension(name, c.extension);
        EXPECT_EQ(u16(name), std::u16string(c.expected));
    }
}

TEST(FilesystemResults, TextsOfEveryCodeAndUnknownCodes) {
    using zel::filesystem2::file::open_result;
    const char* open_texts[] = {"Success",        "General Error", "Invalid Mode",     "Not Found",
                                "Already Exists", "Access Denied", "Sharing Violation"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(zel::filesystem2::file::to_text(static_cast<open_result>(i)), open_texts[i]);
    EXPECT_EQ(zel::filesystem2::file::to_text(static_cast<open_result>(7)), "!!!");
    EXPECT_EQ(zel::filesystem2::file::to_text(static_cast<open_result>(-1)), "!!!");

    const zel::error_domain& domain = zel::filesystem2::file::open_result_domain();
    EXPECT_EQ(domain.name(), "FILE-OPEN");
    zel::string described;
    domain.describe(described, 4);
    EXPECT_EQ(described, "FILE-OPEN(4): Already Exists");
    described.clear();
    domain.message(described, 42);
    EXPECT_EQ(described, "!!!");

    using zel::filesystem2::item_kind;
    EXPECT_EQ(zel::filesystem2::to_text(item_kind::folder), "Folder");
    EXPECT_EQ(zel::filesystem2::to_text(item_kind::not_found), "Not Found");
    EXPECT_EQ(zel::filesystem2::to_text(static_cast<item_kind>(4)), "!!!");

    using zel::filesystem2::folder::remove_entry_action;
    EXPECT_EQ(zel::filesystem2::folder::to_text(remove_entry_action::recurse_and_remove_if_empty),
              "Recurse And Remove If Empty");
    EXPECT_EQ(zel::filesystem2::folder::to_text(static_cast<remove_entry_action>(9)), "!!!");
}

TEST(FilesystemResults, SizeResultReadsOnlyOnSuccess) {
    zel::filesystem2::file::size_result ok{zel::filesystem2::file::size_result::success, 1234567890123};
    EXPECT_EQ(ok.size(), 1234567890123);
    zel::string text;
    ok.to_string(text);
    EXPECT_EQ(text, "1234567890123");

    zel::filesystem2::file::size_result failed{zel::filesystem2::file::size_result::not_file, 5};
    text.clear();
    failed.to_string(text);
    EXPECT_EQ(text, "Not File");
    try {
        (void)failed.size();
        FAIL() << "no exception";
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), "Precondition violation");
    }
    zel::filesystem2::file::size_result odd{9, 0};
    text.clear();
    odd.to_string(text);
    EXPECT_EQ(text, "!!!");
}

}  // namespace
