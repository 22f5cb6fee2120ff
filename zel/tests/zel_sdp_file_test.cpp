// The file-transfer attributes of MSRP media: the selector, date and range values, quoting, and the
// lines written for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sdp_test_support.h"
#include "zel_sdp.h"

namespace {

using namespace zel_sdp_test;
using zel::sdp::file_selector;

const std::string head = "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=message 1 TCP/MSRP *\r\n";

std::string quoted(const std::string& value) {
    zel::string out;
    zel::sdp::append_quoted(out, zel::array_const_ref<char>(value));
    return str(out);
}

std::string unquoted(const std::string& value) {
    zel::string out;
    zel::sdp::append_unquoted(out, zel::array_const_ref<char>(value));
    return str(out);
}

TEST(SdpFileQuoting, QuotedAndUnquotedValues) {
    const struct {
        std::string plain;
        std::string quoted;
    } cases[] = {
        {"My photo.jpg", "\"My photo.jpg\""},
        {"caf\xC3\xA9.jpg", "\"caf%C3%A9.jpg\""},
        {"a\"b", "\"a%22b\""},
        {"100%", "\"100%25\""},
        {std::string("t\tx\x7F", 4), "\"t%09x%7F\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted(c.plain), c.quoted) << c.plain;
        EXPECT_EQ(unquoted(c.quoted), c.plain) << c.quoted;
    }
    EXPECT_EQ(quoted(std::string("a\r\nb\0c", 6)), "\"abc\"");  // NUL, CR and LF are left out
    EXPECT_EQ(unquoted("\""), "");
    EXPECT_EQ(unquoted("%4"), "%4");
    EXPECT_EQ(unquoted("%zz%41%6a"), "%zzAj");
    EXPECT_EQ(unquoted("plain"), "plain");
}

TEST(SdpFileSelector, WrittenAndReadBack) {
    file_selector s;
    s.name = "My photo.jpg";
    s.size = "1024";
    s.type = "image";
    s.subtype = "jpeg";
    s.hash = "72245fe8653ddaf371362f86d471913ee4a2ce2e";
    const std::string text = str(s.to_text());
    EXPECT_EQ(text,
              "name:\"My photo.jpg\" size:1024 type:image/jpeg "
              "hash:sha-1:72:24:5F:E8:65:3D:DA:F3:71:36:2F:86:D4:71:91:3E:E4:A2:CE:2E");
    file_selector back;
    ASSERT_TRUE(back.parse(zel::array_const_ref<char>(text)));
    EXPECT_EQ(str(back.name), "My photo.jpg");
    EXPECT_EQ(str(back.size), "1024");
    EXPECT_EQ(str(back.type) + "/" + str(back.subtype), "image/jpeg");
    EXPECT_EQ(str(back.hash), "72245FE8653DDAF371362F86D471913EE4A2CE2E");

    for (const char* hash : {"72245fe8653ddaf371362f86d471913ee4a2ce2", "72245fe8653ddaf371362f86d471913ee4a2ce2ef"}) {
        file_selector odd;
        odd.hash = hash;
        EXPECT_EQ(str(odd.to_text()), "");
        zel::sdp::session session = parsed(head);
        session.media[0]->attributes.msrp.file.selector = odd;
        EXPECT_NE(written(session).find("a=file-selector:\r\n"), std::string::npos);
    }

    file_selector quote;
    quote.name = "say \"hi\".txt";
    EXPECT_EQ(str(quote.to_text()), "name:\"say %22hi%22.txt\"");
    file_selector quote_back;
    ASSERT_TRUE(quote_back.parse(quote.to_text()));
    EXPECT_EQ(str(quote_back.name), "say \"hi\".txt");
}

TEST(SdpFileSelector, ReadingItems) {
    const struct {
        const char* text;
        bool ok;
        const char* name;
        const char* size;
        const char* type;
        const char* hash;
        const char* parameters;
    } cases[] = {
        {"name:\"a b\" size:12", true, "a b", "12", "/", "", ""},
        {"NAME:\"a\" Name:\"b\"", true, "ab", "", "/", "", ""},  // two names are joined
        {"size :  12   type:text/plain", true, "", "12", "text/plain", "", ""},
        {"type:text/plain;charset=utf-8;format=\"flowed;x\"", true, "", "", "text/plain", "",
         "charset=utf-8|format=flowed;x|"},
        {"type:text/plain;a=1;A=2;flag", true, "", "", "text/plain", "", "a=2|flag=|"},
        {"type:text", false, "", "", "", "", ""},
        {"type: /plain", false, "", "", "", "", ""},
        {"hash:sha-1:72:24:5F:E8:65:3D:DA:F3:71:36:2F:86:D4:71:91:3E:E4:A2:CE:2E", true, "", "", "/",
         "72245FE8653DDAF371362F86D471913EE4A2CE2E", ""},
        {"hash:sha-256:72:24", false, "", "", "", "", ""},
        {"hash:SHA-1:72:24:5F:E8:65:3D:DA:F3:71:36:2F:86:D4:71:91:3E:E4:A2:CE:2E", false, "", "", "", "", ""},
        {"other:1 sizes:2 nocolon", false, "", "", "", "", ""},
        {"", false, "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        file_selector s;
        s.name = "kept";
        const bool ok = s.parse(c.text);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (!ok) {
            EXPECT_EQ(str(s.name), "kept") << c.text;
            continue;
        }
        EXPECT_EQ(str(s.name), c.name) << c.text;
        EXPECT_EQ(str(s.size), c.size) << c.text;
        EXPECT_EQ(str(s.type) + "/" + str(s.subtype), c.type) << c.text;
        EXPECT_EQ(str(s.hash), c.hash) << c.text;
        std::string parameters;
        for (const auto& p : s.type_parameters) parameters += str(p.name) + "=" + str(p.value) + "|";
        EXPECT_EQ(parameters, c.parameters) << c.text;
    }
    // The type item alone takes white space around its parts.
    file_selector typed;
    typed.parse_type(" text / plain ;charset=utf-8;  format = \"flowed;x\" ;name=%41");
    EXPECT_EQ(str(typed.type) + "/" + str(typed.subtype), "text/plain");
    ASSERT_EQ(typed.type_parameters.size(), 3);
    EXPECT_EQ(str(typed.type_parameters[1].name), "format");
    EXPECT_EQ(str(typed.type_parameters[1].value), "flowed;x");
    EXPECT_EQ(str(typed.type_parameters[2].value), "A");
    // An unquoted parameter value is read and written back quoted.
    file_selector t;
    ASSERT_TRUE(t.parse("type:text/plain;charset=utf-8"));
    EXPECT_EQ(str(t.to_text()), "type:text/plain;charset=\"utf-8\"");
}

TEST(SdpFileDateAndRange, Values) {
    const struct {
        const char* text;
        bool ok;
        const char* creation;
        const char* modification;
        const char* read;
    } dates[] = {
        {"creation:\"Mon, 15 May 2006 15:01:31 +0300\"", true, "Mon, 15 May 2006 15:01:31 +0300", "", ""},
        {"creation:\" a \" read: \"b\"", true, "a", "", "b"},
        {"CREATION:\"a\" other:\"x\"", true, "a", "", ""},
        {"modification:\"%41\"", true, "", "%41", ""},  // no percent decoding
        {"creation:\"a\" modification:b", false, "", "", ""},
        {"creation:", false, "", "", ""},
        {"creation \"a\"", false, "", "", ""},
        {"other:\"x\"", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto& d : dates) {
        zel::sdp::file_date date;
        date.read = "old";
        EXPECT_EQ(date.parse(d.text), d.ok) << d.text;
        EXPECT_EQ(str(date.creation), d.ok ? d.creation : "") << d.text;
        EXPECT_EQ(str(date.modification), d.ok ? d.modification : "") << d.text;
        EXPECT_EQ(str(date.read), d.ok ? d.read : "old") << d.text;
    }
    const struct {
        const char* text;
        bool ok;
        const char* start;
        const char* stop;
    } ranges[] = {
        {"1-*", true, "1", "*"}, {" 1 - 32349 ", true, "1", "32349"}, {"-10", false, "", ""}, {"10-", false, "", ""},
        {"10", false, "", ""},   {"1-2-3", true, "1", "2-3"},
    };
    for (const auto& r : ranges) {
        zel::sdp::file_range range;
        EXPECT_EQ(range.parse(r.text), r.ok) << r.text;
        EXPECT_EQ(str(range.start), r.start) << r.text;
        EXPECT_EQ(str(range.stop), r.stop) << r.text;
    }
}

TEST(SdpFileAttributes, LinesWrittenAndKept) {
    zel::sdp::session s =
        parsed(head +
               "a=file-date:creation:\"a\" read:\"b\"\r\na=file-date:modification:x\r\n"
               "a=file-range:1-*\r\na=file-range:-10\r\na=file-disposition:attachment;filename=a.txt\r\n"
               "a=file-transfer-id:t1\r\na=file-icon:cid:i\r\n");
    const auto& f = s.media[0]->attributes.msrp.file;
    EXPECT_EQ(str(f.date.creation), "a");
    EXPECT_EQ(str(f.date.read), "b");
    EXPECT_EQ(str(f.range.stop), "*");
    EXPECT_EQ(str(f.disposition.value), "attachment;filename=a.txt");
    // A disposition that is no token goes out as it was read.
    EXPECT_EQ(written(s), head +
                              "a=file-disposition:attachment;filename=a.txt\r\na=file-transfer-id:t1\r\n"
                              "a=file-date:creation:\"a\" read:\"b\"\r\na=file-icon:cid:i\r\na=file-range:1-*\r\n");
    // A token disposition goes out with its parameters.
    auto& d = s.media[0]->attributes.msrp.file.disposition;
    ASSERT_TRUE(d.parse("render;handling=optional"));
    EXPECT_NE(written(s).find("a=file-disposition:render;handling=optional\r\n"), std::string::npos);

    // An accept-types line of an RTP media is kept as it came.
    const auto rtp =
        parsed("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\na=accept-types:text/plain\r\n");
    ASSERT_EQ(rtp.media[0]->attributes.other.size(), 1);
    EXPECT_NE(written(rtp).find("a=accept-types:text/plain\r\n"), std::string::npos);
}

TEST(SdpFileAttributes, ClearEmptiesEveryMember) {
    zel::sdp::session s = parsed(zel_sdp_test::read_data("sdp/rfc5547-offer.sdp"));
    auto& msrp = s.media[0]->attributes.msrp;
    msrp.file.selector.type_parameters.find_or_insert("a");
    ASSERT_TRUE(msrp.file.disposition.parse("render;x=1"));
    msrp.clear();
    EXPECT_TRUE(msrp == zel::sdp::msrp_attributes());
    EXPECT_TRUE(msrp.file.disposition.parameters.empty());
}

}  // namespace
