// XML trees from arbitrary bytes: a parsed tree is written in every layout and read back; trees
// of plain names whose texts hold no NUL and no data that looks like a CDATA section (written
// raw by design) must come back equal. The namespace rewrites run on a copy; resolving must leave
// every element and every prefixed attribute in the namespace it had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zel_xml_parser.h"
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

using view = zel::array_const_ref<char>;

// The text before the last colon; empty without one or when the last colon is the first byte.
view prefix_of(view name) {
    for (int32_t i = name.size() - 1; i > 0; --i)
        if (name[i] == ':') return view(name.data(), i);
    return view();
}

bool is_declaration(view name) {
    return name == view("xmlns") || (name.size() >= 6 && std::memcmp(name.data(), "xmlns:", 6) == 0);
}

// The URI of the prefix, null when undeclared.
const zel::string* lookup(const zel::xml::namespace_scope& scope, view prefix) {
    for (const zel::xml::namespace_scope* s = &scope; s != nullptr; s = s->parent)
        if (const zel::string* uri = s->prefixes.find(prefix)) return uri;
    return nullptr;
}

// The namespace of an element name; an empty URI is no namespace.
const zel::string* element_namespace(const zel::xml::namespace_scope& scope, view name) {
    const zel::string* uri = lookup(scope, prefix_of(name));
    return uri != nullptr && uri->empty() ? nullptr : uri;
}

bool same_namespace(const zel::string* a, const zel::string* b) {
    return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
}

bool keeps_namespaces(const zel::xml::tree& before, const zel::xml::namespace_scope* before_parent,
                      const zel::xml::tree& after, const zel::xml::namespace_scope* after_parent) {
    const zel::xml::namespace_scope in(before.attributes, before_parent);
    const zel::xml::namespace_scope out(after.attributes, after_parent);
    if (!same_namespace(element_namespace(in, before.name), element_namespace(out, after.name))) return false;
    for (const auto& attribute : before.attributes) {
        if (is_declaration(attribute.name)) continue;
        const auto* kept = after.attributes.find(attribute.name);
        if (kept == nullptr || !(kept->value == attribute.value)) return false;
        const view prefix = prefix_of(attribute.name);
        if (!prefix.empty() && !same_namespace(lookup(in, prefix), lookup(out, prefix))) return false;
    }
    if (before.nodes.size() != after.nodes.size()) return false;
    for (int32_t i = 0; i < before.nodes.size(); ++i)
        if (!keeps_namespaces(*before.nodes[i], &in, *after.nodes[i], &out)) return false;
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
    if (!keeps_namespaces(t, nullptr, resolved, nullptr)) abort();
    zel::array_map<zel::string, zel::string> prefixes;
    prefixes.set(zel::string("urn:a"), zel::string("a"));
    prefixes.set(zel::string("urn:b"), zel::string());
    zel::xml::tree applied(t);
    applied.apply_namespaces(prefixes);
    return 0;
}
