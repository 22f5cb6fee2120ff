// A SIP datagram from outside: parsed into a tree, written, parsed and written again. A delivered message
// must write as text that reads back, and the text is stable from the second round on.
#include <cstdint>
#include <cstdlib>

#include "zel_net_sip_layer_message_parser.h"
#include "zel_net_sip_layer_message_writer.h"

using namespace zel::network::sip::layer::message;

namespace {

// The tree of the first message of a datagram, or null; the received Content-Length node goes, as the
// writer computes it.
zel::auto_ptr<zel::xml::tree> read(const char* bytes, int32_t count) {
    parser p(parser::mode::datagram);
    parser::queue q;
    p.feed(q, bytes, count);
    if (q.empty()) return nullptr;
    zel::auto_ptr<parser::entry> e = q.pop_front();
    if (e->message != nullptr) e->message->nodes[0]->nodes.remove_named("Content-Length");
    return std::move(e->message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::auto_ptr<zel::xml::tree> first = read(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    if (first == nullptr) return 0;
    const uint8_t number_sign = data[0] & 1;
    zel::string once;
    serialize(once, *first, &number_sign);
    zel::auto_ptr<zel::xml::tree> second = read(once.data(), once.size());
    if (second == nullptr) std::abort();
    zel::string twice;
    serialize(twice, *second, &number_sign);
    zel::auto_ptr<zel::xml::tree> third = read(twice.data(), twice.size());
    if (third == nullptr) std::abort();
    zel::string thrice;
    serialize(thrice, *third, &number_sign);
    if (!(twice == thrice)) std::abort();
    return 0;
}
