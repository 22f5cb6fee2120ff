#include "zel_net_sip_layer_message_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zel;
using namespace zel::network::sip::layer::message;

std::string text_of(std::string_view text, span s) { return std::string(text.substr(s.begin, s.size())); }

struct via_record {
    std::string protocol, version, transport, host, port, second_port;
    int32_t ports = 0;
    std::vector<std::pair<std::string, std::string>> params;
};

class via_collector final : public via_sink {
public:
    explicit via_collector(std::string_view text) : text_(text) {}
    void on_via(const scanned_via& v) override {
        via_record r;
        r.protocol = text_of(text_, v.protocol_name);
        r.version = text_of(text_, v.protocol_version);
        r.transport = text_of(text_, v.transport);
        r.host = text_of(text_, v.host);
        r.ports = v.port_count;
        if (v.port_count > 0) r.port = text_of(text_, v.port);
        if (v.port_count > 1) r.second_port = text_of(text_, v.second_port);
        vias.push_back(r);
    }
    void on_param(const scanned_param& p) override {
        vias.back().params.emplace_back(text_of(text_, p.name), p.has_value ? text_of(text_, p.value) : "-");
    }
    std::vector<via_record> vias;

private:
    std::string_view text_;
};

TEST(SipViaScanner, SplitsOneViaParm) {
    const std::string_view text = "SIP/2.0/UDP host;branch=z9hG4bK1";
    via_collector c(text);
    ASSERT_TRUE(scan_via(text, &c));
    ASSERT_EQ(c.vias.size(), 1u);
    EXPECT_EQ(c.vias[0].protocol, "SIP");
    EXPECT_EQ(c.vias[0].version, "2.0");
    EXPECT_EQ(c.vias[0].transport, "UDP");
    EXPECT_EQ(c.vias[0].host, "host");
    EXPECT_EQ(c.vias[0].ports, 0);
    ASSERT_EQ(c.vias[0].params.size(), 1u);
    EXPECT_EQ(c.vias[0].params[0], std::make_pair(std::string("branch"), std::string("z9hG4bK1")));
}

TEST(SipViaScanner, WhiteSpaceAroundSeparatorsAndTwoValues) {
    const std::string_view text = "SIP / 2.0 / TCP [2001:db8::1] : 5060 ; received = x , SIP/2.0/UDP h";
    via_collector c(text);
    ASSERT_TRUE(scan_via(text, &c));
    ASSERT_EQ(c.vias.size(), 2u);
    EXPECT_EQ(c.vias[0].transport, "TCP");
    EXPECT_EQ(c.vias[0].host, "[2001:db8::1]");
    EXPECT_EQ(c.vias[0].port, "5060");
    EXPECT_EQ(c.vias[0].params[0], std::make_pair(std::string("received"), std::string("x")));
    EXPECT_EQ(c.vias[1].host, "h");
}

TEST(SipViaScanner, SecondPortAcceptedAndKeptApart) {
    const std::string_view text = "SIP/2.0/UDP h:5060:1";
    via_collector c(text);
    ASSERT_TRUE(scan_via(text, &c));
    EXPECT_EQ(c.vias[0].port, "5060");
    EXPECT_EQ(c.vias[0].second_port, "1");
}

TEST(SipScanners, Refusals) {
    const char* vias[] = {"SIP/2.0/UDPhost", "SIP/2.0/UDP h;x=", " SIP/2.0/UDP h", "",
                          "SIP/2.0/UDP h,",  "SIP/2.0/UDP [::1", "SIP/2.0/UDP h:", "SIP/2.0/UDP h;x=[::1]:"};
    for (const char* v : vias) EXPECT_FALSE(scan_via(v, nullptr)) << v;
    EXPECT_EQ(scan_name_addr("", nullptr), name_addr_form::refused);
    scanned_sip_uri uri;
    EXPECT_FALSE(scan_sip_uri("", uri, nullptr));
    span number;
    EXPECT_FALSE(scan_tel_uri("", number, nullptr));
}

struct element_record {
    std::string whole, display, uri;
    bool bracketed = false, has_display = false;
    std::vector<std::pair<std::string, std::string>> params;
};

class element_collector final : public name_addr_sink {
public:
    explicit element_collector(std::string_view text) : text_(text) {}
    void on_element(const scanned_element& e) override {
        element_record r;
        r.whole = text_of(text_, e.whole);
        r.bracketed = e.bracketed;
        r.has_display = e.has_display_name;
        if (e.has_display_name) r.display = text_of(text_, e.display_name);
        r.uri = text_of(text_, e.uri);
        elements.push_back(r);
    }
    void on_param(const scanned_param& p) override {
        elements.back().params.emplace_back(text_of(text_, p.name), p.has_value ? text_of(text_, p.value) : "-");
    }
    std::vector<element_record> elements;

private:
    std::string_view text_;
};

TEST(SipNameAddrScanner, FailsAtParenthesisInDisplayName) {
    EXPECT_EQ(scan_name_addr("Bob (home) <sip:b@h>", nullptr), name_addr_form::refused);
}

TEST(SipNameAddrScanner, ElementsDisplayNamesAndParameters) {
    const std::string_view text = "\"A \\\" B\" <sip:a@h;lr>;tag=1, Bob\t <sips:b@h> ;x ; y = \"q\" ,tel:+1;p=[::1]:5";
    element_collector c(text);
    ASSERT_EQ(scan_name_addr(text, &c), name_addr_form::elements);
    ASSERT_EQ(c.elements.size(), 3u);
    EXPECT_EQ(c.elements[0].display, "\"A \\\" B\" ");
    EXPECT_EQ(c.elements[0].uri, "sip:a@h;lr");
    EXPECT_EQ(c.elements[0].params[0], std::make_pair(std::string("tag"), std::string("1")));
    EXPECT_EQ(c.elements[1].display, "Bob\t ");
    EXPECT_EQ(c.elements[1].uri, "sips:b@h");
    ASSERT_EQ(c.elements[1].params.size(), 2u);
    EXPECT_EQ(c.elements[1].params[0], std::make_pair(std::string("x"), std::string("-")));
    EXPECT_EQ(c.elements[1].params[1], std::make_pair(std::string("y"), std::string("\"q\"")));
    EXPECT_FALSE(c.elements[2].bracketed);
    EXPECT_EQ(c.elements[2].uri, "tel:+1");
    EXPECT_EQ(c.elements[2].params[0], std::make_pair(std::string("p"), std::string("[::1]:5")));
}

TEST(SipNameAddrScanner, StarFormAndAddrSpecWithTrailingSpace) {
    EXPECT_EQ(scan_name_addr("*", nullptr), name_addr_form::star);
    EXPECT_EQ(scan_name_addr("*  ", nullptr), name_addr_form::star);
    EXPECT_EQ(scan_name_addr("* <sip:a@h>", nullptr), name_addr_form::elements);
    const std::string_view text = "sip:a@b ;tag=1";
    element_collector c(text);
    ASSERT_EQ(scan_name_addr(text, &c), name_addr_form::elements);
    EXPECT_EQ(c.elements[0].uri, "sip:a@b ");
}

TEST(SipScanners, AcceptAgainAfterAResult) {
    // Recognisers keep no state between texts: a refused text leaves nothing behind.
    EXPECT_FALSE(scan_via("SIP/2.0/UDP", nullptr));
    EXPECT_TRUE(scan_via("SIP/2.0/UDP h", nullptr));
    scanned_sip_uri uri;
    EXPECT_FALSE(scan_sip_uri("sip:a@", uri, nullptr));
    EXPECT_TRUE(scan_sip_uri("sip:a@h", uri, nullptr));
    EXPECT_EQ(uri.host.begin, 6);
}

// ---- a second reader ---------------------------------------------------------------------------------
// The rows come from gen_sip_grammar_oracle.py, which reads the same ABNF with Lark's Earley parser:
// fixed edge cases, random derivations and random mutations, with the verdict and the spans of the rules
// our callers read.

struct oracle_row {
    const char* grammar;
    const char* text;
    int32_t length;
    bool accepted;
    const char* spans;
};

const oracle_row oracle_rows[] = {
#include "data/sip_grammar_oracle.inc"
};

class span_list {
public:
    void add(const char* rule, span s) {
        if (!text.empty()) text += ' ';
        text += rule;
        text += ':';
        text += s.size() == 0 ? "E" : std::to_string(s.begin) + "-" + std::to_string(s.end);
    }
    std::string text;
};

class uri_recorder final : public uri_sink {
public:
    explicit uri_recorder(span_list& out, const char* name, const char* value)
        : out_(out), name_(name), value_(value) {}
    void on_param(const scanned_param& p) override {
        out_.add(name_, p.name);
        if (p.has_value) out_.add(value_, p.value);
    }
    void on_header(const scanned_param& h) override {
        out_.add("hname", h.name);
        out_.add("hvalue", h.value);
    }

private:
    span_list& out_;
    const char* name_;
    const char* value_;
};

class name_addr_recorder final : public name_addr_sink {
public:
    explicit name_addr_recorder(span_list& out) : out_(out) {}
    void on_element(const scanned_element& e) override {
        out_.add("element", e.whole);
        if (e.has_display_name) out_.add("display-name", e.display_name);
        out_.add(e.bracketed ? "bracketed-uri" : "addr-spec", e.uri);
    }
    void on_param(const scanned_param& p) override {
        out_.add("generic-param.token", p.name);
        if (p.has_value) out_.add("generic-param.gen-value", p.value);
    }

private:
    span_list& out_;
};

class via_recorder final : public via_sink {
public:
    explicit via_recorder(span_list& out) : out_(out) {}
    void on_via(const scanned_via& v) override {
        out_.add("via-parm", v.whole);
        out_.add("protocol-name", v.protocol_name);
        out_.add("protocol-version", v.protocol_version);
        out_.add("transport", v.transport);
        out_.add("via-host", v.host);
        if (v.port_count > 0) out_.add("port", v.port);
        if (v.port_count > 1) out_.add("port", v.second_port);
    }
    void on_param(const scanned_param& p) override {
        out_.add("via-param.token", p.name);
        if (p.has_value) out_.add("via-param.gen-value", p.value);
    }

private:
    span_list& out_;
};

// Our verdict and spans in the oracle's notation.
std::pair<bool, std::string> judge(const oracle_row& row) {
    const array_const_ref<char> text(row.text, row.length);
    const std::string grammar = row.grammar;
    span_list spans;
    if (grammar == "sip") {
        scanned_sip_uri uri;
        span_list params;
        uri_recorder recorder(params, "pname", "pvalue");
        if (!scan_sip_uri(text, uri, &recorder)) return {false, ""};
        if (uri.has_userinfo) spans.add("user", uri.user);
        if (uri.has_password) spans.add("password", uri.password);
        spans.add("host", uri.host);
        if (uri.has_port) spans.add("port", uri.port);
        if (uri.has_second_port) spans.add("port", uri.second_port);
        if (!params.text.empty()) spans.text += (spans.text.empty() ? "" : " ") + params.text;
        return {true, spans.text};
    }
    if (grammar == "tel") {
        span number;
        span_list params;
        uri_recorder recorder(params, "tel-pname", "tel-pvalue");
        if (!scan_tel_uri(text, number, &recorder)) return {false, ""};
        spans.add("telephone-number", number);
        if (!params.text.empty()) spans.text += " " + params.text;
        return {true, spans.text};
    }
    if (grammar == "name-addr") {
        name_addr_recorder recorder(spans);
        const name_addr_form form = scan_name_addr(text, &recorder);
        if (form == name_addr_form::refused) return {false, ""};
        return {true, form == name_addr_form::star ? "star" : spans.text};
    }
    via_recorder recorder(spans);
    if (!scan_via(text, &recorder)) return {false, ""};
    return {true, spans.text};
}

TEST(SipScannersAgainstASecondReader, SameVerdictsAndSpans) {
    int32_t accepted = 0;
    for (const oracle_row& row : oracle_rows) {
        const auto [ok, spans] = judge(row);
        EXPECT_EQ(ok, row.accepted) << row.grammar << " '" << std::string_view(row.text, row.length) << "'";
        if (ok && row.accepted) {
            EXPECT_EQ(spans, row.spans) << row.grammar << " '" << std::string_view(row.text, row.length) << "'";
            ++accepted;
        }
    }
    // Both kinds are well represented: the table is not a list of refusals.
    EXPECT_GT(accepted, 300);
}

}  // namespace
