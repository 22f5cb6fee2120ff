#include "zel_net_sip_layer_message_headers.h"

#include <cstring>

#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_name_addr.h"
#include "zel_net_sip_layer_message_scanner.h"
#include "zel_net_sip_layer_message_uri.h"

namespace zel::network::sip::layer::message {

namespace {

using view = array_const_ref<char>;

// Node and attribute names of this facility, interned once.
#define ZEL_SIP_HEADER_NAMES(X)                             \
    X(allow_list, "Allow-List")                             \
    X(allow_events_list, "Allow-Events-List")               \
    X(authentication_info, "Authentication-Info")           \
    X(authorization, "Authorization")                       \
    X(authorization_list, "Authorization-List")             \
    X(call_info, "Call-Info")                               \
    X(call_info_list, "Call-Info-List")                     \
    X(contact, "Contact")                                   \
    X(contact_list, "Contact-List")                         \
    X(content_encoding, "Content-Encoding")                 \
    X(content_type, "Content-Type")                         \
    X(diversion, "Diversion")                               \
    X(diversion_list, "Diversion-List")                     \
    X(endpoint, "EndPoint")                                 \
    X(endpoint_list, "EndPoint-List")                       \
    X(event, "Event")                                       \
    X(expires, "Expires")                                   \
    X(min_expires, "Min-Expires")                           \
    X(ms_text_format, "Ms-Text-Format")                     \
    X(p_asserted_identity, "P-Asserted-Identity")           \
    X(p_preferred_identity, "P-Preferred-Identity")         \
    X(proxy_authenticate, "Proxy-Authenticate")             \
    X(proxy_authenticate_list, "Proxy-Authenticate-List")   \
    X(proxy_authorization, "Proxy-Authorization")           \
    X(proxy_authorization_list, "Proxy-Authorization-List") \
    X(rack, "RAck")                                         \
    X(reason, "Reason")                                     \
    X(reason_list, "Reason-List")                           \
    X(record_route, "Record-Route")                         \
    X(record_route_list, "Record-Route-List")               \
    X(refer_to, "Refer-To")                                 \
    X(referred_by, "Referred-By")                           \
    X(remote_party_id, "Remote-Party-ID")                   \
    X(replaces, "Replaces")                                 \
    X(reply_to, "Reply-To")                                 \
    X(require_list, "Require-List")                         \
    X(retry_after, "Retry-After")                           \
    X(roster_manager, "Roster-Manager")                     \
    X(route, "Route")                                       \
    X(rseq_header, "RSeq")                                  \
    X(subject, "Subject")                                   \
    X(subscription_state, "Subscription-State")             \
    X(supported_list, "Supported-List")                     \
    X(unsupported_list, "Unsupported-List")                 \
    X(www_authenticate, "WWW-Authenticate")                 \
    X(www_authenticate_list, "WWW-Authenticate-List")

struct header_names {
#define ZEL_DECLARE(id, text) stable_array<char> id = stable_array<char>::intern(text);
    ZEL_SIP_HEADER_NAMES(ZEL_DECLARE)
#undef ZEL_DECLARE
};

const header_names& hn() {
    static const header_names instance;
    return instance;
}

bool is_list_separator(char c) noexcept { return c == ',' || c == ' ' || c == '\t'; }
bool is_param_separator(char c) noexcept { return c == ';' || c == ' ' || c == '\t'; }

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// The index of the first byte at or after `from` that `is_separator` accepts, or the end.
template <typename Pred>
int32_t find_byte(view text, int32_t from, Pred is_separator) noexcept {
    while (from < text.size() && !is_separator(text[from])) ++from;
    return from;
}

// The same, counting a separator only outside double quotes (a quote after a backslash inside quoted
// text does not end it).
int32_t find_outside_quotes(view text, int32_t from, char separator) noexcept {
    bool quoted = false;
    for (; from < text.size(); ++from) {
        const char c = text[from];
        if (quoted) {
            if (c == '\\' && from + 1 < text.size()) {
                ++from;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            return from;
        }
    }
    return from;
}

template <typename Pred>
int32_t skip_run(view text, int32_t from, Pred in_set) noexcept {
    while (from < text.size() && in_set(text[from])) ++from;
    return from;
}

view slice(view text, int32_t begin, int32_t end) noexcept { return view(text.data() + begin, end - begin); }

view trim_end_blanks(view text) noexcept {
    int32_t end = text.size();
    while (end > 0 && is_blank(text[end - 1])) --end;
    return view(text.data(), end);
}

stable_array<char> value_text(view text) { return stable_array<char>::unpooled(text); }

// The text node of that name gets the value (found or added; the last line of a kind wins).
void store_text(xml::tree& headers, const stable_array<char>& name, view value) {
    get_or_add(headers, name).data = value_text(value);
}

xml::tree& find_or_add_message_text(xml::tree& parent, view name) {
    for (auto& c : parent.nodes) {
        if (c->name == name) return *c;
    }
    return parent.nodes.add(message_text(name));
}

// Step 3 of the semicolon family: parameters up to each ";" outside quotes, separators skipped between.
void split_semicolon_parameters(xml::tree& params, view text, int32_t from) {
    while (from < text.size()) {
        const int32_t end = find_outside_quotes(text, from, ';');
        split_parameter(params.attributes, slice(text, from, end), '=');
        from = skip_run(text, end, is_param_separator);
    }
}

enum class token_case { kept, upper, lower };

bool parse_token_list(xml::tree& headers, const stable_array<char>& list_name, string& value, token_case how) {
    // Case changes leave the commas where they are, so the whole value is changed at once.
    if (how == token_case::upper) {
        for (char& c : value) c = upper(c);
    } else if (how == token_case::lower) {
        for (char& c : value) c = lower(c);
    }
    xml::tree& list = get_or_add(headers, list_name);
    int32_t commas = 0;
    for (const char c : value) commas += c == ',' ? 1 : 0;
    list.nodes.reserve(list.nodes.size() + commas + 1);
    int32_t i = 0;
    while (i < value.size()) {
        const int32_t end = find_byte(value, i, [](char c) { return c == ','; });
        list.nodes.add(message_text(slice(value, i, end)));
        i = skip_run(value, end, is_list_separator);
    }
    return true;
}

// Credentials and challenges; `element` is the node that takes the scheme and parameters.
void parse_auth_value(xml::tree& element, view value, bool scheme_optional) {
    int32_t scheme_end = find_byte(value, 0, is_blank);
    bool has_scheme = true;
    if (scheme_optional) {
        const int32_t equals = find_byte(value, 0, [](char c) { return c == '='; });
        has_scheme = scheme_end < equals;
    }
    int32_t i = 0;
    if (has_scheme) {
        set_attribute(element, names().method, message_text(slice(value, 0, scheme_end)));
        i = skip_run(value, scheme_end, is_blank);
    }
    xml::tree& params = get_or_add(element, names().params);
    while (i < value.size()) {
        const int32_t end = find_outside_quotes(value, i, ',');
        split_parameter(params.attributes, slice(value, i, end), '=');
        i = skip_run(value, end, is_list_separator);
    }
}

bool parse_auth_list(xml::tree& headers, const stable_array<char>& list_name, const stable_array<char>& element_name,
                     view value) {
    xml::tree& element = get_or_add(headers, list_name).nodes.add_named_copy(element_name);
    parse_auth_value(element, value, false);
    return true;
}

enum class main_value { up_to_semicolon, lower_up_to_semicolon, up_to_blank, seconds };

// The semicolon family: a main value stored as an attribute, then parameters.
void parse_semicolon_value(xml::tree& node, const stable_array<char>& attribute_name, view value, main_value how) {
    int32_t end;
    view main;
    if (how == main_value::up_to_semicolon || how == main_value::lower_up_to_semicolon) {
        end = find_byte(value, 0, [](char c) { return c == ';'; });
        main = trim_end_blanks(slice(value, 0, end));
    } else if (how == main_value::up_to_blank) {
        end = find_byte(value, 0, is_param_separator);
        main = slice(value, 0, end);
    } else {
        end = find_byte(value, 0, [](char c) { return is_param_separator(c) || c == '('; });
        main = strip_leading_zeros_view(slice(value, 0, end));
    }
    if (how == main_value::lower_up_to_semicolon) {
        string lowered(main);
        for (char& c : lowered) c = lower(c);
        set_attribute(node, attribute_name, stable_array<char>::adopt_unpooled(std::move(lowered)));
    } else {
        set_attribute(node, attribute_name, message_text(main));
    }
    const int32_t from = how == main_value::seconds
                             ? skip_run(value, end, [](char c) { return is_param_separator(c) || c == ')'; })
                             : skip_run(value, end, is_param_separator);
    split_semicolon_parameters(get_or_add(node, names().params), value, from);
}

// Event and Subscription-State: built new, then replacing the whole previous node.
bool parse_replacing_semicolon(xml::tree& headers, const stable_array<char>& name,
                               const stable_array<char>& attribute_name, view value) {
    xml::tree node(name);
    parse_semicolon_value(node, attribute_name, value, main_value::up_to_semicolon);
    get_or_add(headers, name) = std::move(node);
    return true;
}

bool parse_digits_text(xml::tree& headers, const stable_array<char>& name, view value) {
    store_text(headers, name, strip_leading_zeros_view(value));
    return true;
}

class via_builder final : public via_sink {
public:
    via_builder(view text, xml::tree& headers) noexcept : text_(text), headers_(headers) {}

    void on_via(const scanned_via& via) override {
        const tree_names& n = names();
        if (list_ == nullptr) list_ = &get_or_add(headers_, n.via_list);
        current_ = &list_->nodes.add_named_copy(n.via);
        set_attribute(*current_, n.protocol, message_text(via.protocol_name.in(text_)));
        set_attribute(*current_, n.version, message_text(via.protocol_version.in(text_)));
        set_attribute(*current_, n.transport, message_text(via.transport.in(text_)));
        set_attribute(*current_, n.host, value_text(via.host.in(text_)));
        if (via.port_count > 0) set_attribute(*current_, n.port, message_text(via.port.in(text_)));
    }
    void on_param(const scanned_param& param) override {
        stable_array_pair& pair =
            get_or_add(*current_, names().params).attributes.find_or_insert(message_text(param.name.in(text_)));
        if (param.has_value && param.value.size() > 0) pair.value = value_text(param.value.in(text_));
    }

private:
    view text_;
    xml::tree& headers_;
    xml::tree* list_ = nullptr;
    xml::tree* current_ = nullptr;
};

// ---- writers --------------------------------------------------------------------------------------------

void write_name(string& out, view header_name) {
    out.append(header_name);
    out.append(": ", 2);
}

// One line per element: CR LF before each but the first, then the header name and the element.
template <typename WriteElement>
void write_lines(string& out, view header_name, const xml::tree& list, WriteElement write_element) {
    bool first = true;
    for (const auto& element : list.nodes) {
        if (!first) out.append("\r\n", 2);
        first = false;
        write_name(out, header_name);
        write_element(*element);
    }
}

void write_auth_lines(string& out, view header_name, const xml::tree& list) {
    bool first = true;
    for (const auto& element : list.nodes) {
        if (!first) out.append("\r\n", 2);
        first = false;
        serialize_auth(out, header_name, *element);
    }
}

template <const char* Name>
void write_name_addr_lines(string& out, const xml::tree& list, const uint8_t* flag) {
    write_lines(out, Name, list, [&](const xml::tree& e) { serialize_name_addr(out, e, flag); });
}

template <const char* Name>
void write_name_addr(string& out, const xml::tree& node, const uint8_t* flag) {
    write_name(out, Name);
    serialize_name_addr(out, node, flag);
}

template <const char* Name>
void write_token_list(string& out, const xml::tree& node, const uint8_t*) {
    serialize_token_list(out, Name, node);
}

template <const char* Name>
void write_auth_list(string& out, const xml::tree& node, const uint8_t*) {
    write_auth_lines(out, Name, node);
}

template <const char* Name>
void write_auth_single(string& out, const xml::tree& node, const uint8_t*) {
    serialize_auth(out, Name, node);
}

// Name, ": ", the attribute, then the parameters.
template <const char* Name>
void write_semicolon(string& out, const xml::tree& node, view attribute_name, bool omit_empty) {
    write_name(out, Name);
    append_line_safe(out, attribute(node, attribute_name));
    serialize_params(out, ';', ';', node, omit_empty);
}

constexpr char allow_text[] = "Allow";
constexpr char allow_events_text[] = "Allow-Events";
constexpr char authentication_info_text[] = "Authentication-Info";
constexpr char authorization_text[] = "Authorization";
constexpr char contact_text[] = "Contact";
constexpr char content_type_text[] = "Content-Type";
constexpr char diversion_text[] = "Diversion";
constexpr char event_text[] = "Event";
constexpr char from_text[] = "From";
constexpr char ms_text_format_text[] = "Ms-Text-Format";
constexpr char p_asserted_identity_text[] = "P-Asserted-Identity";
constexpr char p_preferred_identity_text[] = "P-Preferred-Identity";
constexpr char proxy_authenticate_text[] = "Proxy-Authenticate";
constexpr char proxy_authorization_text[] = "Proxy-Authorization";
constexpr char record_route_text[] = "Record-Route";
constexpr char refer_to_text[] = "Refer-To";
constexpr char referred_by_text[] = "Referred-By";
constexpr char remote_party_id_text[] = "Remote-Party-ID";
constexpr char reply_to_text[] = "Reply-To";
constexpr char require_text[] = "Require";
constexpr char retry_after_text[] = "Retry-After";
constexpr char route_text[] = "Route";
constexpr char subscription_state_text[] = "Subscription-State";
constexpr char supported_text[] = "Supported";
constexpr char unsupported_text[] = "Unsupported";
constexpr char to_text[] = "To";
constexpr char www_authenticate_text[] = "WWW-Authenticate";

void write_call_info_list(string& out, const xml::tree& node, const uint8_t*) {
    write_lines(out, "Call-Info", node, [&](const xml::tree& e) { serialize_call_info(out, e); });
}

void write_content_type(string& out, const xml::tree& node, const uint8_t*) {
    write_semicolon<content_type_text>(out, node, "type", false);
}

void write_cseq(string& out, const xml::tree& node, const uint8_t*) {
    write_name(out, "CSeq");
    append_line_safe(out, node.data);
    out.push_back(' ');
    append_line_safe(out, attribute(node, "method"));
}

void write_endpoints(string& out, const xml::tree& node, const uint8_t* flag) {
    if (node.nodes.empty()) return;
    write_name(out, "EndPoints");
    bool first = true;
    for (const auto& element : node.nodes) {
        if (!first) out.append(", ", 2);
        first = false;
        serialize_name_addr(out, *element, flag);
    }
}

void write_event(string& out, const xml::tree& node, const uint8_t*) {
    write_semicolon<event_text>(out, node, "package", true);
}

void write_ms_text_format(string& out, const xml::tree& node, const uint8_t*) {
    write_semicolon<ms_text_format_text>(out, node, "type", false);
}

void write_rack(string& out, const xml::tree& node, const uint8_t*) {
    write_name(out, "RAck");
    append_line_safe(out, attribute(node, "rseq"));
    out.push_back(' ');
    append_line_safe(out, attribute(node, "cseq"));
    out.push_back(' ');
    append_line_safe(out, attribute(node, "method"));
}

void write_reason_list(string& out, const xml::tree& node, const uint8_t*) {
    write_lines(out, "Reason", node, [&](const xml::tree& e) { serialize_reason(out, e); });
}

void write_retry_after(string& out, const xml::tree& node, const uint8_t*) {
    write_semicolon<retry_after_text>(out, node, "seconds", true);
}

void write_roster_manager(string& out, const xml::tree& node, const uint8_t* flag) {
    write_name(out, "Roster-Manager");
    const xml::tree& uri = child(node, "Uri");
    append_line_safe(out, attribute(uri, "scheme"));
    out.push_back(':');
    append_escaped_user(out, attribute(uri, "user"), flag);
    out.push_back('@');
    append_line_safe(out, attribute(uri, "host"));
}

void write_rseq(string& out, const xml::tree& node, const uint8_t*) {
    write_name(out, "RSeq");
    append_line_safe(out, node.data);
}

void write_subscription_state(string& out, const xml::tree& node, const uint8_t*) {
    write_semicolon<subscription_state_text>(out, node, "state", true);
}

void write_via_list(string& out, const xml::tree& node, const uint8_t*) {
    write_lines(out, "Via", node, [&](const xml::tree& e) { serialize_via(out, e); });
}

void write_warning(string& out, const xml::tree& node, const uint8_t*) {
    write_name(out, "Warning");
    append_line_safe(out, node.data);
}

void write_warning_list(string& out, const xml::tree& node, const uint8_t*) {
    write_lines(out, "Warning", node, [&](const xml::tree& e) { serialize_warning(out, e); });
}

}  // namespace

// ---- tables ---------------------------------------------------------------------------------------------

const header_parser_entry header_parsers[76] = {
    {"Accept", parse_unstructured_header},
    {"Accept-Encoding", parse_unstructured_header},
    {"Accept-Language", parse_unstructured_header},
    {"Alert-Info", parse_unstructured_header},
    {"Allow", parse_allow},
    {"Allow-Events", parse_allow_events},
    {"u", parse_allow_events},
    {"Authentication-Info", parse_authentication_info},
    {"Authorization", parse_authorization},
    {"Call-ID", parse_call_id},
    {"i", parse_call_id},
    {"Call-Info", parse_call_info},
    {"Contact", parse_contact},
    {"m", parse_contact},
    {"Content-Disposition", parse_unstructured_header},
    {"Content-Encoding", parse_content_encoding},
    {"e", parse_content_encoding},
    {"Content-Language", parse_unstructured_header},
    {"Content-Length", parse_content_length},
    {"l", parse_content_length},
    {"Content-Type", parse_content_type},
    {"c", parse_content_type},
    {"CSeq", parse_cseq},
    {"Date", parse_unstructured_header},
    {"Diversion", parse_diversion},
    {"EndPoints", parse_endpoints},
    {"Error-Info", parse_unstructured_header},
    {"Event", parse_event},
    {"o", parse_event},
    {"Expires", parse_expires},
    {"From", parse_from},
    {"f", parse_from},
    {"In-Reply-To", parse_unstructured_header},
    {"Max-Forwards", parse_max_forwards},
    {"Min-Expires", parse_min_expires},
    {"MIME-Version", parse_unstructured_header},
    {"Ms-Text-Format", parse_ms_text_format},
    {"Organization", parse_unstructured_header},
    {"P-Asserted-Identity", parse_p_asserted_identity},
    {"P-Preferred-Identity", parse_p_preferred_identity},
    {"Priority", parse_unstructured_header},
    {"Proxy-Authenticate", parse_proxy_authenticate},
    {"Proxy-Authorization", parse_proxy_authorization},
    {"Proxy-Require", parse_unstructured_header},
    {"RAck", parse_rack},
    {"Reason", parse_reason},
    {"Record-Route", parse_record_route},
    {"Refer-To", parse_refer_to},
    {"r", parse_refer_to},
    {"Referred-By", parse_referred_by},
    {"b", parse_referred_by},
    {"Remote-Party-ID", parse_remote_party_id},
    {"Replaces", parse_replaces},
    {"Reply-To", parse_reply_to},
    {"Require", parse_require},
    {"Retry-After", parse_retry_after},
    {"Roster-Manager", parse_roster_manager},
    {"Route", parse_route},
    {"RSeq", parse_rseq},
    {"Server", parse_unstructured_header},
    {"SIP-ETag", parse_unstructured_header},
    {"Subject", parse_subject},
    {"s", parse_subject},
    {"Subscription-State", parse_subscription_state},
    {"Supported", parse_supported},
    {"k", parse_supported},
    {"Timestamp", parse_unstructured_header},
    {"To", parse_to},
    {"t", parse_to},
    {"Unsupported", parse_unsupported},
    {"User-Agent", parse_unstructured_header},
    {"Via", parse_via},
    {"v", parse_via},
    {"Warning", parse_unstructured_header},
    {"WWW-Authenticate", parse_www_authenticate},
    {nullptr, parse_unstructured_header},
};

const header_writer_entry header_writers[39] = {
    {"Allow-List", write_token_list<allow_text>},
    {"Allow-Events-List", write_token_list<allow_events_text>},
    {"Authentication-Info", write_auth_single<authentication_info_text>},
    {"Authorization-List", write_auth_list<authorization_text>},
    {"Call-Info-List", write_call_info_list},
    {"Contact-List", write_name_addr_lines<contact_text>},
    {"Content-Type", write_content_type},
    {"CSeq", write_cseq},
    {"Diversion-List", write_name_addr_lines<diversion_text>},
    {"EndPoint-List", write_endpoints},
    {"Event", write_event},
    {"From", write_name_addr<from_text>},
    {"Ms-Text-Format", write_ms_text_format},
    {"P-Asserted-Identity", write_name_addr<p_asserted_identity_text>},
    {"P-Preferred-Identity", write_name_addr<p_preferred_identity_text>},
    {"Proxy-Authenticate", write_auth_single<proxy_authenticate_text>},
    {"Proxy-Authenticate-List", write_auth_list<proxy_authenticate_text>},
    {"Proxy-Authorization-List", write_auth_list<proxy_authorization_text>},
    {"RAck", write_rack},
    {"Reason-List", write_reason_list},
    {"Record-Route-List", write_name_addr_lines<record_route_text>},
    {"Refer-To", write_name_addr<refer_to_text>},
    {"Referred-By", write_name_addr<referred_by_text>},
    {"Remote-Party-ID", write_name_addr<remote_party_id_text>},
    {"Reply-To", write_name_addr<reply_to_text>},
    {"Require-List", write_token_list<require_text>},
    {"Retry-After", write_retry_after},
    {"Roster-Manager", write_roster_manager},
    {"Route-List", write_name_addr_lines<route_text>},
    {"RSeq", write_rseq},
    {"Subscription-State", write_subscription_state},
    {"Supported-List", write_token_list<supported_text>},
    {"Unsupported-List", write_token_list<unsupported_text>},
    {"To", write_name_addr<to_text>},
    {"Via-List", write_via_list},
    {"Warning", write_warning},
    {"Warning-List", write_warning_list},
    {"WWW-Authenticate", write_auth_single<www_authenticate_text>},
    {"WWW-Authenticate-List", write_auth_list<www_authenticate_text>},
};

namespace {

constexpr int32_t parser_count = static_cast<int32_t>(sizeof(header_parsers) / sizeof(header_parsers[0])) - 1;

// The table's names are unique ignoring case, so the first match is the only one: a hash of the
// lower-cased name finds it.
class parser_index {
public:
    parser_index() {
        for (int16_t& slot : slots_) slot = -1;
        for (int32_t i = 0; i < parser_count; ++i) {
            const view name(header_parsers[i].name);
            lengths_[i] = static_cast<uint8_t>(name.size());
            for (int32_t k = 0; k < name.size(); ++k) lowered_[i][k] = lower(name[k]);
            uint32_t slot = hash(view(lowered_[i], name.size())) & (slot_count - 1);
            while (slots_[slot] >= 0) slot = (slot + 1) & (slot_count - 1);
            slots_[slot] = static_cast<int16_t>(i);
        }
    }

    int32_t find(view name) const noexcept {
        const int32_t size = name.size();
        if (size == 0 || size > max_length) return parser_count;
        uint32_t slot = hash(size, lower(name[0]), lower(name[size - 1])) & (slot_count - 1);
        while (slots_[slot] >= 0) {
            const int32_t i = slots_[slot];
            if (lengths_[i] == size && equal_lowered(lowered_[i], name)) return i;
            slot = (slot + 1) & (slot_count - 1);
        }
        return parser_count;
    }

private:
    static constexpr uint32_t slot_count = 256;
    static constexpr int32_t max_length = 24;  // the longest table name has 20 characters

    // From the length and the outer letters only: names are short, and a probe compares them in full.
    static uint32_t hash(int32_t size, char first, char last) noexcept {
        uint32_t h = static_cast<uint32_t>(size) * 0x9E3779B1u;
        h ^= static_cast<unsigned char>(first) * 0x85EBCA77u;
        h ^= static_cast<unsigned char>(last) * 0xC2B2AE3Du;
        return h ^ (h >> 15);
    }
    static uint32_t hash(view lowered) noexcept {
        return hash(lowered.size(), lowered[0], lowered[lowered.size() - 1]);
    }

    static bool equal_lowered(const char* lowered, view name) noexcept {
        for (int32_t k = 0; k < name.size(); ++k) {
            if (lower(name[k]) != lowered[k]) return false;
        }
        return true;
    }

    int16_t slots_[slot_count];
    uint8_t lengths_[parser_count];
    char lowered_[parser_count][max_length];
};

// The index of the first parser entry matching the name, or parser_count.
int32_t find_parser_index(view name) noexcept {
    static const parser_index index;
    return index.find(name);
}

// The table's names as shared texts, made once.
const stable_array<char>& table_name(int32_t index) {
    struct table {
        stable_array<char> texts[parser_count];
        table() {
            for (int32_t i = 0; i < parser_count; ++i) texts[i] = stable_array<char>::intern(header_parsers[i].name);
        }
    };
    static const table instance;
    return instance.texts[index];
}

}  // namespace

header_parser find_header_parser(array_const_ref<char> name) noexcept {
    return header_parsers[find_parser_index(name)].parse;
}

header_writer find_header_writer(array_const_ref<char> name) noexcept {
    for (const header_writer_entry& entry : header_writers) {
        if (name == view(entry.name)) return entry.write;
    }
    return serialize_unstructured_header;
}

array_const_ref<char> canonical_header_name(array_const_ref<char> name) noexcept {
    const int32_t index = find_parser_index(name);
    return index < parser_count ? view(header_parsers[index].name) : name;
}

// ---- parsers --------------------------------------------------------------------------------------------

bool parse_unstructured_header(xml::tree& headers, array_const_ref<char> name, string& value) {
    const int32_t index = find_parser_index(name);
    xml::tree* node;
    if (index < parser_count) {
        node = &get_or_add(headers, table_name(index));
    } else {
        node = &find_or_add_message_text(headers, name);
    }
    node->data = value_text(value);
    return true;
}

bool parse_allow(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_token_list(headers, hn().allow_list, value, token_case::upper);
}
bool parse_allow_events(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_token_list(headers, hn().allow_events_list, value, token_case::lower);
}
bool parse_require(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_token_list(headers, hn().require_list, value, token_case::kept);
}
bool parse_supported(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_token_list(headers, hn().supported_list, value, token_case::kept);
}
bool parse_unsupported(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_token_list(headers, hn().unsupported_list, value, token_case::kept);
}

bool parse_authentication_info(xml::tree& headers, array_const_ref<char>, string& value) {
    parse_auth_value(get_or_add(headers, hn().authentication_info), value, true);
    return true;
}
bool parse_authorization(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_auth_list(headers, hn().authorization_list, hn().authorization, value);
}
bool parse_proxy_authenticate(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_auth_list(headers, hn().proxy_authenticate_list, hn().proxy_authenticate, value);
}
bool parse_proxy_authorization(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_auth_list(headers, hn().proxy_authorization_list, hn().proxy_authorization, value);
}
bool parse_www_authenticate(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_auth_list(headers, hn().www_authenticate_list, hn().www_authenticate, value);
}

bool parse_call_id(xml::tree& headers, array_const_ref<char>, string& value) {
    store_text(headers, names().call_id, value);
    return true;
}
bool parse_content_encoding(xml::tree& headers, array_const_ref<char>, string& value) {
    store_text(headers, hn().content_encoding, value);
    return true;
}
bool parse_subject(xml::tree& headers, array_const_ref<char>, string& value) {
    store_text(headers, hn().subject, value);
    return true;
}
bool parse_content_length(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_digits_text(headers, names().content_length, value);
}
bool parse_expires(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_digits_text(headers, hn().expires, value);
}
bool parse_max_forwards(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_digits_text(headers, names().max_forwards, value);
}
bool parse_min_expires(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_digits_text(headers, hn().min_expires, value);
}
bool parse_rseq(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_digits_text(headers, hn().rseq_header, value);
}

bool parse_call_info(xml::tree& headers, array_const_ref<char>, string& value) {
    xml::tree& list = get_or_add(headers, hn().call_info_list);
    const view text = value;
    int32_t i = 0;
    while (i < text.size()) {
        const int32_t open = find_byte(text, i, [](char c) { return c == '<'; });
        if (open >= text.size()) break;
        const int32_t close = find_outside_quotes(text, open, '>');
        if (close >= text.size()) break;
        const int32_t end = find_outside_quotes(text, close + 1, ',');
        xml::tree& element = list.nodes.add_named_copy(hn().call_info);
        set_attribute(element, names().uri, value_text(trim_blanks(slice(text, open + 1, close))));
        xml::tree& params = get_or_add(element, names().params);
        const view param_text = slice(text, 0, end);
        split_semicolon_parameters(params, param_text, skip_run(param_text, close + 1, is_param_separator));
        i = end;
    }
    return true;
}

bool parse_content_type(xml::tree& headers, array_const_ref<char>, string& value) {
    parse_semicolon_value(get_or_add(headers, hn().content_type), names().type, value,
                          main_value::lower_up_to_semicolon);
    return true;
}
bool parse_ms_text_format(xml::tree& headers, array_const_ref<char>, string& value) {
    parse_semicolon_value(get_or_add(headers, hn().ms_text_format), names().type, value, main_value::up_to_semicolon);
    return true;
}
bool parse_retry_after(xml::tree& headers, array_const_ref<char>, string& value) {
    parse_semicolon_value(get_or_add(headers, hn().retry_after), names().seconds, value, main_value::seconds);
    return true;
}
bool parse_replaces(xml::tree& headers, array_const_ref<char>, string& value) {
    parse_semicolon_value(get_or_add(headers, hn().replaces), names().call_id_attribute, value,
                          main_value::up_to_blank);
    return true;
}
bool parse_event(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_replacing_semicolon(headers, hn().event, names().package, value);
}
bool parse_subscription_state(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_replacing_semicolon(headers, hn().subscription_state, names().state, value);
}

bool parse_cseq(xml::tree& headers, array_const_ref<char>, string& value) {
    const view text = value;
    const int32_t blank = find_byte(text, 0, is_blank);
    if (blank >= text.size()) return false;
    xml::tree& node = get_or_add(headers, names().cseq);
    node.data = value_text(strip_leading_zeros_view(slice(text, 0, blank)));
    set_attribute(node, names().method, message_text(trim_blanks(slice(text, blank + 1, text.size()))));
    return true;
}

bool parse_rack(xml::tree& headers, array_const_ref<char>, string& value) {
    const view text = value;
    const int32_t rseq_end = find_byte(text, 0, is_blank);
    const view rseq = strip_leading_zeros_view(slice(text, 0, rseq_end));
    const int32_t cseq_begin = skip_run(text, rseq_end, is_blank);
    const int32_t cseq_end = find_byte(text, cseq_begin, is_blank);
    const view cseq = strip_leading_zeros_view(slice(text, cseq_begin, cseq_end));
    const int32_t method_begin = skip_run(text, cseq_end, is_blank);
    const view method = slice(text, method_begin, text.size());
    if (rseq.empty() || cseq.empty() || method.empty()) return false;
    xml::tree& node = get_or_add(headers, hn().rack);
    set_attribute(node, names().rseq, value_text(rseq));
    set_attribute(node, names().cseq_attribute, value_text(cseq));
    set_attribute(node, names().method, value_text(method));
    return true;
}

bool parse_reason(xml::tree& headers, array_const_ref<char>, string& value) {
    xml::tree& list = get_or_add(headers, hn().reason_list);
    const view text = value;
    int32_t i = 0;
    while (i < text.size()) {
        const int32_t end = find_outside_quotes(text, i, ',');
        const view element_text = slice(text, 0, end);
        xml::tree& element = list.nodes.add_named_copy(hn().reason);
        const int32_t protocol_end = find_byte(element_text, i, is_param_separator);
        set_attribute(element, names().protocol, value_text(slice(text, i, protocol_end)));
        xml::tree& params = element.nodes.add_named_copy(names().params);
        split_semicolon_parameters(params, element_text, skip_run(element_text, protocol_end, is_param_separator));
        i = skip_run(text, end, is_list_separator);
    }
    return true;
}

bool parse_via(xml::tree& headers, array_const_ref<char>, string& value) {
    // The recogniser checks the whole value before it reports the first Via: a refused value stores nothing.
    via_builder builder(value, headers);
    return scan_via(value, &builder);
}

bool parse_from(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_header(headers, names().from, value);
}
bool parse_to(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_header(headers, names().to, value);
}
bool parse_p_asserted_identity(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_header(headers, hn().p_asserted_identity, value);
}
bool parse_p_preferred_identity(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_header(headers, hn().p_preferred_identity, value);
}
bool parse_refer_to(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_header(headers, hn().refer_to, value);
}
bool parse_referred_by(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_header(headers, hn().referred_by, value);
}
bool parse_remote_party_id(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_header(headers, hn().remote_party_id, value);
}
bool parse_reply_to(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_header(headers, hn().reply_to, value);
}
bool parse_roster_manager(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_header(headers, hn().roster_manager, value);
}

bool parse_contact(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_list(headers, hn().contact_list, hn().contact, value);
}
bool parse_record_route(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_list(headers, hn().record_route_list, hn().record_route, value);
}
bool parse_route(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_list(headers, names().route_list, hn().route, value);
}
bool parse_endpoints(xml::tree& headers, array_const_ref<char>, string& value) {
    return parse_name_addr_list(headers, hn().endpoint_list, hn().endpoint, value);
}
bool parse_diversion(xml::tree& headers, array_const_ref<char>, string& value) {
    store_text(headers, hn().diversion, value);
    return parse_name_addr_list(headers, hn().diversion_list, hn().diversion, value);
}

// ---- shared pieces ----------------------------------------------------------------------------------------

void serialize_params(string& out, char first, char next, const xml::tree& node, bool omit_empty_values) {
    bool is_first = true;
    for (const stable_array_pair& pair : child(node, "Params").attributes) {
        out.push_back(is_first ? first : next);
        is_first = false;
        append_line_safe(out, pair.name);
        if (omit_empty_values && pair.value.empty()) continue;
        out.push_back('=');
        append_line_safe(out, pair.value);
    }
}

void split_parameter(string_map& attributes, array_const_ref<char> text, char separator) {
    const int32_t at = find_byte(text, 0, [separator](char c) { return c == separator; });
    const view name = trim_blanks(slice(text, 0, at));
    view value = at < text.size() ? trim_blanks(slice(text, at + 1, text.size())) : view();
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'')) value = slice(value, 1, value.size() - 1);
    attributes.find_or_insert(message_text(name)).value = value_text(value);
}

string& strip_leading_zeros(string& text) {
    const view stripped = strip_leading_zeros_view(text);
    if (stripped.size() != text.size()) text.erase(0, text.size() - stripped.size());
    return text;
}

array_const_ref<char> strip_leading_zeros_view(array_const_ref<char> text) noexcept {
    int32_t i = 0;
    while (i + 1 < text.size() && text[i] == '0') ++i;
    return slice(text, i, text.size());
}

void serialize_auth(string& out, array_const_ref<char> header_name, const xml::tree& element) {
    out.append(header_name);
    out.push_back(':');
    const stable_array_pair* method = element.attributes.find("method");
    if (method != nullptr) {
        out.push_back(' ');
        append_line_safe(out, method->value);
    }
    serialize_params(out, ' ', ',', element, false);
}

void serialize_token_list(string& out, array_const_ref<char> header_name, const xml::tree& list) {
    write_name(out, header_name);
    bool first = true;
    for (const auto& token : list.nodes) {
        if (!first) out.append(", ", 2);
        first = false;
        append_line_safe(out, token->name);
    }
}

void serialize_call_info(string& out, const xml::tree& element) {
    out.push_back('<');
    append_line_safe(out, attribute(element, "uri"));
    out.push_back('>');
    serialize_params(out, ';', ';', element, true);
}

void serialize_reason(string& out, const xml::tree& element) {
    append_line_safe(out, attribute(element, "protocol"));
    serialize_params(out, ';', ';', element, true);
}

void serialize_via(string& out, const xml::tree& element) {
    append_line_safe(out, attribute(element, "protocol"));
    out.push_back('/');
    append_line_safe(out, attribute(element, "version"));
    out.push_back('/');
    append_line_safe(out, attribute(element, "transport"));
    out.push_back(' ');
    append_host_port(out, element);
    serialize_params(out, ';', ';', element, true);
}

void serialize_warning(string& out, const xml::tree& element) {
    append_line_safe(out, attribute(element, "code"));
    out.push_back(' ');
    const stable_array_pair* host = element.attributes.find("host");
    if (host != nullptr) {
        append_line_safe(out, host->value);
    } else {
        out.append("oops", 4);
    }
    out.push_back(' ');
    append_quoted(out, attribute(element, "phrase"));
}

void serialize_unstructured_header(string& out, const xml::tree& node, const uint8_t*) {
    append_line_safe(out, node.name);
    out.append(": ", 2);
    append_line_safe(out, node.data);
}

}  // namespace zel::network::sip::layer::message
