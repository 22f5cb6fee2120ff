#include "zel_net_http_auth_headers.h"

#include "zel_text.h"

namespace zel::network::http::auth {

namespace {

using text_ref = array_const_ref<char>;

text_ref trim(text_ref t) noexcept {
    t = text::trim_right(t);
    int32_t i = 0;
    while (i < t.size() && text::is_space(t[i])) ++i;
    return text_ref(t.data() + i, t.size() - i);
}

void append_if(string& out, text_ref label, text_ref v) {
    if (v.empty()) return;
    out.append(label);
    out.append(v);
}

const text_ref challenge_names[] = {"realm", "domain", "algorithm", "nonce", "opaque", "stale", "qop"};
const text_ref answer_names[] = {"username", "realm", "domain", "algorithm", "uri",     "nonce",
                                 "opaque",   "qop",   "cnonce", "nc",        "response"};

}  // namespace

text_ref scheme_token(text_ref value) noexcept {
    int32_t i = 0;
    while (i < value.size() && value[i] != ' ' && value[i] != '\t') ++i;
    return text_ref(value.data(), i);
}

bool is_authorization_name(text_ref name) noexcept {
    name = text::trim_right(name);
    return name.size() >= 13 &&
           text::equals_ascii_ignore_case(text_ref(name.data() + name.size() - 13, 13), "Authorization");
}

bool scheme_is(text_ref value, text_ref scheme) noexcept {
    return text::equals_ascii_ignore_case(scheme_token(value), scheme);
}

int32_t parameters_start(text_ref value) noexcept {
    int32_t i = scheme_token(value).size();
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    return i;
}

bool next_parameter(text_ref value, int32_t& position, parameter& out) noexcept {
    const char* p = value.data() + position;
    const char* const end = value.data() + value.size();
    if (p >= end) return false;
    const char* const item = p;
    bool quoted = false;
    for (; p < end; ++p) {
        if (*p == '"' && !(quoted && p > item && p[-1] == '\\'))
            quoted = !quoted;
        else if (*p == ',' && !quoted)
            break;
    }
    const char* eq = item;
    while (eq < p && *eq != '=') ++eq;
    out.item = text_ref(item, static_cast<int32_t>(p - item));
    out.name = trim(text_ref(item, static_cast<int32_t>(eq - item)));
    out.value = eq < p ? trim(text_ref(eq + 1, static_cast<int32_t>(p - eq - 1))) : text_ref(p, 0);
    while (p < end && (*p == ',' || *p == ' ' || *p == '\t')) ++p;
    position = static_cast<int32_t>(p - value.data());
    return true;
}

void parse_parameters(text_ref value, text_ref scheme, const text_ref* names, string* const* outputs, int32_t count) {
    if (!scheme_is(value, scheme)) return;
    bool used[16] = {};
    int32_t position = parameters_start(value);
    parameter param;
    while (next_parameter(value, position, param)) {
        for (int32_t i = 0; i < count && i < 16; ++i) {
            if (!used[i] && text::equals_ascii_ignore_case(param.name, names[i])) {
                used[i] = true;
                outputs[i]->assign(param.value);
                break;
            }
        }
    }
}

namespace basic::header {

void authenticate_string::get(string& realm) const {
    string* const outputs[] = {&realm};
    parse_parameters(value_, "Basic", challenge_names, outputs, 1);
}

void authenticate_string::set(text_ref realm) {
    value_.clear();
    value_.append("Basic realm=");
    value_.append(realm);
}

void authorization_string::get(string& credentials) const {
    if (!scheme_is(value_, "Basic")) return;
    const text_ref token = scheme_token(value_);
    credentials.assign(trim(text_ref(value_.data() + token.size(), value_.size() - token.size())));
}

void authorization_string::set(text_ref credentials) {
    value_.clear();
    value_.append("Basic ");
    value_.append(credentials);
}

}  // namespace basic::header

namespace digest::header {

void authenticate_string::get(string& realm, string& domain, string& algorithm, string& nonce, string& opaque,
                              string& stale, string& qop) const {
    string* const outputs[] = {&realm, &domain, &algorithm, &nonce, &opaque, &stale, &qop};
    parse_parameters(value_, "Digest", challenge_names, outputs, 7);
}

void authenticate_string::set(text_ref realm, text_ref domain, text_ref algorithm, text_ref nonce, text_ref opaque,
                              text_ref stale, text_ref qop) {
    value_.clear();
    value_.append("Digest realm=");
    value_.append(realm);
    value_.append(",nonce=");
    value_.append(nonce);
    append_if(value_, ",domain=", domain);
    append_if(value_, ",algorithm=", algorithm);
    append_if(value_, ",opaque=", opaque);
    append_if(value_, ",stale=", stale);
    append_if(value_, ",qop=", qop);
}

void authorization_string::get(string& username, string& realm, string& domain, string& algorithm, string& uri,
                               string& nonce, string& opaque, string& qop, string& cnonce, string& nc,
                               string& response) const {
    string* const outputs[] = {&username, &realm, &domain, &algorithm, &uri,     &nonce,
                               &opaque,   &qop,   &cnonce, &nc,        &response};
    parse_parameters(value_, "Digest", answer_names, outputs, 11);
}

namespace {

// "Digest username=U,realm=R,nonce=N,uri=P", then ",qop=Q,cnonce=C,nc=NC" when `with_qop`, then
// ",response=X" and the non-empty ones of domain, algorithm and opaque.
void compose_answer(string& out, text_ref username, text_ref realm, text_ref domain, text_ref algorithm, text_ref uri,
                    text_ref nonce, text_ref opaque, const text_ref* qop_cnonce_nc, text_ref response) {
    out.clear();
    out.append("Digest username=");
    out.append(username);
    out.append(",realm=");
    out.append(realm);
    out.append(",nonce=");
    out.append(nonce);
    out.append(",uri=");
    out.append(uri);
    if (qop_cnonce_nc != nullptr) {
        out.append(",qop=");
        out.append(qop_cnonce_nc[0]);
        out.append(",cnonce=");
        out.append(qop_cnonce_nc[1]);
        out.append(",nc=");
        out.append(qop_cnonce_nc[2]);
    }
    out.append(",response=");
    out.append(response);
    append_if(out, ",domain=", domain);
    append_if(out, ",algorithm=", algorithm);
    append_if(out, ",opaque=", opaque);
}

}  // namespace

void authorization_string::set(text_ref username, text_ref realm, text_ref domain, text_ref algorithm, text_ref uri,
                               text_ref nonce, text_ref opaque, text_ref response) {
    compose_answer(value_, username, realm, domain, algorithm, uri, nonce, opaque, nullptr, response);
}

void authorization_string::set_with_qop(text_ref username, text_ref realm, text_ref domain, text_ref algorithm,
                                        text_ref uri, text_ref nonce, text_ref opaque, text_ref qop, text_ref cnonce,
                                        text_ref nc, text_ref response) {
    const text_ref qop_cnonce_nc[] = {qop, cnonce, nc};
    compose_answer(value_, username, realm, domain, algorithm, uri, nonce, opaque, qop_cnonce_nc, response);
}

void authenticate_parts::get(string& realm_out, string& domain_out, string& algorithm_out, string& nonce_out,
                             string& opaque_out, string& stale_out, string& qop_out) const {
    realm_out = realm;
    domain_out = domain;
    algorithm_out = algorithm;
    nonce_out = nonce;
    opaque_out = opaque;
    stale_out = stale;
    qop_out = qop;
}

void authenticate_parts::set(text_ref realm_in, text_ref domain_in, text_ref algorithm_in, text_ref nonce_in,
                             text_ref opaque_in, text_ref stale_in, text_ref qop_in) {
    realm = realm_in;
    domain = domain_in;
    algorithm = algorithm_in;
    nonce = nonce_in;
    opaque = opaque_in;
    stale = stale_in;
    qop = qop_in;
}

void authorization_parts::get(string& username_out, string& realm_out, string& domain_out, string& algorithm_out,
                              string& uri_out, string& nonce_out, string& opaque_out, string& qop_out,
                              string& cnonce_out, string& nc_out, string& response_out) const {
    username_out = username;
    realm_out = realm;
    domain_out = domain;
    algorithm_out = algorithm;
    uri_out = uri;
    nonce_out = nonce;
    opaque_out = opaque;
    qop_out = qop;
    cnonce_out = cnonce;
    nc_out = nc;
    response_out = response;
}

void authorization_parts::set(text_ref username_in, text_ref realm_in, text_ref domain_in, text_ref algorithm_in,
                              text_ref uri_in, text_ref nonce_in, text_ref opaque_in, text_ref response_in) {
    set_with_qop(username_in, realm_in, domain_in, algorithm_in, uri_in, nonce_in, opaque_in, {}, {}, {}, response_in);
}

void authorization_parts::set_with_qop(text_ref username_in, text_ref realm_in, text_ref domain_in,
                                       text_ref algorithm_in, text_ref uri_in, text_ref nonce_in, text_ref opaque_in,
                                       text_ref qop_in, text_ref cnonce_in, text_ref nc_in, text_ref response_in) {
    username = username_in;
    realm = realm_in;
    domain = domain_in;
    algorithm = algorithm_in;
    uri = uri_in;
    nonce = nonce_in;
    opaque = opaque_in;
    qop = qop_in;
    cnonce = cnonce_in;
    nc = nc_in;
    response = response_in;
}

}  // namespace digest::header

}  // namespace zel::network::http::auth
