#include "zel_net_sip_layer_message_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/incident_collector.h"
#include "support/shared_test_data.h"
#include "zel_msg_loop.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_message_writer.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer::message;

std::string attr(const xml::tree& t, const char* name) { return std::string(std::string_view(attribute(t, name))); }

struct fed {
    std::vector<auto_ptr<parser::entry>> entries;
    bool ok = true;
};

// Feeds the pieces in order and collects the queued entries.
fed feed_pieces(parser& p, const std::vector<std::string_view>& pieces) {
    fed result;
    parser::queue q;
    for (std::string_view piece : pieces) result.ok = p.feed(q, piece.data(), static_cast<int32_t>(piece.size()));
    while (!q.empty()) result.entries.push_back(q.pop_front());
    return result;
}

fed feed(std::string_view bytes, parser::mode mode = parser::mode::stream) {
    parser p(mode);
    return feed_pieces(p, {bytes});
}

const char options[] = "OPTIONS sip:h SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 4\r\n\r\nbody";

TEST(SipMessageParser, ByteByByteEqualsOnePiece) {
    parser whole(parser::mode::stream);
    const fed one = feed_pieces(whole, {options});
    ASSERT_EQ(one.entries.size(), 1u);
    parser bytes(parser::mode::stream);
    std::vector<std::string_view> pieces;
    for (size_t i = 0; options[i] != 0; ++i) pieces.emplace_back(options + i, 1);
    const fed split = feed_pieces(bytes, pieces);
    ASSERT_EQ(split.entries.size(), 1u);
    EXPECT_TRUE(*one.entries[0]->message == *split.entries[0]->message);
    EXPECT_EQ(child(*one.entries[0]->message, "Body").data, "body");
}

TEST(SipMessageParser, DatagramWithoutContentLengthTakesTheRestOfThePiece) {
    const fed f = feed("MESSAGE sip:h SIP/2.0\r\nCall-ID: 1\r\n\r\nhello\r\n", parser::mode::datagram);
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(child(*f.entries[0]->message, "Body").data, "hello\r\n");
    // Fed byte by byte, the body is empty and its bytes start the next message.
    parser p(parser::mode::datagram);
    const std::string text = "MESSAGE sip:h SIP/2.0\r\nCall-ID: 1\r\n\r\nx";
    std::vector<std::string_view> pieces;
    for (size_t i = 0; i < text.size(); ++i) pieces.emplace_back(text.data() + i, 1);
    const fed bytes = feed_pieces(p, pieces);
    ASSERT_EQ(bytes.entries.size(), 1u);
    EXPECT_EQ(child(*bytes.entries[0]->message, "Body").data, "");
}

TEST(SipMessageParser, KeepAlivesAndPipelinedMessages) {
    parser p(parser::mode::stream);
    const fed keep_alive = feed_pieces(p, {"\r\n\r\n"});
    EXPECT_TRUE(keep_alive.ok);
    EXPECT_TRUE(keep_alive.entries.empty());
    const std::string two = std::string(options) + "\r\n\r\n" + options;
    const fed f = feed_pieces(p, {two});
    ASSERT_EQ(f.entries.size(), 2u);
    EXPECT_TRUE(*f.entries[0]->message == *f.entries[1]->message);
}

TEST(SipMessageParser, BodyWaitsForItsLength) {
    parser p(parser::mode::stream);
    const std::string head = "OPTIONS sip:h SIP/2.0\r\nContent-Length: 10\r\n\r\n";
    EXPECT_TRUE(feed_pieces(p, {head, "1234"}).entries.empty());
    const fed rest = feed_pieces(p, {"567890"});
    ASSERT_EQ(rest.entries.size(), 1u);
    EXPECT_EQ(child(*rest.entries[0]->message, "Body").data, "1234567890");
    const fed empty = feed("OPTIONS sip:h SIP/2.0\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(empty.entries.size(), 1u);
    EXPECT_FALSE(child(*empty.entries[0]->message, "Body").name.empty());
    EXPECT_EQ(child(*empty.entries[0]->message, "Body").data, "");
}

TEST(SipMessageParser, ContentLengthValues) {
    const struct {
        const char* value;
        bool accepted;
        int32_t length;
    } cases[] = {{"007", true, 7}, {"+5", true, 5},
                 {"0", true, 0},   {"x", false, 0},
                 {"-1", false, 0}, {"2147483648", false, 0},
                 {"", false, 0},   {"5 ", true, 5},
                 {"5x", false, 0}, {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        const std::string text =
            std::string("OPTIONS sip:h SIP/2.0\r\nContent-Length: ") + c.value + "\r\n\r\n" + std::string(10, 'b');
        parser p(parser::mode::stream);
        const fed f = feed_pieces(p, {text});
        ASSERT_EQ(f.entries.size(), 1u) << c.value;
        EXPECT_EQ(f.ok, c.accepted) << c.value;
        if (c.accepted) {
            EXPECT_EQ(child(*f.entries[0]->message, "Body").data.size(), c.length) << c.value;
            continue;
        }
        EXPECT_EQ(f.entries[0]->message, nullptr) << c.value;
        EXPECT_EQ(f.entries[0]->text, std::string_view(std::string(10, 'b'))) << c.value;
        ASSERT_EQ(p.errors().size(), 1) << c.value;
        EXPECT_EQ(p.errors()[0].code, network::sip::error::protocol_violation);
        EXPECT_EQ(p.errors()[0].domain, &network::sip::error::domain());
        EXPECT_EQ(p.errors()[0].note, "Received ill-formed message.");
        // Failed until reset: later feeds are ignored.
        EXPECT_TRUE(feed_pieces(p, {options}).entries.empty());
        EXPECT_FALSE(feed_pieces(p, {options}).ok);
        p.reset();
        EXPECT_TRUE(p.errors().empty());
        EXPECT_EQ(feed_pieces(p, {options}).entries.size(), 1u) << c.value;
    }
}

TEST(SipMessageParser, StartLinesAndFolding) {
    const fed response = feed("SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(response.entries[0]->message->name, "Response");
    const fed lower = feed("sip/2.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(lower.entries[0]->message->name, "Request");
    EXPECT_EQ(attr(*lower.entries[0]->message, "method"), "sip/2.0");

    const fed folded = feed("OPTIONS sip:h SIP/2.0\r\nSubject: a\r\n b\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(child(headers_of(*folded.entries[0]->message), "Subject").data, "a b");
    const fed start = feed("OPTIONS sip:h\r\n SIP/2.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(attr(*start.entries[0]->message, "version"), "SIP/2.0");
    const fed bad = feed("OPTIONS\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(bad.entries.size(), 1u);
    EXPECT_EQ(bad.entries[0]->message, nullptr);
    EXPECT_FALSE(bad.ok);
}

TEST(SipMessageParser, LoneLineFeedsNeverEndALine) {
    parser p(parser::mode::stream);
    const fed f = feed_pieces(p, {"OPTIONS sip:h SIP/2.0\nContent-Length: 0\n\n"});
    EXPECT_TRUE(f.ok);
    EXPECT_TRUE(f.entries.empty());
}

TEST(SipMessageParser, HeaderNamesAndRefusedHeaders) {
    const fed f = feed(
        "INVITE sip:h SIP/2.0\r\nm: <sip:a@h>\r\nCONTACT: <sip:b@h>\r\nFrom: x\r\nno colon here\r\n"
        "v: SIP/2.0/UDP h;branch=z9hG4bK1\r\nVIA: SIP/2.0/UDP g;branch=z9hG4bK2\r\nContent-Length: 0\r\n\r\n");
    const xml::tree& h = headers_of(*f.entries[0]->message);
    EXPECT_EQ(child(h, "Contact-List").nodes.size(), 2);
    EXPECT_TRUE(child(h, "From").is_empty());
    EXPECT_EQ(attr(top_via(*f.entries[0]->message), "host"), "h");
    EXPECT_EQ(child(h, "Via-List").nodes.size(), 2);
    EXPECT_TRUE(child(h, "Call-ID").data.empty());
    EXPECT_TRUE(child(h, "Record-Route-List").nodes.empty());
}

TEST(SipMessageParser, LogsRefusedHeadersAndStartLines) {
    message_loop::instance loop;
    test::incident_collector log;
    const fed header = feed("INVITE sip:h SIP/2.0\r\nFrom: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(header.entries.size(), 1u);
    EXPECT_TRUE(child(headers_of(*header.entries[0]->message), "From").is_empty());
    EXPECT_FALSE(feed("SIP/2.0 20x OK\r\nContent-Length: 0\r\n\r\n").ok);
    EXPECT_FALSE(feed("OPTIONS\r\nContent-Length: 0\r\n\r\n").ok);
    while (message_loop::run_slice()) {
    }
    const struct {
        const char* sentence;
        const char* detail;
        const char* line;
    } expected[] = {{"Failed to parse header.", "Header", "From: x"},
                    {"Failed to parse status line.", "Status Line", "SIP/2.0 20x OK"},
                    {"Failed to parse request line.", "Request Line", "OPTIONS"}};
    ASSERT_EQ(log.received.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const incident::entry& e = *log.received[i];
        EXPECT_EQ(e.level, incident::level_debug);
        EXPECT_EQ(e.domain, incident::general::domain());
        EXPECT_EQ(std::string_view(e.message),
                  std::string("zel::network::sip::layer::message::parser::parse_header\n") + expected[i].sentence);
        ASSERT_EQ(e.details.size(), 1);
        EXPECT_EQ(e.details[0].name, expected[i].detail);
        EXPECT_EQ(e.details[0].value, expected[i].line);
    }
}

TEST(SipMessageParser, TopViaReceivedLosesItsBrackets) {
    // RFC 5118: "received" is accepted with and without brackets; only the top Via's loses them.
    const fed f = feed(
        "OPTIONS sip:h SIP/2.0\r\nVia: SIP/2.0/UDP [2001:db8::9]:5060;received=[2001:db8::9];branch=z9hG4bK1\r\n"
        "Via: SIP/2.0/UDP h;received=[::1]\r\nVia: SIP/2.0/UDP g;received=2001:db8::10\r\n"
        "Content-Length: 0\r\n\r\n");
    const xml::tree& list = child(headers_of(*f.entries[0]->message), "Via-List");
    ASSERT_EQ(list.nodes.size(), 3);
    EXPECT_EQ(attr(*list.nodes[0], "host"), "[2001:db8::9]");
    EXPECT_EQ(attr(child(*list.nodes[0], "Params"), "received"), "2001:db8::9");
    EXPECT_EQ(attr(child(*list.nodes[1], "Params"), "received"), "[::1]");
    EXPECT_EQ(attr(child(*list.nodes[2], "Params"), "received"), "2001:db8::10");
    const fed plain =
        feed("OPTIONS sip:h SIP/2.0\r\nVia: SIP/2.0/UDP h;received=2001:db8::10\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(attr(child(top_via(*plain.entries[0]->message), "Params"), "received"), "2001:db8::10");
}

TEST(SipMessageParser, HeaderBlockIsCappedAt64KiB) {
    // Lines that never end at CR LF (lone LFs) would otherwise grow one line without bound.
    parser p(parser::mode::stream);
    const std::string chunk(4096, '\n');
    fed f;
    for (int i = 0; i < 15 && f.entries.empty(); ++i) f = feed_pieces(p, {chunk});
    EXPECT_TRUE(f.ok);
    EXPECT_TRUE(f.entries.empty());
    f = feed_pieces(p, {chunk, chunk});
    EXPECT_FALSE(f.ok);
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0]->message, nullptr);
    EXPECT_EQ(p.errors()[0].note, "Received ill-formed message.");

    // A block of exactly 64 KiB is still read.
    const std::string start = "OPTIONS sip:h SIP/2.0\r\nContent-Length: 0\r\nX: ";
    std::string exact = start + std::string(parser::max_header_block_size - start.size() - 4, 'x') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), static_cast<size_t>(parser::max_header_block_size));
    EXPECT_EQ(feed(exact).entries.size(), 1u);
    EXPECT_TRUE(feed(exact).entries[0]->message != nullptr);
    exact.insert(start.size(), "x");
    EXPECT_EQ(feed(exact).entries[0]->message, nullptr);
}

TEST(SipMessageParser, BodyIsCappedBeforeAnyBodyByteIsKept) {
    parser p(parser::mode::stream, 100);
    const fed big = feed_pieces(p, {"OPTIONS sip:h SIP/2.0\r\nContent-Length: 101\r\n\r\n"});
    EXPECT_FALSE(big.ok);
    ASSERT_EQ(big.entries.size(), 1u);
    EXPECT_EQ(big.entries[0]->message, nullptr);
    p.reset();
    const fed fits = feed_pieces(p, {"OPTIONS sip:h SIP/2.0\r\nContent-Length: 100\r\n\r\n", std::string(100, 'b')});
    ASSERT_EQ(fits.entries.size(), 1u);
    EXPECT_EQ(child(*fits.entries[0]->message, "Body").data.size(), 100);
    // The default bound is 4 MiB; Content-Length may otherwise reach 2147483647.
    EXPECT_FALSE(feed("OPTIONS sip:h SIP/2.0\r\nContent-Length: 2147483647\r\n\r\n").ok);
    EXPECT_FALSE(feed("OPTIONS sip:h SIP/2.0\r\nContent-Length: 4194305\r\n\r\n").ok);
    EXPECT_TRUE(feed("OPTIONS sip:h SIP/2.0\r\nContent-Length: 4194304\r\n\r\n").ok);
    // A datagram without Content-Length is bounded the same way.
    parser small(parser::mode::datagram, 3);
    EXPECT_FALSE(feed_pieces(small, {"OPTIONS sip:h SIP/2.0\r\n\r\n1234"}).ok);
}

TEST(SipMessageParser, StreamMessageWithoutContentLengthIsIllFormed) {
    // On a stream the body would end wherever a read ended, and a pipelined message would become body.
    const std::string text = "MESSAGE sip:h SIP/2.0\r\nCall-ID: 1\r\n\r\nhi";
    const fed stream = feed(text, parser::mode::stream);
    EXPECT_FALSE(stream.ok);
    ASSERT_EQ(stream.entries.size(), 1u);
    EXPECT_EQ(stream.entries[0]->message, nullptr);
    EXPECT_EQ(stream.entries[0]->text, "hi");
    const fed datagram = feed(text, parser::mode::datagram);
    ASSERT_EQ(datagram.entries.size(), 1u);
    EXPECT_EQ(child(*datagram.entries[0]->message, "Body").data, "hi");
}

TEST(SipMessageTree, AbsentItemsReadAsEmpty) {
    const fed f = feed("OPTIONS sip:h SIP/2.0\r\nContent-Length: 0\r\n\r\n");
    const xml::tree& m = *f.entries[0]->message;
    EXPECT_TRUE(child(headers_of(m), "Call-ID").data.empty());
    EXPECT_TRUE(child(headers_of(m), "Via-List").nodes.empty());
    EXPECT_TRUE(top_via(m).is_empty());
}

TEST(SipMessageTree, HeaderNodesKeepFirstAppearanceOrderAndTableSpelling) {
    const fed f = feed(
        "OPTIONS sip:h SIP/2.0\r\nX-Custom: 1\r\nx-custom: 2\r\nuser-agent: a\r\nSubject: s1\r\nAccept: a1\r\n"
        "Subject: s2\r\nAccept: a2\r\nContent-Length: 0\r\n\r\n");
    const xml::tree& h = headers_of(*f.entries[0]->message);
    const char* order[] = {"X-Custom", "x-custom", "User-Agent", "Subject", "Accept", "Content-Length"};
    ASSERT_EQ(h.nodes.size(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(h.nodes[i]->name, order[i]);
    EXPECT_EQ(child(h, "Subject").data, "s2");
    EXPECT_EQ(child(h, "Accept").data, "a2");
}

// ---- RFC 4475 torture messages ------------------------------------------------------------------------

// What a message gives when fed whole: delivered (the first entry has a tree), ill-formed (an entry without
// tree), or nothing yet (the parser waits for more bytes).
enum class outcome { delivered, ill_formed, waiting };

outcome outcome_of(const fed& f) {
    if (f.entries.empty()) return outcome::waiting;
    return f.entries[0]->message != nullptr ? outcome::delivered : outcome::ill_formed;
}

struct rfc4475_case {
    const char* name;
    outcome datagram;
    outcome stream;
};

// The outcomes of our reading rules. Most invalid messages of RFC 4475 section 3.1.2 are still delivered:
// the parser refuses only broken framing and start lines, and drops the headers its codecs refuse.
const rfc4475_case rfc4475_cases[] = {
    // 3.1.1 valid messages
    {"wsinv", outcome::delivered, outcome::delivered},
    {"intmeth", outcome::delivered, outcome::delivered},
    {"esc01", outcome::delivered, outcome::delivered},
    {"escnull", outcome::delivered, outcome::delivered},
    {"esc02", outcome::delivered, outcome::delivered},
    {"lwsdisp", outcome::delivered, outcome::delivered},
    {"longreq", outcome::delivered, outcome::delivered},
    {"dblreq", outcome::delivered, outcome::delivered},
    {"semiuri", outcome::delivered, outcome::delivered},
    {"transports", outcome::delivered, outcome::delivered},
    {"mpart01", outcome::delivered, outcome::delivered},
    {"unreason", outcome::delivered, outcome::delivered},
    {"noreason", outcome::delivered, outcome::delivered},
    // 3.1.2 invalid messages
    {"badinv01", outcome::delivered, outcome::delivered},
    {"clerr", outcome::waiting, outcome::waiting},
    {"scalar02", outcome::delivered, outcome::delivered},
    {"scalarlg", outcome::delivered, outcome::delivered},
    {"quotbal", outcome::delivered, outcome::delivered},
    {"ltgtruri", outcome::delivered, outcome::delivered},
    {"lwsruri", outcome::delivered, outcome::delivered},
    {"lwsstart", outcome::delivered, outcome::delivered},
    {"trws", outcome::delivered, outcome::delivered},
    {"escruri", outcome::delivered, outcome::delivered},
    {"baddate", outcome::delivered, outcome::delivered},
    {"regbadct", outcome::delivered, outcome::delivered},
    {"badaspec", outcome::delivered, outcome::delivered},
    // The archive's baddn ends without the empty line that closes the header block.
    {"baddn", outcome::waiting, outcome::waiting},
    {"badvers", outcome::delivered, outcome::delivered},
    {"mismatch01", outcome::delivered, outcome::delivered},
    {"mismatch02", outcome::delivered, outcome::delivered},
    {"bigcode", outcome::ill_formed, outcome::ill_formed},
    // 3.2 transaction layer
    {"badbranch", outcome::delivered, outcome::delivered},
    // 3.3 application layer
    {"insuf", outcome::delivered, outcome::delivered},
    {"unkscm", outcome::delivered, outcome::delivered},
    {"novelsc", outcome::delivered, outcome::delivered},
    {"unksm2", outcome::delivered, outcome::delivered},
    {"bext01", outcome::delivered, outcome::delivered},
    {"invut", outcome::delivered, outcome::delivered},
    {"regaut01", outcome::delivered, outcome::delivered},
    {"multi01", outcome::delivered, outcome::delivered},
    {"mcl01", outcome::delivered, outcome::delivered},
    {"bcast", outcome::delivered, outcome::delivered},
    {"zeromf", outcome::delivered, outcome::delivered},
    {"cparam01", outcome::delivered, outcome::delivered},
    {"cparam02", outcome::delivered, outcome::delivered},
    {"regescrt", outcome::delivered, outcome::delivered},
    {"sdp01", outcome::delivered, outcome::delivered},
    // 3.4 backward compatibility: no Content-Length, so only a datagram frames it
    {"inv2543", outcome::delivered, outcome::ill_formed},
};

TEST(SipRfc4475, OutcomesAsOneDatagramAndAsAStreamSplitAtEveryByte) {
    for (const rfc4475_case& c : rfc4475_cases) {
        const std::string bytes = zel::test::read_shared_test_data(std::string("rfc4475/") + c.name + ".dat");
        ASSERT_FALSE(bytes.empty()) << c.name;
        EXPECT_EQ(outcome_of(feed(bytes, parser::mode::datagram)), c.datagram) << c.name;
        const fed whole = feed(bytes, parser::mode::stream);
        EXPECT_EQ(outcome_of(whole), c.stream) << c.name;
        const std::string_view all(bytes);
        std::vector<std::string_view> single_bytes;
        for (size_t i = 0; i < all.size(); ++i) single_bytes.push_back(all.substr(i, 1));
        for (size_t split = 0; split <= bytes.size(); ++split) {
            parser p(parser::mode::stream);
            // Split once at every byte, and (as the last round) into single bytes.
            const fed two = split < bytes.size() ? feed_pieces(p, {all.substr(0, split), all.substr(split)})
                                                 : feed_pieces(p, single_bytes);
            ASSERT_EQ(two.entries.size(), whole.entries.size()) << c.name << " split at " << split;
            ASSERT_EQ(two.ok, whole.ok) << c.name << " split at " << split;
            for (size_t i = 0; i < whole.entries.size(); ++i) {
                const auto& a = whole.entries[i]->message;
                const auto& b = two.entries[i]->message;
                ASSERT_EQ(a == nullptr, b == nullptr) << c.name << " split at " << split;
                if (a != nullptr) {
                    ASSERT_TRUE(*a == *b) << c.name << " split at " << split;
                }
            }
        }
    }
}

auto_ptr<xml::tree> datagram_message(const char* name, size_t index = 0) {
    fed f = feed(zel::test::read_shared_test_data(std::string("rfc4475/") + name + ".dat"), parser::mode::datagram);
    if (f.entries.size() <= index) return nullptr;
    return std::move(f.entries[index]->message);
}

TEST(SipRfc4475, WsinvKeepsEveryFoldedValue) {
    auto_ptr<xml::tree> m = datagram_message("wsinv");
    ASSERT_NE(m, nullptr);
    const xml::tree& h = headers_of(*m);
    EXPECT_EQ(attr(child(h, "To"), "uri"), "sip:vivekg@chair-dnrc.example.com");
    EXPECT_EQ(attr(child(child(h, "To"), "Params"), "tag"), "1918181833n");
    EXPECT_EQ(attr(child(h, "From"), "display-name"), "J Rosenberg \\\"");
    EXPECT_EQ(attr(child(child(h, "From"), "Params"), "tag"), "98asjd8");
    EXPECT_EQ(child(h, "Max-Forwards").data, "68");
    EXPECT_EQ(child(h, "CSeq").data, "9");
    EXPECT_EQ(attr(child(h, "CSeq"), "method"), "INVITE");
    EXPECT_EQ(child(h, "Subject").data, "");
    EXPECT_EQ(child(h, "NewFangledHeader").data, "newfangled value continued newfangled value");
    const xml::tree& vias = child(h, "Via-List");
    ASSERT_EQ(vias.nodes.size(), 3);
    EXPECT_EQ(attr(*vias.nodes[0], "host"), "192.0.2.2");
    EXPECT_EQ(attr(*vias.nodes[1], "transport"), "TCP");
    EXPECT_EQ(attr(child(*vias.nodes[2], "Params"), "branch"), "z9hG4bK30239");
    EXPECT_EQ(child(h, "Route-List").nodes.size(), 1);
    const xml::tree& contacts = child(h, "Contact-List");
    ASSERT_EQ(contacts.nodes.size(), 1);
    EXPECT_EQ(attr(*contacts.nodes[0], "display-name"), "Quoted string \"\"");
    EXPECT_EQ(attr(child(*contacts.nodes[0], "Params"), "newparam"), "newvalue");
    EXPECT_EQ(attr(child(*contacts.nodes[0], "Params"), "q"), "0.33");
    EXPECT_EQ(child(*m, "Body").data.size(), 150);
}

TEST(SipRfc4475, EscapesAndNulBytes) {
    auto_ptr<xml::tree> m = datagram_message("escnull");
    ASSERT_NE(m, nullptr);
    const xml::tree& h = headers_of(*m);
    EXPECT_EQ(std::string_view(attribute(child(child(h, "To"), "Uri"), "user")), std::string_view("null-\0-null", 11));
    const xml::tree& contacts = child(h, "Contact-List");
    ASSERT_EQ(contacts.nodes.size(), 2);
    EXPECT_EQ(std::string_view(attribute(child(*contacts.nodes[1], "Uri"), "user")), std::string_view("\0\0", 2));

    auto_ptr<xml::tree> esc = datagram_message("esc01");
    ASSERT_NE(esc, nullptr);
    const xml::tree& contact = *child(headers_of(*esc), "Contact-List").nodes[0];
    // The backwards unescape: 'v%61lue%25%34%31' becomes 'value%41'.
    EXPECT_EQ(attr(child(child(contact, "Uri"), "Params"), "name"), "value%41");
    EXPECT_TRUE(has_attribute(child(child(contact, "Uri"), "Params"), "lr"));
    EXPECT_EQ(attr(child(contact, "Uri"), "user"), "caller");
    EXPECT_EQ(attr(child(child(headers_of(*esc), "From"), "Uri"), "user"), "I have spaces");
}

TEST(SipRfc4475, FramingCases) {
    auto_ptr<xml::tree> mcl = datagram_message("mcl01");
    ASSERT_NE(mcl, nullptr);
    EXPECT_EQ(child(*mcl, "Body").data, "There");

    fed dbl = feed(zel::test::read_shared_test_data("rfc4475/dblreq.dat"), parser::mode::datagram);
    ASSERT_GE(dbl.entries.size(), 1u);
    EXPECT_EQ(attr(*dbl.entries[0]->message, "method"), "REGISTER");

    for (const char* name : {"ncl", "bigcode"}) {
        fed f = feed(zel::test::read_shared_test_data(std::string("rfc4475/") + name + ".dat"), parser::mode::datagram);
        EXPECT_FALSE(f.ok) << name;
    }
    EXPECT_TRUE(feed(zel::test::read_shared_test_data("rfc4475/clerr.dat"), parser::mode::datagram).entries.empty());
}

TEST(SipRfc4475, InvalidValuesAreDroppedOrReadAsWritten) {
    auto_ptr<xml::tree> bad = datagram_message("badinv01");
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(child(headers_of(*bad), "Via-List").is_empty());
    EXPECT_TRUE(child(headers_of(*bad), "Contact-List").nodes.empty());

    auto_ptr<xml::tree> quotbal = datagram_message("quotbal");
    ASSERT_NE(quotbal, nullptr);
    const xml::tree& to = child(headers_of(*quotbal), "To");
    EXPECT_EQ(attr(to, "uri"), "sip:j.user@example.com");
    EXPECT_FALSE(has_attribute(to, "display-name"));

    auto_ptr<xml::tree> lwsstart = datagram_message("lwsstart");
    ASSERT_NE(lwsstart, nullptr);
    EXPECT_EQ(attr(*lwsstart, "method"), "INVITE");
    EXPECT_EQ(attr(*lwsstart, "uri"), "");
}

TEST(SipRfc4475, DeliveredMessagesWriteAndReadBackStably) {
    for (const rfc4475_case& c : rfc4475_cases) {
        fed f =
            feed(zel::test::read_shared_test_data(std::string("rfc4475/") + c.name + ".dat"), parser::mode::datagram);
        if (outcome_of(f) != outcome::delivered) continue;
        xml::tree& first = *f.entries[0]->message;
        // A received Content-Length node would be written as one more line; trees that are sent carry none.
        xml::tree* headers = first.nodes[0].get();
        headers->nodes.remove_named("Content-Length");
        string once;
        serialize(once, first, nullptr);
        fed again = feed(std::string_view(once), parser::mode::stream);
        ASSERT_EQ(outcome_of(again), outcome::delivered) << c.name << "\n" << std::string_view(once);
        again.entries[0]->message->nodes[0]->nodes.remove_named("Content-Length");
        string twice;
        serialize(twice, *again.entries[0]->message, nullptr);
        fed third = feed(std::string_view(twice), parser::mode::stream);
        ASSERT_EQ(outcome_of(third), outcome::delivered) << c.name;
        third.entries[0]->message->nodes[0]->nodes.remove_named("Content-Length");
        string thrice;
        serialize(thrice, *third.entries[0]->message, nullptr);
        EXPECT_EQ(twice, thrice) << c.name;
    }
}

}  // namespace
