#include "zel_net_sip_layer_message_scanner.h"

#include <type_traits>

namespace zel::network::sip::layer::message {

namespace {

// Character classes, one bit each.
enum : uint16_t {
    c_alpha = 1 << 0,
    c_digit = 1 << 1,
    c_hex = 1 << 2,
    c_unreserved = 1 << 3,
    c_token = 1 << 4,
    c_user = 1 << 5,
    c_password = 1 << 6,
    c_param = 1 << 7,
    c_header = 1 << 8,
    c_tel = 1 << 9,
    c_uri_piece = 1 << 10,  // the single-byte alternatives of uri-piece
    c_qdtext = 1 << 11,
    c_scheme = 1 << 12,  // after the first letter of a scheme
};

struct class_table {
    uint16_t bits[256] = {};

    constexpr void add(const char* chars, uint16_t flag) {
        for (; *chars != 0; ++chars) bits[static_cast<unsigned char>(*chars)] |= flag;
    }

    constexpr class_table() {
        for (int c = 'a'; c <= 'z'; ++c) bits[c] |= c_alpha;
        for (int c = 'A'; c <= 'Z'; ++c) bits[c] |= c_alpha;
        for (int c = '0'; c <= '9'; ++c) bits[c] |= c_digit | c_hex;
        for (int c = 'a'; c <= 'f'; ++c) bits[c] |= c_hex;
        for (int c = 'A'; c <= 'F'; ++c) bits[c] |= c_hex;
        for (int c = 0; c < 256; ++c) {
            if (bits[c] & (c_alpha | c_digit)) bits[c] |= c_unreserved | c_token | c_tel | c_scheme;
        }
        add("-_.!~*'()", c_unreserved);
        add("-.!%*_+`'~", c_token);
        add("+-.", c_scheme);
        for (int c = 0; c < 256; ++c) {
            if (bits[c] & c_unreserved) bits[c] |= c_user | c_password | c_param | c_header | c_uri_piece;
        }
        add("#$%&+,/;=?", c_user);
        add("$%&+,=", c_password);
        add("$%&+/:[]", c_param);
        add("$%+/:?[]", c_header);
        add("!$%&'()*+-./:[]_~", c_tel);
        add(" \t#[]$&+/:=?@", c_uri_piece);
        bits[0x20] |= c_qdtext;
        bits[0x09] |= c_qdtext;
        bits[0x21] |= c_qdtext;
        for (int c = 0x23; c <= 0x5B; ++c) bits[c] |= c_qdtext;
        for (int c = 0x5D; c <= 0x7E; ++c) bits[c] |= c_qdtext;
        for (int c = 0x80; c <= 0xFF; ++c) bits[c] |= c_qdtext;
    }
};

constexpr class_table classes;

// The cursor and the shared pieces of every grammar. Every rule function advances `p` over what it
// matched and returns true, or returns false (p then undefined; callers give up or restore it).
class cursor {
public:
    explicit cursor(array_const_ref<char> text) noexcept : s_(text.data()), n_(text.size()) {}

    bool at_end() const noexcept { return p_ >= n_; }
    bool is(char c) const noexcept { return p_ < n_ && s_[p_] == c; }
    bool has(uint16_t flag) const noexcept { return p_ < n_ && (classes.bits[byte()] & flag) != 0; }
    unsigned char byte() const noexcept { return static_cast<unsigned char>(s_[p_]); }
    bool take(char c) noexcept {
        if (!is(c)) return false;
        ++p_;
        return true;
    }

    // LWS = *( SP / HTAB )
    void lws() noexcept {
        int32_t p = p_;
        while (p < n_ && (s_[p] == ' ' || s_[p] == '\t')) ++p;
        p_ = p;
    }
    // 1*class
    bool run(uint16_t flag) noexcept {
        const int32_t start = p_;
        int32_t p = start;
        while (p < n_ && (classes.bits[static_cast<unsigned char>(s_[p])] & flag) != 0) ++p;
        p_ = p;
        return p > start;
    }
    // quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE
    bool quoted_string() noexcept {
        if (!take('"')) return false;
        int32_t p = p_;
        while (p < n_) {
            const unsigned char c = static_cast<unsigned char>(s_[p]);
            if (c == '"') {
                p_ = p + 1;
                return true;
            }
            if (c == '\\') {
                if (p + 1 >= n_) return false;
                p += 2;
            } else if (classes.bits[c] & c_qdtext) {
                ++p;
            } else {
                return false;
            }
        }
        return false;
    }
    // IPv6reference = "[" 1*( HEXDIG / "." / ":" ) "]"
    bool ipv6_reference() noexcept {
        if (!take('[')) return false;
        const int32_t start = p_;
        while (p_ < n_ && ((classes.bits[byte()] & c_hex) || s_[p_] == '.' || s_[p_] == ':')) ++p_;
        return p_ > start && take(']');
    }
    // gen-value = IPv6reference [ ":" token ] / 1*( token-char / ":" ) / quoted-string
    bool gen_value() noexcept {
        if (is('[')) {
            if (!ipv6_reference()) return false;
            if (take(':')) return run(c_token);
            return true;
        }
        if (is('"')) return quoted_string();
        const int32_t start = p_;
        while (has(c_token) || is(':')) ++p_;
        return p_ > start;
    }
    // generic-param = token LWS [ "=" LWS gen-value LWS ]
    bool generic_param(scanned_param& out) noexcept {
        out.name.begin = p_;
        if (!run(c_token)) return false;
        out.name.end = p_;
        lws();
        out.has_value = false;
        if (take('=')) {
            lws();
            out.value.begin = p_;
            if (!gen_value()) return false;
            out.value.end = p_;
            out.has_value = true;
            lws();
        } else {
            out.value = span{p_, p_};
        }
        return true;
    }
    // *( ";" LWS generic-param )
    bool generic_params() noexcept {
        while (take(';')) {
            lws();
            scanned_param param;
            if (!generic_param(param)) return false;
        }
        return true;
    }
    // Walks the generic parameters that start at `from` again, reporting each, and comes back to where
    // the cursor was.
    template <typename Sink>
    void report_generic_params(int32_t from, Sink& sink) {
        const int32_t end = p_;
        p_ = from;
        while (take(';')) {
            lws();
            scanned_param param;
            generic_param(param);
            sink.on_param(param);
        }
        p_ = end;
    }
    // *( ";" name [ "=" value ] ) with names and values of 1*class, each reported to the sink.
    bool semicolon_parameters(uint16_t flag, uri_sink* sink) {
        while (take(';')) {
            scanned_param param;
            param.name.begin = p_;
            if (!run(flag)) return false;
            param.name.end = param.value.begin = param.value.end = p_;
            if (take('=')) {
                param.value.begin = p_;
                if (!run(flag)) return false;
                param.value.end = p_;
                param.has_value = true;
            }
            if (sink != nullptr) sink->on_param(param);
        }
        return true;
    }
    // The rest of the text matched case-insensitively against an ASCII lower-case literal.
    bool literal_ignoring_case(const char* lower) noexcept {
        int32_t q = p_;
        for (; *lower != 0; ++lower, ++q) {
            if (q >= n_) return false;
            char c = s_[q];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
            if (c != *lower) return false;
        }
        p_ = q;
        return true;
    }

    const char* s_;
    int32_t n_;
    int32_t p_ = 0;
};

// ---- name-addr ----------------------------------------------------------------------------------------

class name_addr_recogniser : public cursor {
public:
    name_addr_recogniser(array_const_ref<char> text, name_addr_sink* sink) noexcept : cursor(text), sink_(sink) {}

    name_addr_form value() {
        if (is('*')) {
            ++p_;
            lws();
            if (at_end()) return name_addr_form::star;
            p_ = 0;
        }
        if (!element()) return name_addr_form::refused;
        while (!at_end()) {
            if (!take(',')) return name_addr_form::refused;
            lws();
            if (!element()) return name_addr_form::refused;
        }
        return name_addr_form::elements;
    }

private:
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    bool scheme() noexcept {
        if (!has(c_alpha)) return false;
        ++p_;
        while (has(c_scheme)) ++p_;
        return take(':');
    }
    // 1*( uri-piece ), also admitting "," and ";" when bracketed.
    bool uri_pieces(bool bracketed) noexcept {
        const int32_t start = p_;
        int32_t p = start;
        while (p < n_) {
            const unsigned char c = static_cast<unsigned char>(s_[p]);
            if (c == '"') {
                p_ = p;
                if (!quoted_string()) return false;
                p = p_;
            } else if (c == '%') {
                if (p + 2 >= n_ || !(classes.bits[static_cast<unsigned char>(s_[p + 1])] & c_hex) ||
                    !(classes.bits[static_cast<unsigned char>(s_[p + 2])] & c_hex))
                    return false;
                p += 3;
            } else if ((classes.bits[c] & c_uri_piece) || (bracketed && (c == ',' || c == ';'))) {
                ++p;
            } else {
                break;
            }
        }
        p_ = p;
        return p > start;
    }
    // name-addr = [ display-name ] "<" bracketed-uri ">" LWS
    bool name_addr(scanned_element& e) noexcept {
        e.has_display_name = false;
        if (is('"')) {
            e.display_name.begin = p_;
            if (!quoted_string()) return false;
            lws();
            e.display_name.end = p_;
            e.has_display_name = true;
        } else if (has(c_token)) {
            e.display_name.begin = p_;
            while (has(c_token) || is(' ') || is('\t')) ++p_;
            e.display_name.end = p_;
            e.has_display_name = true;
        }
        if (!take('<')) return false;
        e.uri.begin = p_;
        if (!scheme() || !uri_pieces(true)) return false;
        e.uri.end = p_;
        if (!take('>')) return false;
        lws();
        e.bracketed = true;
        return true;
    }
    bool element() {
        scanned_element e;
        e.whole.begin = p_;
        const int32_t start = p_;
        if (!name_addr(e)) {
            p_ = start;
            e = scanned_element();
            e.whole.begin = p_;
            e.uri.begin = p_;
            if (!scheme() || !uri_pieces(false)) return false;
            e.uri.end = p_;
        }
        const int32_t params_start = p_;
        if (!generic_params()) return false;
        if (sink_ == nullptr) return true;
        // The whole span is known only after the parameters: report the element, then walk them again.
        e.whole.end = p_;
        sink_->on_element(e);
        report_generic_params(params_start, *sink_);
        return true;
    }

    name_addr_sink* sink_;
};

// ---- SIP URI ------------------------------------------------------------------------------------------

class sip_uri_recogniser : public cursor {
public:
    sip_uri_recogniser(array_const_ref<char> text, uri_sink* sink) noexcept : cursor(text), sink_(sink) {}

    bool uri(scanned_sip_uri& out) {
        out = scanned_sip_uri();
        if (!literal_ignoring_case("sip:") && !literal_ignoring_case("sips:")) return false;
        out.scheme = span{0, p_};
        bool at_sign = false;
        for (int32_t q = p_; q < n_; ++q) {
            if (s_[q] == '@') {
                at_sign = true;
                break;
            }
        }
        if (at_sign) {
            // userinfo = user [ ":" password ] "@"
            out.has_userinfo = true;
            out.user.begin = p_;
            if (!run(c_user)) return false;
            out.user.end = p_;
            if (take(':')) {
                out.has_password = true;
                out.password.begin = p_;
                while (has(c_password)) ++p_;
                out.password.end = p_;
            }
            if (!take('@')) return false;
        }
        // hostport = host [ ":" port [ ":" port ] ]
        out.host.begin = p_;
        if (is('[')) {
            if (!ipv6_reference()) return false;
        } else if (!run(c_token)) {
            return false;
        }
        out.host.end = p_;
        if (take(':')) {
            out.port.begin = p_;
            if (!run(c_digit)) return false;
            out.port.end = p_;
            out.has_port = true;
            if (take(':')) {
                out.second_port.begin = p_;
                if (!run(c_digit)) return false;
                out.second_port.end = p_;
                out.has_second_port = true;
            }
        }
        // uri-parameters = *( ";" pname [ "=" pvalue ] )
        if (!semicolon_parameters(c_param, sink_)) return false;
        // headers = "?" header *( "&" header ); header = hname "=" hvalue
        if (take('?')) {
            do {
                scanned_param header;
                header.name.begin = p_;
                if (!run(c_header)) return false;
                header.name.end = p_;
                if (!take('=')) return false;
                header.value.begin = p_;
                while (has(c_header)) ++p_;
                header.value.end = p_;
                header.has_value = true;
                if (sink_ != nullptr) sink_->on_header(header);
            } while (take('&'));
        }
        return at_end();
    }

private:
    uri_sink* sink_;
};

// ---- telephone URI ------------------------------------------------------------------------------------

class tel_uri_recogniser : public cursor {
public:
    tel_uri_recogniser(array_const_ref<char> text, uri_sink* sink) noexcept : cursor(text), sink_(sink) {}

    bool uri(span& number, bool with_scheme) {
        if (with_scheme && !literal_ignoring_case("tel:")) return false;
        number.begin = p_;
        if (take('+')) {
            // global-number = "+" *visual-separator DIGIT *( DIGIT / visual-separator )
            while (visual_separator()) ++p_;
            if (!has(c_digit)) return false;
            while (has(c_digit) || visual_separator()) ++p_;
        } else {
            // local-number = *visual-separator local-digit *( local-digit / visual-separator )
            while (visual_separator()) ++p_;
            if (!local_digit()) return false;
            while (local_digit() || visual_separator()) ++p_;
        }
        number.end = p_;
        // *( ";" tel-param ), tel-param = tel-pname [ "=" tel-pvalue ]
        return semicolon_parameters(c_tel, sink_) && at_end();
    }

private:
    bool visual_separator() const noexcept { return is('(') || is(')') || is('-') || is('.'); }
    bool local_digit() const noexcept { return has(c_hex) || is('*') || is('#'); }

    uri_sink* sink_;
};

// ---- Via ----------------------------------------------------------------------------------------------

class via_recogniser : public cursor {
public:
    via_recogniser(array_const_ref<char> text, via_sink* sink) noexcept : cursor(text), sink_(sink) {}

    // via-value = via-parm *( "," LWS via-parm )
    bool value() {
        if (!via_parm()) return false;
        while (!at_end()) {
            if (!take(',')) return false;
            lws();
            if (!via_parm()) return false;
        }
        return true;
    }

private:
    bool token(span& out) noexcept {
        out.begin = p_;
        if (!run(c_token)) return false;
        out.end = p_;
        return true;
    }
    bool port(span& out) noexcept {
        out.begin = p_;
        if (!run(c_digit)) return false;
        out.end = p_;
        return true;
    }
    // via-parm = sent-protocol 1*( SP / HTAB ) sent-by *( ";" LWS via-param )
    bool via_parm() {
        scanned_via v;
        v.whole.begin = p_;
        if (!token(v.protocol_name)) return false;
        lws();
        if (!take('/')) return false;
        lws();
        if (!token(v.protocol_version)) return false;
        lws();
        if (!take('/')) return false;
        lws();
        if (!token(v.transport)) return false;
        if (!is(' ') && !is('\t')) return false;
        lws();
        // sent-by = via-host LWS [ ":" LWS port LWS [ ":" LWS port LWS ] ]
        v.host.begin = p_;
        if (is('[')) {
            if (!ipv6_reference()) return false;
        } else if (!run(c_token)) {
            return false;
        }
        v.host.end = p_;
        lws();
        if (take(':')) {
            lws();
            if (!port(v.port)) return false;
            v.port_count = 1;
            lws();
            if (take(':')) {
                lws();
                if (!port(v.second_port)) return false;
                v.port_count = 2;
                lws();
            }
        }
        const int32_t params_start = p_;
        if (!generic_params()) return false;
        v.whole.end = p_;
        if (sink_ != nullptr) {
            sink_->on_via(v);
            report_generic_params(params_start, *sink_);
        }
        return true;
    }

    via_sink* sink_;
};

// The reports of one pass kept in order, so that an accepted text is walked once and its reports are
// then handed on; a text with more reports than fit is walked a second time instead.
template <typename Item>
class report_log {
public:
    enum class kind : uint8_t { item, param, header };
    struct report {
        kind what;
        Item item;
        scanned_param param;
    };
    // Left uninitialised until used: a log is made for every scanned text.
    union slot {
        slot() noexcept {}
        report r;
    };

    void add_item(const Item& item) noexcept {
        if (report* r = next(kind::item)) r->item = item;
    }
    void add_param(kind what, const scanned_param& param) noexcept {
        if (report* r = next(what)) r->param = param;
    }
    bool complete() const noexcept { return !overflow_; }
    const slot* begin() const noexcept { return slots_; }
    const slot* end() const noexcept { return slots_ + count_; }

private:
    static constexpr int32_t capacity = 32;

    report* next(kind what) noexcept {
        if (count_ == capacity) {
            overflow_ = true;
            return nullptr;
        }
        report& r = slots_[count_++].r;
        r.what = what;
        return &r;
    }

    slot slots_[capacity];
    int32_t count_ = 0;
    bool overflow_ = false;
};

class name_addr_log final : public name_addr_sink {
public:
    void on_element(const scanned_element& element) override { log.add_item(element); }
    void on_param(const scanned_param& param) override { log.add_param(decltype(log)::kind::param, param); }
    report_log<scanned_element> log;
};

class uri_log final : public uri_sink {
public:
    void on_param(const scanned_param& param) override { log.add_param(decltype(log)::kind::param, param); }
    void on_header(const scanned_param& header) override { log.add_param(decltype(log)::kind::header, header); }
    report_log<char> log;
};

class via_log final : public via_sink {
public:
    void on_via(const scanned_via& via) override { log.add_item(via); }
    void on_param(const scanned_param& param) override { log.add_param(decltype(log)::kind::param, param); }
    report_log<scanned_via> log;
};

void replay(const report_log<char>& log, uri_sink& sink) {
    for (const auto& s : log) {
        const auto& r = s.r;
        if (r.what == report_log<char>::kind::header) {
            sink.on_header(r.param);
        } else {
            sink.on_param(r.param);
        }
    }
}

template <typename Item, typename Sink>
void replay(const report_log<Item>& log, Sink& sink) {
    for (const auto& s : log) {
        const auto& r = s.r;
        if (r.what == report_log<Item>::kind::param) {
            sink.on_param(r.param);
        } else if constexpr (std::is_same_v<Item, scanned_via>) {
            sink.on_via(r.item);
        } else {
            sink.on_element(r.item);
        }
    }
}

}  // namespace

name_addr_form scan_name_addr(array_const_ref<char> text, name_addr_sink* sink) {
    if (sink == nullptr) return name_addr_recogniser(text, nullptr).value();
    name_addr_log first;
    const name_addr_form form = name_addr_recogniser(text, &first).value();
    if (form != name_addr_form::elements) return form;
    if (first.log.complete()) {
        replay(first.log, *sink);
    } else {
        name_addr_recogniser(text, sink).value();
    }
    return form;
}

bool scan_sip_uri(array_const_ref<char> text, scanned_sip_uri& out, uri_sink* sink) {
    if (sink == nullptr) return sip_uri_recogniser(text, nullptr).uri(out);
    uri_log first;
    if (!sip_uri_recogniser(text, &first).uri(out)) return false;
    if (first.log.complete()) {
        replay(first.log, *sink);
    } else {
        sip_uri_recogniser(text, sink).uri(out);
    }
    return true;
}

bool scan_tel_uri(array_const_ref<char> text, span& number, uri_sink* sink, bool with_scheme) {
    if (sink == nullptr) return tel_uri_recogniser(text, nullptr).uri(number, with_scheme);
    uri_log first;
    if (!tel_uri_recogniser(text, &first).uri(number, with_scheme)) return false;
    if (first.log.complete()) {
        replay(first.log, *sink);
    } else {
        tel_uri_recogniser(text, sink).uri(number, with_scheme);
    }
    return true;
}

bool scan_via(array_const_ref<char> text, via_sink* sink) {
    if (sink == nullptr) return via_recogniser(text, nullptr).value();
    via_log first;
    if (!via_recogniser(text, &first).value()) return false;
    if (first.log.complete()) {
        replay(first.log, *sink);
    } else {
        via_recogniser(text, sink).value();
    }
    return true;
}

}  // namespace zel::network::sip::layer::message
