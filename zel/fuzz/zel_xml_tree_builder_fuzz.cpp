// XML trees from arbitrary bytes: a parsed tree is written in every layout and read back; trees
// of plain names whose texts hold no NUL and no data that looks like a CDATA section (written
// raw by design) must come back equal. The namespace rewrites run on a copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zel_xml_tree_builder.h"
#include "zel_xml_writer.h"

namespace {

bool plain_name(zel::array_const_ref<char> name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
              c == '-' || c == '.'))
            return false;
    return true;
}

bool no_nul(zel::array_const_ref<char> text) {
    return std::memchr(text.data(), 0, static_cast<size_t>(text.size())) == nullptr;
}

bool round_trips(const zel::xml::tree& t) {
    if (!plain_name(t.name) || !no_nul(t.data)) return false;
    if (t.data.size() >= 9 && std::memcmp(t.data.data(), "<![CDATA[", 9) == 0) return false;
    for (const auto& a : t.attributes)
        if (!plain_name(a.name) || !no_nul(a.value)) return false;
    for (const auto& child : t.nodes)
        if (!round_trips(*child)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::xml::tree t;
    int32_t consumed = 0;
    if (!zel::xml::tree_builder::parse(
            t, zel::array_const_ref<char>(reinterpret_cast<const char*>(data), static_cast<int32_t>(size)), &consumed))
        return 0;
    if (consumed <= 0 || consumed > static_cast<int32_t>(size)) abort();
    const bool comparable = round_trips(t);
    for (const zel::string& text : {t.format(), t.format_no_self_close(), t.format_default()}) {
        zel::xml::tree again;
        const bool ok = zel::xml::tree_builder::parse(again, text.view());
        if (comparable && (!ok || !(again == t))) abort();
    }
    zel::xml::tree resolved(t);
    resolved.resolve_namespaces();
    zel::array_map<zel::string, zel::string> prefixes;
    prefixes.set(zel::string("urn:a"), zel::string("a"));
    prefixes.set(zel::string("urn:b"), zel::string());
    zel::xml::tree applied(t);
    applied.apply_namespaces(prefixes);
    return 0;
}
