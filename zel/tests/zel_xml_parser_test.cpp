#include "zel_xml_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string str(zel::array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }

// Records every event as text; content bytes are collected into "text:" events.
class recorder : public zel::xml::observer {
public:
    std::vector<std::string> events;
    std::string refuse_start;  // element_start of this name answers false
    bool resolve_custom = false;

    bool element_start(zel::array_const_ref<char> name) override {
        flush();
        events.push_back("start:" + str(name));
        return str(name) != refuse_start;
    }
    bool element_end() override {
        flush();
        events.push_back("end");
        return true;
    }
    bool element_end_named(zel::array_const_ref<char> name) override {
        flush();
        events.push_back("end:" + str(name));
        return true;
    }
    bool attribute(zel::array_const_ref<char> name, zel::array_const_ref<char> value) override {
        flush();
        events.push_back("attr:" + str(name) + "=" + str(value));
        return true;
    }
    bool character(char byte) override {
        text += byte;
        return true;
    }
    void reset() override {}
    bool resolve_entity(zel::array_const_ref<char> reference, zel::string& out) override {
        if (!resolve_custom || str(reference) != "&me;") return false;
        out.assign(zel::array_const_ref<char>("ME", 2));
        return true;
    }
    bool resolve_character_reference(uint32_t cp, zel::string& out) override {
        if (!resolve_custom || cp != 42) return false;
        out.assign(zel::array_const_ref<char>("<42>", 4));
        return true;
    }

    std::vector<std::string> finish() {
        flush();
        return events;
    }

    std::string text;

private:
    void flush() {
        if (!text.empty()) events.push_back("text:" + text);
        text.clear();
    }
};

struct outcome {
    bool ok;
    int32_t used;
    int32_t state;
    std::vector<std::string> events;
};

outcome run(const std::string& doc, recorder& r) {
    zel::xml::parser p(r);
    int32_t used = -1;
    const bool ok = p.feed(doc.data(), static_cast<int32_t>(doc.size()), &used);
    return {ok, used, p.state(), r.finish()};
}

outcome run(const std::string& doc) {
    recorder r;
    return run(doc, r);
}

using events = std::vector<std::string>;

TEST(XmlTokenizer, SkipsPrologAndReadsTheRoot) {
    const std::string doc =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE note SYSTEM \"x.dtd\">\n<!-- a -- b -->"
        "<note><to>Tove</to></note>";
    const outcome o = run(doc);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.state, zel::xml::parser::end_state);
    EXPECT_EQ(o.events, (events{"start:note", "start:to", "text:Tove", "end:to", "end:note"}));
}

TEST(XmlTokenizer, TagsAndAttributes) {
    EXPECT_EQ(run("<a/>").events, (events{"start:a", "end"}));
    EXPECT_EQ(run("<a></b>").events, (events{"start:a", "end:b"}));
    EXPECT_EQ(run("<a b = 'x&amp;y' c=\"1\"\t/>").events, (events{"start:a", "attr:b=x&y", "attr:c=1", "end"}));
    EXPECT_EQ(run("<a b='&unknown;'/>").events, (events{"start:a", "attr:b=&unknown;", "end"}));
    EXPECT_EQ(run("<a b='&lt'/>").events, (events{"start:a", "attr:b=&lt", "end"}));
    EXPECT_EQ(run("<a b='\"' c=\"'\"></a >").events, (events{"start:a", "attr:b=\"", "attr:c='", "end:a"}));
    EXPECT_EQ(run("<a><b/><c x='1'>t</c></a>").events,
              (events{"start:a", "start:b", "end", "start:c", "attr:x=1", "text:t", "end:c", "end:a"}));
}

TEST(XmlTokenizer, MalformedInputStopsInError) {
    for (const char* doc : {"< a>", "<a b c='1'>", "<a b=1>", "<a></ a>", "<a></a b>", "<a/ >", "<a b='1'/x>"}) {
        const outcome o = run(doc);
        EXPECT_FALSE(o.ok) << doc;
        EXPECT_EQ(o.state, zel::xml::parser::error_state) << doc;
    }
}

TEST(XmlTokenizer, References) {
    EXPECT_EQ(run("<a>x&#65;&#x42;&#X43;</a>").events, (events{"start:a", "text:xAB&#X43;", "end:a"}));
    EXPECT_EQ(run("<a>&#;</a>").events, (events{"start:a", "text:&#;", "end:a"}));
    EXPECT_EQ(run("<a>&amp;&lt;&gt;&quot;&apos;&nbsp;&euro;</a>").events,
              (events{"start:a", "text:&<>\"' \xE2\x82\xAC", "end:a"}));
    EXPECT_EQ(run("<a>&AMP; &x y&</a>").events, (events{"start:a", "text:&AMP; &x y&", "end:a"}));
    EXPECT_EQ(run("<a>&#xe9;&#233;&#x20AC;&#x1F600;</a>").events,
              (events{"start:a", "text:\xC3\xA9\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "end:a"}));
    EXPECT_EQ(run("<a>&#4294967295;&#4294967296;&#x;&#12a</a>").events,
              (events{"start:a", "text:\xEF\xBF\xBD&#4294967296;&#x;&#12a", "end:a"}));
    EXPECT_EQ(run("<a v='&#x41;&#66;&#x;'/>").events, (events{"start:a", "attr:v=AB&#x;", "end"}));
    recorder r;
    r.resolve_custom = true;
    EXPECT_EQ(run("<a v='&me;&#42;'>&me;&#42;&#43;</a>", r).events,
              (events{"start:a", "attr:v=ME<42>", "text:ME<42>+", "end:a"}));
}

TEST(XmlTokenizer, CharacterReferencesNeverGiveInvalidUtf8) {
    const struct {
        const char* doc;
        const char* text;
    } cases[] = {
        {"<a>&#0;</a>", "\xEF\xBF\xBD"},
        {"<a>&#x0000;</a>", "\xEF\xBF\xBD"},
        {"<a>&#xD800;</a>", "\xEF\xBF\xBD"},
        {"<a>&#xDFFF;</a>", "\xEF\xBF\xBD"},
        {"<a>&#xD7FF;</a>", "\xED\x9F\xBF"},
        {"<a>&#xE000;</a>", "\xEE\x80\x80"},
        {"<a>&#x10FFFF;</a>", "\xF4\x8F\xBF\xBF"},
        {"<a>&#x110000;</a>", "\xEF\xBF\xBD"},
        {"<a>&#x200041;</a>", "\xEF\xBF\xBD"},
        {"<a>&#xFFFFFFFF;</a>", "\xEF\xBF\xBD"},
        {"<a>&#x7F;&#x80;&#x7FF;&#x800;&#xFFFF;&#x10000;</a>",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.doc).events, (events{"start:a", std::string("text:") + c.text, "end:a"})) << c.doc;
}

TEST(XmlTokenizer, CommentsInstructionsAndCdata) {
    EXPECT_EQ(run("<a><![CDATA[a]]b]]]>c</a>").events, (events{"start:a", "text:a]]b]c", "end:a"}));
    EXPECT_EQ(run("<a><![CDATA[<x>&amp;]]></a>").events, (events{"start:a", "text:<x>&amp;", "end:a"}));
    EXPECT_EQ(run("<a><![CDAT[ x ]>y</a>").events, (events{"start:a", "text:y", "end:a"}));
    EXPECT_EQ(run("<a>1<!-- c -- d -->2<?pi x?>3<!DOCTYPE y>4</a>").events, (events{"start:a", "text:1234", "end:a"}));
    EXPECT_EQ(run("<?a?b?><!-- -x- --><r/>").events, (events{"start:r", "end"}));
}

TEST(XmlTokenizer, ProcessingInstructionsEndAtTheFirstQuestionMarkAndGreaterThan) {
    const struct {
        const char* doc;
        events expected;
    } cases[] = {
        {"<a>1<?pi x?\?>2<b>lost</b>3<?q?>4</a>",
         {"start:a", "text:12", "start:b", "text:lost", "end:b", "text:34", "end:a"}},
        {"<a>1<?\?>2</a>", {"start:a", "text:12", "end:a"}},
        {"<a>1<?pi?>2</a>", {"start:a", "text:12", "end:a"}},
        {"<a>1<?pi ?\?\?>2</a>", {"start:a", "text:12", "end:a"}},
        {"<a>1<?pi a?b ?c? >d?>2</a>", {"start:a", "text:12", "end:a"}},
        {"<a>1<?pi x?><b/>2</a>", {"start:a", "text:1", "start:b", "end", "text:2", "end:a"}},
        {"<?xml version='1.0'?\?><r/>", {"start:r", "end"}},
        {"<?pi ?\?\?><?q ?x?><r/>", {"start:r", "end"}},
        {"<?pi ?\?><!-- ? -->?><r/>", {"start:r", "end"}},
    };
    for (const auto& c : cases) {
        const outcome o = run(c.doc);
        EXPECT_TRUE(o.ok) << c.doc;
        EXPECT_EQ(o.state, zel::xml::parser::end_state) << c.doc;
        EXPECT_EQ(o.events, c.expected) << c.doc;
    }
    // An instruction cut off by the end of the input leaves the document open.
    for (const char* doc : {"<a>1<?pi x?", "<a>1<?pi x?\?", "<a>1<?pi x", "<?pi ?", "<?pi ?\?"}) {
        const outcome o = run(doc);
        EXPECT_TRUE(o.ok) << doc;
        EXPECT_NE(o.state, zel::xml::parser::end_state) << doc;
    }
}

TEST(XmlTokenizer, StopsAfterTheRootElement) {
    const std::string doc = "<a>x</a><b/>trailing";
    recorder r;
    const outcome o = run(doc, r);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.used, 8);
    EXPECT_EQ(o.events, (events{"start:a", "text:x", "end:a"}));
}

TEST(XmlTokenizer, ObserverRefusalStops) {
    recorder r;
    r.refuse_start = "b";
    const outcome o = run("<a><b>text</b></a>", r);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.used, 6);
    EXPECT_EQ(o.events, (events{"start:a", "start:b"}));
}

TEST(XmlTokenizer, InputSplitAnywhere) {
    const std::string doc =
        "<?xml version='1.0'?\?><r a='&amp;&#x41;'>x&lt;y<![CDATA[]]]]><!--c--><?pi ?\?>?><c/>&#233;</r>";
    const events whole = run(doc).events;
    for (size_t cut = 0; cut <= doc.size(); ++cut) {
        recorder r;
        zel::xml::parser p(r);
        ASSERT_TRUE(p.feed(doc.data(), static_cast<int32_t>(cut)));
        ASSERT_TRUE(p.feed(doc.data() + cut, static_cast<int32_t>(doc.size() - cut)));
        EXPECT_EQ(p.state(), zel::xml::parser::end_state);
        EXPECT_EQ(r.finish(), whole) << cut;
    }
}

TEST(XmlTokenizer, NestingDepthIsLimited) {
    const int limit = zel::xml::parser::max_depth;
    std::string deep_ok, too_deep;
    for (int i = 0; i < limit; ++i) deep_ok += "<e>";
    for (int i = 0; i < limit; ++i) deep_ok += "</e>";
    const outcome ok = run(deep_ok);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.state, zel::xml::parser::end_state);

    for (int i = 0; i <= limit; ++i) too_deep += "<e>";
    const outcome deep = run(too_deep);
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(deep.events.size(), static_cast<size_t>(limit));
}

TEST(XmlTokenizer, BuiltinEntityTable) {
    recorder r;
    zel::xml::parser p(r);
    zel::string out("keep");
    EXPECT_FALSE(zel::xml::resolve_builtin_entity(p, zel::array_const_ref<char>("&foo;", 5), out));
    EXPECT_EQ(str(zel::array_const_ref<char>(out.data(), out.size())), "keep");
    EXPECT_TRUE(zel::xml::resolve_builtin_entity(p, zel::array_const_ref<char>("&quot;", 6), out));
    EXPECT_EQ(str(zel::array_const_ref<char>(out.data(), out.size())), "\"");
}

}  // namespace

namespace {

TEST(XmlNamespaceScope, CollectsPrefixDeclarations) {
    zel::string_map attributes;
    attributes.set_move("xmlns", zel::stable_array<char>::intern("jabber:client"));
    attributes.set_move("id", zel::stable_array<char>::intern("1"));
    attributes.set_move("xmlns:stream", zel::stable_array<char>::intern("old"));
    attributes.set_move("xmlnsx", zel::stable_array<char>::intern("no"));
    attributes.set_move("xmlns:stream", zel::stable_array<char>::intern("http://etherx.jabber.org/streams"));
    attributes.set_move("xmlns:", zel::stable_array<char>::intern("urn:later"));  // also the empty prefix
    const zel::xml::namespace_scope root(attributes, nullptr);
    EXPECT_EQ(root.parent, nullptr);
    ASSERT_EQ(root.prefixes.size(), 2);
    EXPECT_EQ(root.prefixes.find(zel::array_const_ref<char>())->view(), "urn:later");
    EXPECT_EQ(root.prefixes.find(zel::array_const_ref<char>("stream"))->view(), "http://etherx.jabber.org/streams");

    zel::string_map none;
    const zel::xml::namespace_scope child(none, &root);
    EXPECT_EQ(child.parent, &root);
    EXPECT_TRUE(child.prefixes.empty());
}

}  // namespace
