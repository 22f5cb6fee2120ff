#include "zel_mime.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

pairs listed(const zel::xml::owned_pairs& parameters) {
    pairs out;
    for (const auto& p : parameters)
        out.emplace_back(std::string(p->name.data(), static_cast<size_t>(p->name.size())),
                         std::string(p->value.data(), static_cast<size_t>(p->value.size())));
    return out;
}

void add(zel::xml::owned_pairs& parameters, const char* name, const char* value) {
    auto p = zel::auto_ptr<zel::stable_array_pair>(new zel::stable_array_pair);
    p->name = zel::stable_array<char>::intern(name);
    p->value = zel::stable_array<char>::intern(value);
    parameters.push_back(std::move(p));
}

zel::mime::content_type parsed_type(const char* text) {
    zel::mime::content_type t;
    EXPECT_TRUE(t.parse(text)) << text;
    return t;
}

}  // namespace

TEST(MimeToken, SeparatorsControlsAndHighBytesAreNotTokenBytes) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool expected = b >= 33 && b <= 126 && std::string("()<>@,;:\\\"/[]?=").find(c) == std::string::npos;
        EXPECT_EQ(zel::is_token_char(c), expected) << b;
    }
    EXPECT_FALSE(zel::is_token(""));
    EXPECT_TRUE(zel::is_token("form-data"));
    EXPECT_FALSE(zel::is_token("text/plain"));
}

TEST(MimeParameterizedValue, ReadsValueAndParameters) {
    struct {
        std::string text;
        std::string value;
        pairs parameters;
    } cases[] = {
        {"inline", "inline", {}},
        {"inline  \t", "inline", {}},
        {"attachment; filename=\"a b.txt\"", "attachment", {{"filename", "a b.txt"}}},
        {"attachment;filename=x;size=12", "attachment", {{"filename", "x"}, {"size", "12"}}},
        // Separators inside quotes stay in the value; escapes lose their backslash.
        {"v; a=\"x;y\"; b=\"q\\\"r\\\\s\"", "v", {{"a", "x;y"}, {"b", "q\"r\\s"}}},
        // Blanks around '=' and at the end of a piece are dropped; a name without '=' has no value.
        {"v;  a  =  1  ;\tflag;;; b=", "v", {{"a", "1"}, {"flag", ""}, {"b", ""}}},
        // A lone quote is not a quoted value; repeated names are kept in order.
        {"v; a=\"; a=2", "v", {{"a", "\"; a=2"}}},
        {"v; a=1; a=2", "v", {{"a", "1"}, {"a", "2"}}},
        {"v;", "v", {}},
    };
    for (const auto& c : cases) {
        zel::mime::parameterized_value pv;
        ASSERT_TRUE(pv.parse(zel::array_const_ref<char>(c.text))) << c.text;
        EXPECT_EQ(str(pv.value), c.value) << c.text;
        EXPECT_EQ(listed(pv.parameters), c.parameters) << c.text;
    }
}

TEST(MimeParameterizedValue, RejectsAValueThatIsNotATokenAndKeepsTheRecord) {
    zel::mime::parameterized_value pv;
    ASSERT_TRUE(pv.parse("attachment; filename=a"));
    // Content types are not parameterized values: "/" is a separator.
    for (const char* text :
         {"text/plain; charset=utf-8", " inline", "", "; a=b", "  ; a=b", "a b; c=d", "caf\xC3\xA9"}) {
        EXPECT_FALSE(pv.parse(text)) << text;
        EXPECT_EQ(str(pv.value), "attachment");
        EXPECT_EQ(listed(pv.parameters), (pairs{{"filename", "a"}}));
    }
    // A successful read replaces the old parameters.
    ASSERT_TRUE(pv.parse("inline"));
    EXPECT_EQ(str(pv.value), "inline");
    EXPECT_TRUE(pv.parameters.empty());
}

TEST(MimeParameterizedValue, WritesParametersQuotedOnlyWhenNeeded) {
    zel::mime::parameterized_value pv;
    pv.value = "form-data";
    add(pv.parameters, "name", "x");
    add(pv.parameters, "filename", "a;b");
    zel::string out;
    pv.append(out);
    EXPECT_EQ(str(out), "form-data;name=x;filename=\"a;b\"");

    struct {
        const char* name;
        const char* value;
        std::string written;
    } pairs_written[] = {
        {"n", "", "n"},
        {"n", "a b", "n=\"a b\""},
        {"n", "say \"hi\" \\o/", "n=\"say \\\"hi\\\" \\\\o/\""},
        {"n", "caf\xC3\xA9", "n=\"caf\xC3\xA9\""},
        {"", "x", ""},
        {"bad name", "x", ""},
    };
    for (const auto& c : pairs_written) {
        zel::string o("<");
        zel::mime::append_parameter(o, c.name, c.value);
        EXPECT_EQ(str(o), "<" + c.written) << c.name << "=" << c.value;
    }

    // A value that is not a token writes nothing, parameters included; a bad parameter name still
    // gets its separator.
    zel::mime::parameterized_value bad;
    bad.value = "a/b";
    add(bad.parameters, "n", "1");
    zel::string none;
    bad.append(none);
    EXPECT_EQ(str(none), "");
    zel::mime::parameterized_value odd;
    odd.value = "v";
    add(odd.parameters, "a b", "1");
    add(odd.parameters, "c", "2");
    zel::string o;
    odd.append(o);
    EXPECT_EQ(str(o), "v;;c=2");
}

TEST(MimeParameterizedValue, WrittenTextReadsBackTheSameParameters) {
    zel::mime::parameterized_value pv;
    pv.value = "attachment";
    add(pv.parameters, "filename", "quote\" back\\slash;semi");
    add(pv.parameters, "size", "42");
    zel::string out;
    pv.append(out);
    zel::mime::parameterized_value back;
    ASSERT_TRUE(back.parse(out.view()));
    EXPECT_EQ(str(back.value), "attachment");
    EXPECT_EQ(listed(back.parameters), listed(pv.parameters));
}

TEST(ContentType, WritesTypeSubtypeAndParametersOnlyWhenBothAreTokens) {
    struct {
        const char* type;
        const char* subtype;
        std::string type_text;
        std::string full_text;
    } cases[] = {
        {"text", "plain", "text/plain", "text/plain;charset=utf-8;name=\"a b\""},
        {"text", "", "", ""},
        {"", "plain", "", ""},
        {"te xt", "plain", "", ""},
        {"multipart", "mixed/x", "", ""},
    };
    for (const auto& c : cases) {
        zel::mime::content_type ct;
        ct.type = c.type;
        ct.subtype = c.subtype;
        ct.parameters.value_ref("charset").value = zel::stable_array<char>::intern("utf-8");
        ct.parameters.value_ref("name").value = zel::stable_array<char>::intern("a b");
        zel::string t, full;
        ct.append_type(t);
        ct.append(full);
        EXPECT_EQ(str(t), c.type_text) << c.type << "/" << c.subtype;
        EXPECT_EQ(str(full), c.full_text) << c.type << "/" << c.subtype;
    }
}

TEST(ContentType, ParsesTypeSubtypeAndParameters) {
    zel::mime::content_type t = parsed_type("multipart/mixed ; boundary=\"a;b\"; charset=utf-8");
    EXPECT_EQ(t.type, "multipart");
    EXPECT_EQ(t.subtype, "mixed");
    ASSERT_EQ(t.parameters.size(), 2);
    EXPECT_EQ(t.parameters[0].name, "boundary");
    EXPECT_EQ(t.parameters[0].value, "a;b");
    EXPECT_EQ(t.parameters.value_ref("CHARSET").value, "utf-8");
    EXPECT_TRUE(t.is_valid());
    EXPECT_TRUE(zel::mime::is_multipart(t));
    EXPECT_FALSE(zel::mime::is_text(t));
    EXPECT_TRUE(zel::mime::is_application(parsed_type("APPLICATION/pidf+xml")));

    const char* bad[] = {" multipart/mixed", "text",         "/plain",     "text/", "te xt/plain",
                         "text/pl@in",       "text/plain/x", "\xc3\xa9/x", ""};
    for (const char* text : bad) {
        zel::mime::content_type kept = parsed_type("a/b; c=d");
        EXPECT_FALSE(kept.parse(text)) << text;
        EXPECT_EQ(kept.type, "a");
        EXPECT_EQ(kept.subtype, "b");
        EXPECT_EQ(kept.parameters.size(), 1);
    }
    zel::mime::content_type empty;
    EXPECT_FALSE(empty.is_valid());

    // A repeated name keeps one entry with its last value; the written text reads back equal.
    zel::mime::content_type t2 = parsed_type("text/plain; Charset=latin1; name=\"a b;c\"; charset=utf-8");
    ASSERT_EQ(t2.parameters.size(), 2);
    EXPECT_EQ(t2.parameters[0].name, "Charset");
    EXPECT_EQ(t2.parameters[0].value, "utf-8");
    zel::string written;
    t2.append(written);
    EXPECT_EQ(str(written), "text/plain;Charset=utf-8;name=\"a b;c\"");
    EXPECT_TRUE(parsed_type(std::string(str(written)).c_str()).equals(t2));
}

TEST(ContentType, EqualityIgnoresCaseExceptInValues) {
    struct equal_case {
        const char* a;
        const char* b;
        bool equal;
    };
    const equal_case cases[] = {
        {"Text/Plain; Charset=utf-8", "text/plain; charset=utf-8", true},
        {"text/plain; charset=UTF-8", "text/plain; charset=utf-8", false},
        {"text/plain; a=1; b=2", "text/plain; b=2; a=1", false},
        {"text/plain", "text/plain; x", false},
        {"text/plain; x", "text/plain; x", true},
        {"text/plai", "text/plain", false},
        {"text/x.1", "text/X.1", true},
        {"text/x-1", "text/x_1", false},
    };
    for (const equal_case& c : cases) {
        EXPECT_EQ(parsed_type(c.a).equals(parsed_type(c.b)), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(parsed_type(c.b).equals(parsed_type(c.a)), c.equal);
    }
    zel::mime::content_type a;
    zel::mime::content_type b;
    EXPECT_TRUE(a.equals(b));
    a.type = "t\xc3\xa9";
    b.type = "T\xc3\x89";
    EXPECT_FALSE(a.equals(b));
}

TEST(XmlAttributes, ClearReleasesEveryPairAndKeepsTheStorage) {
    zel::xml::owned_pairs list;
    add(list, "a", "shared-value-for-clear-test");
    add(list, "b", "2");
    const zel::stable_array<char> held = list[0]->value;
    EXPECT_EQ(held.reference_count() >= 2, true);
    const int32_t before = held.reference_count();
    const int32_t capacity = list.capacity();
    zel::xml::attributes::clear(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.capacity(), capacity);
    EXPECT_EQ(held.reference_count(), before - 1);
}

TEST(MimeContentType, AudioSubtypeAndSubtypeTestsIgnoreCase) {
    const auto red = parsed_type("AUDIO/Red; rate=8000");
    EXPECT_TRUE(red.is_audio_subtype("red"));
    EXPECT_FALSE(red.is_audio_subtype("re"));
    EXPECT_FALSE(red.is_audio_subtype("reds"));
    EXPECT_TRUE(zel::hidden::text_member_equals_nocase(red, "RED"));
    const auto video = parsed_type("video/red");
    EXPECT_FALSE(video.is_audio_subtype("red"));
    EXPECT_TRUE(zel::hidden::text_member_equals_nocase(video, "red"));
    EXPECT_TRUE(zel::hidden::text_member_equals_nocase(parsed_type("audio/iLBC"), "ilbc"));
}
