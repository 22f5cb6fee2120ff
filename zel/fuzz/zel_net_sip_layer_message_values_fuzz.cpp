// URI, name-addr and Via values from outside (the first byte picks which): a value that reads is written,
// and what is written reads back and writes the same text again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_headers.h"
#include "zel_net_sip_layer_message_name_addr.h"
#include "zel_net_sip_layer_message_uri.h"

using namespace zel;
using namespace zel::network::sip::layer::message;

namespace {

string write_uri(array_const_ref<char> text, const uint8_t* flag, bool& ok) {
    xml::tree uri;
    string out;
    ok = parse_uri(text, uri);
    if (ok) serialize_uri(out, uri, flag);
    return out;
}

string write_contacts(array_const_ref<char> text, const uint8_t* flag, bool& ok) {
    xml::tree headers;
    const stable_array<char> list = stable_array<char>::intern("Contact-List");
    const stable_array<char> element = stable_array<char>::intern("Contact");
    ok = parse_name_addr_list(headers, list, element, text);
    string out;
    for (const auto& contact : child(headers, "Contact-List").nodes) {
        if (!out.empty()) out.append(", ", 2);
        serialize_name_addr(out, *contact, flag);
    }
    return out;
}

string write_vias(array_const_ref<char> text, bool& ok) {
    xml::tree headers;
    string value(text);
    ok = parse_via(headers, "Via", value);
    string out;
    for (const auto& via : child(headers, "Via-List").nodes) {
        if (!out.empty()) out.append(", ", 2);
        serialize_via(out, *via);
    }
    return out;
}

// Telephone URIs do not round-trip escapes: a "#" of the number is written escaped, as URIs require, and
// the number admits no escapes; parameters are kept as written but escaped when written ('%20' becomes
// '%2520'). A written telephone URI holding "%" is left out.
bool has_escape_in_tel(const string& text) {
    const std::string_view t(text);
    for (size_t at = 0; at + 4 <= t.size(); ++at) {
        if ((t[at] | 0x20) != 't' || (t[at + 1] | 0x20) != 'e' || (t[at + 2] | 0x20) != 'l' || t[at + 3] != ':')
            continue;
        const size_t end = t.find_first_of(">,", at);
        if (t.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at).find('%') !=
            std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0] % 3;
    const uint8_t flag = data[0] & 4;
    const array_const_ref<char> text(reinterpret_cast<const char*>(data + 1), static_cast<int32_t>(size - 1));
    bool ok = false;
    bool again = false;
    bool third = false;
    if (choice == 0) {
        const string once = write_uri(text, &flag, ok);
        if (!ok || has_escape_in_tel(once)) return 0;
        const string twice = write_uri(once, &flag, again);
        if (!again) std::abort();
        if (!(write_uri(twice, &flag, third) == twice) || !third) std::abort();
    } else if (choice == 1) {
        const string once = write_contacts(text, &flag, ok);
        if (!ok || has_escape_in_tel(once)) return 0;
        const string twice = write_contacts(once, &flag, again);
        if (!again) std::abort();
        if (!(write_contacts(twice, &flag, third) == twice) || !third) std::abort();
    } else {
        const string once = write_vias(text, ok);
        if (!ok) return 0;
        const string twice = write_vias(once, again);
        if (!again) std::abort();
        if (!(write_vias(twice, third) == twice) || !third) std::abort();
    }
    return 0;
}
