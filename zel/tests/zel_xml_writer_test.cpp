#include "zel_xml_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crypto_test_support.h"
#include "support/temp_folder.h"
#include "zel_format.h"
#include "zel_xml_tree_builder.h"

namespace {

using zel::stable_array;
using zel::xml::tree;

stable_array<char> T(const std::string& text) {
    return stable_array<char>::intern(zel::array_const_ref<char>(text.data(), static_cast<int32_t>(text.size())));
}
void set(tree& t, const std::string& name, const std::string& value) {
    t.attributes.find_or_insert(zel::array_const_ref<char>(name.data(), static_cast<int32_t>(name.size()))).value =
        T(value);
}
std::string S(const zel::string& s) { return std::string(s.data(), static_cast<std::size_t>(s.size())); }

std::string named(const tree& t, const char* layout) {
    zel::string out("prefix:");
    t.format_named(out, layout);
    return S(out);
}

// <a x="1"><b>t</b><c/></a>
tree small() {
    tree a(T("a"));
    set(a, "x", "1");
    a.nodes.add_with_data(T("b"), T("t"));
    a.nodes.add(T("c"));
    return a;
}

// A pres-rules document as the XCAP writer builds it. The golden texts below parse with Python's
// xml.etree.ElementTree back into the same elements, attributes and texts.
tree pres_rules() {
    tree ruleset(T("cr:ruleset"));
    set(ruleset, "xmlns:cr", "urn:ietf:params:xml:ns:common-policy");
    set(ruleset, "xmlns:pr", "urn:ietf:params:xml:ns:pres-rules");
    tree& rule = ruleset.nodes.add(T("cr:rule"));
    set(rule, "id", "wp_prs_allow_own");
    tree& conditions = rule.nodes.add(T("cr:conditions"));
    tree& identity = conditions.nodes.add(T("cr:identity"));
    tree& one = identity.nodes.add(T("cr:one"));
    set(one, "id", "sip:alice@example.com");
    identity.nodes.add_empty();
    tree& actions = rule.nodes.add(T("cr:actions"));
    actions.nodes.add_with_data(T("pr:sub-handling"), T("allow"));
    tree& note = rule.nodes.add(T("note"));
    note.data = T("a < b & \"c\"");
    note.nodes.add(T("empty"));
    return ruleset;
}

TEST(XmlWriter, PrettyAndOpenxcapLayouts) {
    const tree a = small();
    EXPECT_EQ(named(a, "pretty"), "prefix:<a x=\"1\">\n  <b>t</b>\n  <c/>\n</a>\n");
    EXPECT_EQ(named(a, "openxcap"), "prefix:<a x=\"1\">\n  <b>t</b>\n  <c></c>\n</a>\n");
    EXPECT_EQ(named(a, ""), "prefix:<a x=\"1\"><b>t</b><c/></a>");
    EXPECT_EQ(named(a, "Pretty"), "prefix:<a x=\"1\"><b>t</b><c/></a>");
    EXPECT_EQ(S(a.format_compact_no_self_close()), "<a x=\"1\"><b>t</b><c></c></a>");
    EXPECT_EQ(S(a.format_default()), "<a x=\"1\"><b>t</b><c/></a>");
    EXPECT_EQ(S(a.format(4, 2)), "  <a x=\"1\">\n      <b>t</b>\n      <c/>\n  </a>\n");
    EXPECT_EQ(S(a.format_no_self_close()), "<a x=\"1\">\n  <b>t</b>\n  <c></c>\n</a>\n");
    EXPECT_EQ(S(a.nodes.format(2, 1)), " <b>t</b>\n <c/>\n");

    const tree doc = pres_rules();
    EXPECT_EQ(named(doc, "pretty"),
              "prefix:<cr:ruleset\n"
              "  xmlns:cr=\"urn:ietf:params:xml:ns:common-policy\"\n"
              "  xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\">\n"
              "    <cr:rule id=\"wp_prs_allow_own\">\n"
              "      <cr:conditions>\n"
              "        <cr:identity>\n"
              "          <cr:one id=\"sip:alice@example.com\"/>\n"
              "        </cr:identity>\n"
              "      </cr:conditions>\n"
              "      <cr:actions>\n"
              "        <pr:sub-handling>allow</pr:sub-handling>\n"
              "      </cr:actions>\n"
              "      <note>\n"
              "        a &lt; b &amp; &quot;c&quot;\n"
              "        <empty/>\n"
              "      </note>\n"
              "    </cr:rule>\n"
              "</cr:ruleset>\n");
    EXPECT_EQ(named(doc, "openxcap"),
              "prefix:<cr:ruleset\n"
              "  xmlns:cr=\"urn:ietf:params:xml:ns:common-policy\"\n"
              "  xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\">\n"
              "    <cr:rule id=\"wp_prs_allow_own\">\n"
              "      <cr:conditions>\n"
              "        <cr:identity>\n"
              "          <cr:one id=\"sip:alice@example.com\"></cr:one>\n"
              "        </cr:identity>\n"
              "      </cr:conditions>\n"
              "      <cr:actions>\n"
              "        <pr:sub-handling>allow</pr:sub-handling>\n"
              "      </cr:actions>\n"
              "      <note>\n"
              "        a &lt; b &amp; &quot;c&quot;\n"
              "        <empty></empty>\n"
              "      </note>\n"
              "    </cr:rule>\n"
              "</cr:ruleset>\n");
    EXPECT_EQ(S(doc.format_default()),
              "<cr:ruleset xmlns:cr=\"urn:ietf:params:xml:ns:common-policy\" "
              "xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\"><cr:rule id=\"wp_prs_allow_own\"><cr:conditions>"
              "<cr:identity><cr:one id=\"sip:alice@example.com\"/></cr:identity></cr:conditions><cr:actions>"
              "<pr:sub-handling>allow</pr:sub-handling></cr:actions><note>a &lt; b &amp; &quot;c&quot;<empty/>"
              "</note></cr:rule></cr:ruleset>");
}

TEST(XmlWriter, TreesAreArgumentsOfTheTextFormatter) {
    const tree a = small();
    EXPECT_EQ(S(zel::string::formatted("body=%{} end", a)), "body=<a x=\"1\"><b>t</b><c/></a> end");
    EXPECT_EQ(S(zel::string::formatted("%{pretty}", a)), "<a x=\"1\">\n  <b>t</b>\n  <c/>\n</a>\n");
    EXPECT_EQ(S(zel::string::formatted("%{openxcap}", a)), "<a x=\"1\">\n  <b>t</b>\n  <c></c>\n</a>\n");
}

TEST(XmlWriter, AttributesBreakOntoTheirOwnLinesAtWidth61) {
    // Width: level + name length + value length + 2 per attribute.
    for (int32_t width : {60, 61}) {
        tree e(T("e"));
        set(e, "n", std::string(static_cast<std::size_t>(width - 3), 'v'));
        e.nodes.add(T("c"));
        const std::string value(static_cast<std::size_t>(width - 3), 'v');
        const std::string expected =
            width == 60 ? "<e n=\"" + value + "\">\n  <c/>\n</e>\n" : "<e\n  n=\"" + value + "\">\n    <c/>\n</e>\n";
        EXPECT_EQ(S(e.format()), expected) << width;
    }
    // The level counts too, and escaping does not.
    tree e(T("e"));
    set(e, "n", std::string(49, '&'));
    EXPECT_EQ(S(e.format(2, 10)).substr(0, 14), "          <e\n ");
}

TEST(XmlWriter, EscapesMarkupAndControlBytesButNotWhiteSpace) {
    zel::string scratch("old");
    const zel::array_const_ref<char> plain("plain text");
    EXPECT_EQ(zel::xml::escape(scratch, plain).data(), plain.data());
    EXPECT_EQ(S(zel::xml::escaped("<a href='x'>&\"</a>")), "&lt;a href=&apos;x&apos;&gt;&amp;&quot;&lt;/a&gt;");
    EXPECT_EQ(S(zel::xml::escaped("\t\n\v\f\r\x01\x08\x0E\x1F\x7F\x80\xFF")),
              "\t\n\v\f\r&#1;&#8;&#14;&#31;&#127;\x80\xFF");
    tree e(T("e"), T("tab\there\r\nline"));
    set(e, "v", "tab\there\nline\r \x1F\v");
    EXPECT_EQ(S(e.format_default()), "<e v=\"tab&#9;here&#10;line&#13; &#31;\v\">tab\there\r\nline</e>");
}

// Attribute values with white space other than spaces, written in every layout, read back the
// same through our reader and through Python's ElementTree.
TEST(XmlWriter, WhiteSpaceInAttributeValuesSurvivesAConformingReader) {
    const std::string values[] = {"tab\there",      "line\nbreak",
                                  "cr\rreturn",     "crlf\r\nend",
                                  " \t\n\r ",       "\n",
                                  "\r\n\r\n",       "mixed &<>\"' \t\xC3\xA9",
                                  "  two  spaces ", "",
                                  "plain"};
    tree e(T("e"));
    for (std::size_t i = 0; i < std::size(values); ++i) set(e, "v" + std::to_string(i), values[i]);
    e.nodes.add_with_data(T("c"), T("data\tkeeps\nraw"));

    std::string expected;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        expected += "v" + std::to_string(i) + " " + zel_test::to_hex(values[i]) + "\n";
    }
    zel::test::temp_folder dir;
    int layout = 0;
    for (const zel::string& text : {e.format(), e.format_no_self_close(), e.format_default()}) {
        SCOPED_TRACE(S(text));
        tree again;
        ASSERT_TRUE(zel::xml::tree_builder::parse(again, text.view()));
        EXPECT_TRUE(again == e);

        const std::string file = dir / ("layout" + std::to_string(layout++) + ".xml");
        zel::test::write_file(file, S(text));
        std::string printed;
        ASSERT_EQ(zel::test::run_python(dir, R"(
import sys
import xml.etree.ElementTree as ET
for name, value in ET.parse(sys.argv[1]).getroot().attrib.items():
    print(name, value.encode("utf-8").hex())
)",
                                        {file}, &printed),
                  0);
        EXPECT_EQ(printed, expected);
    }
}

TEST(XmlWriter, OnlyOneCompleteCdataSectionIsWrittenRaw) {
    struct cdata_case {
        const char* data;
        const char* written;
    };
    const cdata_case cases[] = {
        {"<![CDATA[x<y]]>", "<![CDATA[x<y]]>"},
        {"<![CDATA[]]>", "<![CDATA[]]>"},
        {"<![CDATA[x<y", "&lt;![CDATA[x&lt;y"},
        {"<![CDATA", "&lt;![CDATA"},
        {"<![CDATA[a]]><evil/>", "&lt;![CDATA[a]]&gt;&lt;evil/&gt;"},
        {"<![CDATA[a]]><evil/><![CDATA[b]]>", "&lt;![CDATA[a]]&gt;&lt;evil/&gt;&lt;![CDATA[b]]&gt;"},
    };
    for (const auto& c : cases) {
        tree e(T("e"), T(c.data));
        EXPECT_EQ(S(e.format_default()), std::string("<e>") + c.written + "</e>") << c.data;
    }
}

TEST(XmlWriter, EmptyTreesWriteNothingAndUnnamedTreesKeepTheirData) {
    EXPECT_EQ(S(tree().format()), "");
    EXPECT_EQ(S(tree().format_default()), "");
    tree unnamed(T(""), T("d"));
    EXPECT_EQ(S(unnamed.format_default()), "<>d</>");
    tree parent(T("p"));
    parent.nodes.add_empty();
    parent.nodes.add(T("c"));
    parent.nodes.add_empty();
    EXPECT_EQ(S(parent.format()), "<p>\n  <c/>\n</p>\n");
    EXPECT_EQ(S(parent.format_default()), "<p><c/></p>");
}

}  // namespace
