// Contact header values from outside: the feature tags read from the first contact's parameters are
// written, and what is written reads back and writes the same parameters again.
#include <cstdint>
#include <cstdlib>

#include "zel_exception.h"
#include "zel_net_sip_layer_feature_tags.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_headers.h"
#include "zel_net_sip_layer_message_name_addr.h"

using namespace zel;
using namespace zel::network::sip;
namespace message = zel::network::sip::layer::message;

namespace {

// The set written into a fresh node and that node's parameters as the SIP writer writes them; false
// when a number is too large to be written.
bool write(const feature_set& set, xml::tree& node, string& text) {
    try {
        set.write_to(node);
    } catch (const general_exception&) {
        return false;
    }
    message::serialize_params(text, ';', ';', node, true);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const array_const_ref<char> value(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    xml::tree headers;
    const stable_array<char> list = stable_array<char>::intern("Contact-List");
    const stable_array<char> element = stable_array<char>::intern("Contact");
    message::parse_name_addr_list(headers, list, element, value);
    const xml::tree& contacts = message::child(headers, "Contact-List");
    if (contacts.nodes.empty()) return 0;

    feature_set first;
    first.read_params(*contacts.nodes[0]);
    xml::tree written;
    string text;
    if (!write(first, written, text)) return 0;

    feature_set second;
    second.read_params(written);
    if (second.entries().size() != first.entries().size()) abort();
    xml::tree rewritten;
    string again;
    if (!write(second, rewritten, again)) abort();
    if (!array_const_ref<char>::equals(text, again)) abort();
    return 0;
}
