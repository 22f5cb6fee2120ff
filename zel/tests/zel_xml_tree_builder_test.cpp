#include "zel_xml_tree_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "zel_exception.h"
#include "zel_stream.h"
#include "zel_xml_writer.h"

namespace {

using zel::stable_array;
using zel::xml::tree;
using zel::xml::tree_builder;
using view = zel::array_const_ref<char>;

view V(const std::string& s) { return view(s.data(), static_cast<int32_t>(s.size())); }
std::string S(const zel::string& s) { return std::string(s.data(), static_cast<std::size_t>(s.size())); }

bool parse(tree& t, const std::string& text, int32_t* consumed = nullptr) {
    return tree_builder::parse(t, V(text), consumed);
}

tree parsed(const std::string& text) {
    tree t;
    EXPECT_TRUE(parse(t, text)) << text;
    return t;
}

// Hands out the text in blocks of at most `block` bytes; may throw after some reads.
class text_source : public zel::deserializer {
public:
    text_source(std::string text, int32_t block, int32_t throw_after = -1)
        : text_(std::move(text)), block_(block), throw_after_(throw_after) {}
    int32_t read(zel::array_ref<unsigned char> bytes) override {
        if (throw_after_ >= 0 && reads_ == throw_after_) zel::throw_general_exception("read failed");
        ++reads_;
        const std::size_t n = std::min(
            {static_cast<std::size_t>(bytes.size()), static_cast<std::size_t>(block_), text_.size() - position_});
        std::copy_n(text_.data() + position_, n, bytes.data());
        position_ += n;
        return static_cast<int32_t>(n);
    }
    zel::optional<int64_t> remaining() override { return {}; }
    zel::seekable* seekable() override { return nullptr; }
    int32_t reads() const { return reads_; }

private:
    std::string text_;
    int32_t block_;
    int32_t throw_after_;
    std::size_t position_ = 0;
    int32_t reads_ = 0;
};

class text_sink : public zel::serializer {
public:
    explicit text_sink(int32_t limit = INT32_MAX) : limit_(limit) {}
    int32_t write(zel::array_const_ref<unsigned char> bytes) override {
        const int32_t n = std::min(bytes.size(), limit_);
        text.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
        ++writes;
        return n;
    }
    zel::optional<int64_t> remaining() override { return {}; }
    zel::seekable* seekable() override { return nullptr; }
    std::string text;
    int32_t writes = 0;

private:
    int32_t limit_;
};

TEST(XmlTreeBuilder, DataIsTheElementsOwnTextTrimmed) {
    const tree a = parsed("<a>  <b>t</b>  </a>");
    EXPECT_EQ(a.data, "");
    ASSERT_EQ(a.nodes.size(), 1);
    EXPECT_EQ(a.nodes[0]->data, "t");

    const tree mixed = parsed("<a> x <b/> y </a>");
    EXPECT_EQ(mixed.data, "x  y");
    EXPECT_EQ(mixed.nodes[0]->data, "");

    EXPECT_EQ(parsed("<a>x&amp;y</a>").data, "x&y");
    EXPECT_EQ(parsed("<a>&foo;</a>").data, "&foo;");
    EXPECT_EQ(parsed("<a>&nbsp;x</a>").data, "x");
    EXPECT_EQ(parsed("<a>&#233;&#x20AC;&euro;&lt;</a>").data, "\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC<");
    EXPECT_EQ(parsed("<a><![CDATA[ <b> ]]></a>").data, "<b>");
    EXPECT_EQ(parsed("<a>\n\t line one\n line two \r\n</a>").data, "line one\n line two");
}

TEST(XmlTreeBuilder, AttributesKeepFirstPlaceAndLastValue) {
    const tree a = parsed("<a b='1' c=\"x&quot;y\" b=\"2\"/>");
    ASSERT_EQ(a.attributes.size(), 2);
    EXPECT_EQ(a.attributes[0].name, "b");
    EXPECT_EQ(a.attributes[0].value, "2");
    EXPECT_EQ(a.attributes[1].value, "x\"y");
}

// Elements with many attributes: names in descending order, some of them repeated at the end.
TEST(XmlTreeBuilder, ManyAttributesCostLogarithmicComparisonsEach) {
    const int n = 20000;
    std::string text = "<e";
    for (int i = n; i > 0; --i) text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    int repeated = 0;
    for (int i = 1; i <= n; i += 97, ++repeated) text += " a" + std::to_string(i) + "='again'";
    text += "><c x='1' y='2' x='3'/></e>";

    tree_builder builder;
    zel::xml::parser tokenizer(builder);
    ASSERT_TRUE(tokenizer.feed(text.data(), static_cast<int32_t>(text.size())));
    ASSERT_TRUE(builder.result());
    const tree& e = *builder.result();
    ASSERT_EQ(e.attributes.size(), n);
    for (int i = n; i > 0; --i) {
        const zel::stable_array_pair& attribute = e.attributes[n - i];
        ASSERT_EQ(S(zel::string(attribute.name.view())), "a" + std::to_string(i));
        ASSERT_EQ(S(zel::string(attribute.value.view())), (i - 1) % 97 == 0 ? "again" : std::to_string(i));
    }
    ASSERT_EQ(e.nodes.size(), 1);
    ASSERT_EQ(e.nodes[0]->attributes.size(), 2);
    EXPECT_EQ(e.nodes[0]->attributes[0].value, "3");

    // Each attribute costs about log2(n) = 15 comparisons; looking through all earlier names would
    // cost n * n / 2.
    const int64_t attributes = n + repeated + 3;
    EXPECT_LE(builder.attribute_name_comparisons(), attributes * 2 * 16);
}

// Attributes that arrive for an element after one of its children closed still find its names.
TEST(XmlTreeBuilder, LateAttributesFindTheEarlierOnes) {
    tree_builder builder;
    ASSERT_TRUE(builder.element_start("r"));
    ASSERT_TRUE(builder.attribute("a", "1"));
    ASSERT_TRUE(builder.attribute("b", "2"));
    ASSERT_TRUE(builder.element_start("c"));
    ASSERT_TRUE(builder.attribute("a", "child"));
    ASSERT_TRUE(builder.element_end());
    ASSERT_TRUE(builder.attribute("a", "3"));
    ASSERT_TRUE(builder.attribute("d", "4"));
    ASSERT_TRUE(builder.element_end_named("r"));
    const tree& r = *builder.result();
    ASSERT_EQ(r.attributes.size(), 3);
    EXPECT_EQ(r.attributes[0].value, "3");
    EXPECT_EQ(r.attributes[1].value, "2");
    EXPECT_EQ(r.attributes[2].name, "d");
    EXPECT_EQ(r.nodes[0]->attributes[0].value, "child");
}

TEST(XmlTreeBuilder, PrologCommentsAndInstructionsProduceNothing) {
    const tree t =
        parsed("<?xml version=\"1.0\"?>\n<!DOCTYPE x>\n<!-- c --><root><?pi x?><!-- inner -->text<child/></root>");
    EXPECT_EQ(t.name, "root");
    EXPECT_EQ(t.data, "text");
    EXPECT_EQ(t.nodes.size(), 1);
}

TEST(XmlTreeBuilder, FailuresLeaveTheTargetUnchanged) {
    for (const char* text : {"<a></b>", "<a>", "<a><b></a>", "", "<!-- only a comment -->", "<?xml version='1.0'?>",
                             "< a/>", "<a b=1/>", "<a b/>", "<a/ >", "text only"}) {
        SCOPED_TRACE(text);
        tree target(stable_array<char>::intern("kept"));
        EXPECT_FALSE(parse(target, text));
        EXPECT_EQ(target.name, "kept");
    }
}

TEST(XmlTreeBuilder, StopsAfterTheRootAndCountsTheBytesUsed) {
    tree t;
    int32_t consumed = -1;
    ASSERT_TRUE(parse(t, "<a/>trailing <garbage", &consumed));
    EXPECT_EQ(consumed, 4);
    ASSERT_TRUE(parse(t, "  <r><c/></r> <next/>", &consumed));
    EXPECT_EQ(consumed, 13);
    EXPECT_EQ(t.nodes.size(), 1);
}

TEST(XmlTreeBuilder, NestingBeyondTheLimitFails) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    tree t;
    EXPECT_FALSE(parse(t, deep));
    std::string ok;
    for (int i = 0; i < 200; ++i) ok += "<a>";
    for (int i = 0; i < 200; ++i) ok += "</a>";
    EXPECT_TRUE(parse(t, ok));
}

TEST(XmlTreeBuilder, EventsOutsideAnElementFail) {
    tree_builder builder;
    EXPECT_FALSE(builder.attribute("a", "b"));
    EXPECT_FALSE(builder.character('x'));
    EXPECT_FALSE(builder.element_end());
    EXPECT_TRUE(builder.element_start("r"));
    EXPECT_FALSE(builder.element_end_named("s"));
    EXPECT_TRUE(builder.element_end_named("r"));
    EXPECT_FALSE(builder.element_end());
    ASSERT_TRUE(builder.result());
    builder.reset();
    EXPECT_FALSE(builder.result());
}

TEST(XmlTreeBuilder, WrittenTextsParseBackIntoTheSameTree) {
    const std::string source =
        "<cr:ruleset xmlns:cr='urn:ietf:params:xml:ns:common-policy'><cr:rule id='a&amp;b'>"
        "<cr:conditions><cr:identity><cr:one id=\"sip:alice@example.com\"/></cr:identity></cr:conditions>"
        "<note>a &lt; b &apos;c&apos;<x/></note><data><![CDATA[raw <xml>]]></data></cr:rule></cr:ruleset>";
    const tree original = parsed(source);
    EXPECT_EQ(original.nodes[0]->nodes[2]->data, "raw <xml>");
    for (const zel::string& text : {original.format(), original.format_no_self_close(), original.format_default(),
                                    original.format_compact_no_self_close()}) {
        SCOPED_TRACE(S(text));
        tree again;
        ASSERT_TRUE(tree_builder::parse(again, text.view()));
        EXPECT_TRUE(again == original);
    }
}

TEST(XmlTreeLoad, ReadsStreamsInBlocks) {
    const std::string text = "<?xml version='1.0'?><a><b>" + std::string(10000, 'x') + "</b></a> ignored";
    for (int32_t block : {1, 7, 4096, 100000}) {
        text_source source(text, block);
        tree t;
        ASSERT_TRUE(t.load(source)) << block;
        EXPECT_EQ(t.nodes[0]->data.size(), 10000);
    }
    // Blocks after the root's end are still read but ignored.
    text_source tail("<a/>" + std::string(9000, '!'), 4096);
    tree t;
    EXPECT_TRUE(t.load(tail));
    EXPECT_EQ(tail.reads(), 4);
}

TEST(XmlTreeLoad, FailuresAndStreamErrorsLeaveTheTree) {
    tree target(stable_array<char>::intern("kept"));
    text_source comment("<!-- only -->", 4096);
    EXPECT_FALSE(target.load(comment));
    text_source broken("<a><b></a>", 4096);
    EXPECT_FALSE(target.load(broken));
    text_source throwing("<a><b>" + std::string(5000, 'x'), 4096, 1);
    EXPECT_FALSE(target.load(throwing));
    EXPECT_EQ(target.name, "kept");
}

TEST(XmlTreeLoad, WriteToSendsTheIndentedTextInOneWrite) {
    const tree t = parsed("<a x='1'><b>t</b><c/></a>");
    text_sink sink;
    EXPECT_TRUE(t.write_to(sink));
    EXPECT_EQ(sink.writes, 1);
    EXPECT_EQ(sink.text, "<a x=\"1\">\n  <b>t</b>\n  <c/>\n</a>\n");
    text_sink short_sink(5);
    EXPECT_FALSE(t.write_to(short_sink));
}

}  // namespace
