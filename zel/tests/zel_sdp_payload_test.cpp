// RTP payload formats: the static payload types of RFC 3551, default clock rates, and the conversion
// between the formats of a media description and MIME content types.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/sdp_test_support.h"
#include "zel_sdp.h"
#include "zel_text.h"

namespace {

using namespace zel_sdp_test;
using zel::sdp::media;

media audio(const std::string& lines, const char* protocol = "RTP/AVP", const char* type = "audio") {
    const auto s = parsed("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=" + std::string(type) + " 1 " + protocol +
                          " 0\r\n" + crlf(lines));
    return *s.media[0];
}

std::string content_type(const char* format, const media& m) { return str(media::payload_content_type(format, m)); }

zel::mime::content_type type_of(const char* text) {
    zel::mime::content_type t;
    EXPECT_TRUE(t.parse(text)) << text;
    return t;
}

TEST(SdpPayload, StaticPayloadTypesOfRfc3551) {
    // RFC 3551 tables 4 (audio) and 5 (video): number, encoding name, clock rate, channels.
    const std::map<int, std::string> table = {
        {0, "PCMU/8000"},   {3, "GSM/8000"},   {4, "G723/8000"},   {5, "DVI4/8000"},    {6, "DVI4/16000"},
        {7, "LPC/8000"},    {8, "PCMA/8000"},  {9, "G722/8000"},   {10, "L16/44100/2"}, {11, "L16/44100"},
        {12, "QCELP/8000"}, {13, "CN/8000"},   {14, "MPA/90000"},  {15, "G728/8000"},   {16, "DVI4/11025"},
        {17, "DVI4/22050"}, {18, "G729/8000"}, {25, "CelB/90000"}, {26, "JPEG/90000"},  {28, "nv/90000"},
        {31, "H261/90000"}, {32, "MPV/90000"}, {33, "MP2T/90000"}, {34, "H263/90000"},
    };
    for (int n = -2; n < 130; ++n) {
        const auto it = table.find(n);
        const bool assigned = it != table.end();
        EXPECT_EQ(zel::sdp::is_static_payload_type(n), assigned) << n;
        EXPECT_EQ(str(zel::sdp::static_payload_encoding(n)), assigned ? it->second : "") << n;
        zel::string name = "x", rate = "x", channels = "x";
        EXPECT_EQ(zel::sdp::static_payload_type_info(n, name, rate, channels), assigned) << n;
        if (assigned) {
            EXPECT_EQ(str(name) + "/" + str(rate) + (channels.empty() ? "" : "/" + str(channels)), it->second);
            EXPECT_EQ(
                zel::sdp::static_payload_type_info_text(std::string_view(std::to_string(n)), name, rate, channels),
                true);
        }
    }
    const struct {
        const char* text;
        bool is_static;
    } texts[] = {{"8", true}, {"08", true}, {"+8", true},  {"8 ", false},         {"x8", false},
                 {"", false}, {"-0", true}, {"35", false}, {"4294967296", false}, {"-1", false}};
    for (const auto& t : texts) EXPECT_EQ(zel::sdp::is_static_payload_type_text(t.text), t.is_static) << t.text;
}

TEST(SdpPayload, EncodingOfAFormat) {
    EXPECT_EQ(str(media::rtp_encoding("8", audio("", "rtp/savp"))), "PCMA/8000");
    EXPECT_EQ(str(media::rtp_encoding("8", audio("", "UDP/TLS/RTP/SAVPF"))), "PCMA/8000");
    EXPECT_EQ(str(media::rtp_encoding("0", audio("a=rtpmap:0 X/1\n", "TCP/MSRP"))), "");
    EXPECT_EQ(str(media::rtp_encoding("0", audio("a=rtpmap:0 PCMU/8000/1\n"))), "PCMU/8000/1");
    EXPECT_EQ(str(media::rtp_encoding("96", audio(""))), "");
    EXPECT_EQ(str(media::rtp_encoding("x", audio(""))), "");
}

TEST(SdpPayload, ContentTypeOfAFormat) {
    const struct {
        const char* format;
        const char* lines;
        const char* type;
        const char* expected;
    } cases[] = {
        {"0", "a=ptime:20\n", "audio", "audio/PCMU; rate=8000; ptime=20"},
        {"0", "a=rtpmap:0 PCMU/8000/1\n", "audio", "audio/PCMU; rate=8000; channels=1"},
        {"101", "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\na=ptime:20\n", "audio",
         "audio/telephone-event; rate=8000; events=\"0-15\""},
        {"96", "a=rtpmap:96 VP8/90000/2\n", "video", "video/VP8; rate=90000"},
        {"96", "a=rtpmap:96  opus / 48000 / 2 / x/y\na=maxptime:40\n", "audio",
         "audio/opus; rate=48000; channels=2; maxptime=40"},
        {"96", "a=rtpmap:96 opus/48000/2\na=fmtp:96 useinbandfec=1\na=ptime:20\n", "audio",
         "audio/opus; rate=48000; channels=2; ptime=20; useinbandfec=1"},
        {"96", "", "audio", ""},
        {"x", "", "audio", ""},
        {"97", "a=rtpmap:97 iLBC/8000\na=fmtp:97 mode=30\n", "audio", "audio/iLBC; rate=8000; mode=30"},
        {"100", "a=rtpmap:100 red/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\na=fmtp:100 101/101\n",
         "audio",
         "audio/red; rate=8000; pt=\"101=\\\"audio/telephone-event; rate=8000; events=\\\"0-15\\\"\\\","
         "101=\\\"audio/telephone-event; rate=8000; events=\\\"0-15\\\"\\\"\""},
        {"100", "a=rtpmap:100 red/8000\na=fmtp:100 0/ 8 /96\n", "audio", "audio/red; rate=8000; pt=\"0,8,96\""},
        // A redundancy format listing itself is written bare instead of recursing.
        {"100", "a=rtpmap:100 red/8000\na=fmtp:100 100/100\n", "audio", "audio/red; rate=8000; pt=\"100,100\""},
        {"100", "a=rtpmap:100 RED/8000\na=rtpmap:101 red/8000\na=fmtp:100 101\na=fmtp:101 100\n", "audio",
         "audio/RED; rate=8000; pt=\"101\""},
        {"100", "a=rtpmap:100 red/8000\na=rtpmap:96 x/8000\na=fmtp:96 a=\"b\\\\c\"\na=fmtp:100 96\n", "audio",
         "audio/red; rate=8000; pt=\"96=\\\"audio/x; rate=8000; a=\\\"b\\\\\\\\c\\\"\\\"\""},
    };
    for (const auto& c : cases) {
        const media m = audio(c.lines, "RTP/AVP", c.type);
        const std::string text = content_type(c.format, m);
        EXPECT_EQ(text, c.expected) << c.lines;
        if (!text.empty()) {
            zel::mime::content_type t;
            EXPECT_TRUE(t.parse(zel::array_const_ref<char>(text))) << text;
        }
    }
    media no_type = audio("");
    no_type.type.clear();
    EXPECT_EQ(content_type("0", no_type), "");
}

TEST(SdpPayload, EveryProducedContentTypeParses) {
    for (const char* file : {"typical-offer.sdp", "baresip-srtp.sdp", "baresip-ice.sdp", "rfc3264-10.2-offer.sdp",
                             "rfc4566-section5.sdp", "rfc4317-2.2-answer.sdp"}) {
        const auto s = parsed(read_data(std::string("sdp/") + file));
        for (const auto& m : s.media) {
            for (const auto& f : m->formats) {
                const zel::string text = media::payload_content_type(f, *m);
                ASSERT_FALSE(text.empty()) << file << " " << str(f);
                zel::mime::content_type t;
                EXPECT_TRUE(t.parse(text)) << str(text);
                EXPECT_TRUE(zel::text::equals_ascii_ignore_case(t.type, m->type));
            }
        }
    }
}

TEST(SdpPayload, AddingFormats) {
    media m;
    EXPECT_TRUE(media::add_payload_format(m, "111",
                                          type_of("audio/opus; rate=48000; channels=2; ptime=20; "
                                                  "useinbandfec=1")));
    EXPECT_EQ(str(m.type), "audio");
    EXPECT_EQ(str(*m.attributes.rtpmap.find("111")), "opus/48000/2");
    EXPECT_EQ(str(*m.attributes.fmtp.find("111")), "useinbandfec=1");
    EXPECT_EQ(str(m.attributes.ptime), "20");
    EXPECT_TRUE(media::add_payload_format(m, "101",
                                          type_of("audio/telephone-event; rate=8000; events=0-16; "
                                                  "ptime=30")));
    EXPECT_EQ(str(*m.attributes.rtpmap.find("101")), "telephone-event/8000");
    EXPECT_EQ(str(*m.attributes.fmtp.find("101")), "0-16");
    EXPECT_EQ(str(m.attributes.ptime), "20");  // never replaced
    EXPECT_TRUE(media::add_payload_format(m, "9", type_of("audio/G722; channels=2")));
    EXPECT_EQ(str(*m.attributes.rtpmap.find("9")), "G722");  // channels without a rate are not written
    EXPECT_EQ(m.attributes.fmtp.find("9"), nullptr);
    EXPECT_TRUE(media::add_payload_format(m, "98", type_of("audio/x; mode=\"a,b\"; flag; Rate=8000; q=\"x y\"")));
    EXPECT_EQ(str(*m.attributes.fmtp.find("98")), "mode=\"a,b\"; flag; q=x y");
    EXPECT_EQ(str(*m.attributes.rtpmap.find("98")), "x/8000");
    EXPECT_TRUE(media::add_payload_format(m, "111", type_of("audio/opus")));
    EXPECT_EQ(m.formats.size(), 5);  // a format already present is appended again
    EXPECT_EQ(str(*m.attributes.rtpmap.find("111")), "opus");

    const media before = m;
    EXPECT_FALSE(media::add_payload_format(m, "100", type_of("audio/red; rate=8000")));
    EXPECT_FALSE(media::add_payload_format(m, "100", type_of("Audio/RED")));
    EXPECT_FALSE(media::add_payload_format(m, "96", type_of("video/VP8; rate=90000")));
    zel::mime::content_type invalid;
    invalid.type = "audio";
    EXPECT_FALSE(media::add_payload_format(m, "96", invalid));
    EXPECT_TRUE(m == before);

    // A content type read back from a format gives the same rtpmap and fmtp.
    const media source = audio("a=rtpmap:96 opus/48000/2\na=fmtp:96 minptime=10;useinbandfec=1\n");
    zel::mime::content_type t;
    ASSERT_TRUE(zel::sdp::parse_payload_content_type(t, media::payload_content_type("96", source)));
    media copy;
    ASSERT_TRUE(media::add_payload_format(copy, "96", t));
    EXPECT_EQ(str(*copy.attributes.rtpmap.find("96")), "opus/48000/2");
    EXPECT_EQ(str(*copy.attributes.fmtp.find("96")), "minptime=10; useinbandfec=1");
}

TEST(SdpPayload, TheFirstParameterOfANameWins) {
    // An fmtp that repeats "rate" must not override the rate of the rtpmap.
    const media m = audio("a=rtpmap:96 x/8000\na=fmtp:96 rate=16000\n");
    const zel::string text = media::payload_content_type("96", m);
    EXPECT_EQ(str(text), "audio/x; rate=8000; rate=16000");
    zel::mime::content_type t;
    ASSERT_TRUE(zel::sdp::parse_payload_content_type(t, text));
    ASSERT_NE(t.parameters.find("RATE"), nullptr);
    EXPECT_EQ(str(t.parameters.find("rate")->value), "8000");
    EXPECT_EQ(t.parameters.size(), 1);
    EXPECT_FALSE(zel::sdp::parse_payload_content_type(t, "audio"));
}

TEST(SdpPayload, DefaultClockRates) {
    const struct {
        const char* type;
        const char* rate;
    } cases[] = {
        {"audio/amr-wb", "16000"},     {"audio/AMR-WB+", "72000"},       {"audio/opus", "8000"},
        {"video/VP8", "90000"},        {"application/octet-stream", ""}, {"audio/G7221", "16000"},
        {"audio/IP-MR_v2.5", "16000"}, {"audio/l16", "44100"},           {"audio/ATRAC3", "44100"},
        {"audio/G719", "48000"},       {"audio/mpa-robust", "90000"},    {"AUDIO/PCMU-WB", "16000"},
    };
    for (const auto& c : cases) EXPECT_EQ(str(zel::sdp::default_clock_rate(type_of(c.type))), c.rate) << c.type;
}

}  // namespace
