#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"
#include "zel_filesystem2_common.h"
#include "zel_filesystem2_platform.h"
#include "zel_xml_tree.h"
#include "zel_xml_tree_builder.h"

namespace {

zel::filesystem2::path path_of(const std::string& s) {
    zel::filesystem2::path p;
    p.parse_utf8(zel::array_const_ref<char>(s.data(), static_cast<int32_t>(s.size())));
    return p;
}

zel::xml::tree parsed(const char* text) {
    zel::xml::tree t;
    EXPECT_TRUE(zel::xml::tree_builder::parse(t, text));
    return t;
}

TEST(XmlTreeFiles, SaveAndLoadRoundTrip) {
    zel::test::temp_folder dir;
    const zel::xml::tree original = parsed("<settings v=\"2\"><a x=\"&amp;\">text</a><b/><c>\xc3\xa9</c></settings>");
    ASSERT_TRUE(original.save(path_of(dir / "s.xml")));
    EXPECT_EQ(zel::test::read_file(dir / "s.xml"), std::string(original.format(2, 0).view()));
    zel::xml::tree loaded;
    ASSERT_TRUE(loaded.load(path_of(dir / "s.xml")));
    EXPECT_TRUE(loaded == original);
}

TEST(XmlTreeFiles, SavingOverALongerFileLeavesNoTail) {
    zel::test::temp_folder dir;
    zel::test::write_file(dir / "s.xml", std::string(5000, 'x'));
    const zel::xml::tree small = parsed("<a/>");
    ASSERT_TRUE(small.save(path_of(dir / "s.xml")));
    EXPECT_EQ(zel::test::read_file(dir / "s.xml"), std::string(small.format(2, 0).view()));
}

TEST(XmlTreeFiles, LoadFailuresLeaveTheTree) {
    zel::test::temp_folder dir;
    zel::xml::tree t = parsed("<kept/>");
    EXPECT_FALSE(t.load(path_of(dir / "missing.xml")));
    zel::test::write_file(dir / "comment.xml", "<!-- only a comment -->");
    EXPECT_FALSE(t.load(path_of(dir / "comment.xml")));
    zel::test::write_file(dir / "open.xml", "<a><b></b>");
    EXPECT_FALSE(t.load(path_of(dir / "open.xml")));
    EXPECT_FALSE(t.load(path_of(dir.path())));
    EXPECT_EQ(t.name, "kept");

    zel::filesystem2::path drive;
    drive.parse(u"C:\\x.xml");
    EXPECT_FALSE(t.load(drive));
    EXPECT_FALSE(t.save(drive));
    EXPECT_FALSE(t.save(path_of(dir / "no/such/folder/x.xml")));

    // A file being written elsewhere without sharing cannot be saved over.
    zel::filesystem2::file::handle held;
    zel::filesystem2::file::open_handle(held, zel::string((dir / "busy.xml").c_str()), 13);
    EXPECT_FALSE(t.save(path_of(dir / "busy.xml")));
}

TEST(XmlTreeFiles, LargeDocumentsLoadAcrossReadBlocks) {
    zel::test::temp_folder dir;
    std::string text = "<list>";
    for (int i = 0; i < 3000; ++i)
        text += "<item n=\"" + std::to_string(i) + "\">value " + std::to_string(i) + "</item>";
    text += "</list>trailing bytes are ignored";
    zel::test::write_file(dir / "big.xml", text);
    zel::xml::tree t;
    ASSERT_TRUE(t.load(path_of(dir / "big.xml")));
    EXPECT_EQ(t.nodes.size(), 3000);
}

}  // namespace
