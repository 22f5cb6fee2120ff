// Namespace rewriting of XML trees (zel::xml::tree::resolve_namespaces and apply_namespaces).
// Trees keep names as written, prefix included; these operations resolve prefixes through the
// declarations in scope ("xmlns" for the default namespace, "xmlns:p" for the prefix p, the
// nearest declaration winning) and rewrite names and declarations. Each element is rewritten
// before its children, from the declarations it had before, so descendants still resolve
// prefixes declared on ancestors.

#include <cstring>
#include <utility>

#include "zel_xml_parser.h"
#include "zel_xml_tree.h"

namespace zel::xml {

namespace {

using view = array_const_ref<char>;

// The URI a prefix stands for in the scope, nearest declaration first; null when undeclared.
const string* lookup(const namespace_scope& scope, view prefix) {
    for (const namespace_scope* s = &scope; s != nullptr; s = s->parent)
        if (const string* uri = s->prefixes.find(prefix)) return uri;
    return nullptr;
}

bool is_declaration(view name) noexcept {
    return name == view("xmlns") || (name.size() >= 6 && std::memcmp(name.data(), "xmlns:", 6) == 0);
}

// A name split at its last colon; a name without one, or whose last colon is its first byte, has
// the empty prefix.
struct qualified_name {
    view prefix;
    view local;
    bool has_colon = false;

    explicit qualified_name(view name) : local(name) {
        for (int32_t i = name.size() - 1; i >= 0; --i) {
            if (name[i] != ':') continue;
            has_colon = true;
            if (i > 0) {
                prefix = view(name.data(), i);
                local = view(name.data() + i + 1, name.size() - i - 1);
            }
            break;
        }
    }
};

stable_array<char> joined(view a, view b) {
    string text(a);
    text.push_back(':');
    text.append(b);
    return stable_array<char>::intern(text.view());
}

// ---- resolving --------------------------------------------------------------------------------

void resolve(tree& element, const namespace_scope* parent_scope, const string& parent_uri) {
    const namespace_scope scope(element.attributes, parent_scope);
    const qualified_name name(element.name.view());
    const string* found = lookup(scope, name.prefix);
    if (found == nullptr) {
        for (const auto& child : element.nodes) resolve(*child, &scope, parent_uri);
        return;
    }
    const string uri = *found;
    if (!name.prefix.empty()) element.name = stable_array<char>::intern(name.local);

    string_map kept;
    array_map<string, string> declarations;  // URI -> prefix
    if (!(uri == parent_uri)) declarations.set(uri, string());
    for (const stable_array_pair& attribute : element.attributes) {
        if (is_declaration(attribute.name.view())) continue;
        kept.find_or_insert(attribute.name.view()).value = attribute.value;
        const qualified_name attribute_name(attribute.name.view());
        if (attribute_name.prefix.empty()) continue;
        const string* attribute_uri = lookup(scope, attribute_name.prefix);
        if (attribute_uri != nullptr && !(*attribute_uri == uri))
            declarations.set(*attribute_uri, string(attribute_name.prefix));
    }
    for (const auto& declaration : declarations) {
        string declaration_name("xmlns");
        if (!declaration.value.empty()) {
            declaration_name.push_back(':');
            declaration_name.append(declaration.value);
        }
        kept.find_or_insert(declaration_name.view()).value = stable_array<char>::intern(declaration.key.view());
    }
    element.attributes = std::move(kept);
    for (const auto& child : element.nodes) resolve(*child, &scope, uri);
}

// ---- applying a prefix map ------------------------------------------------------------------------

// The new name of a prefixed name whose prefix resolves to uri.
stable_array<char> renamed(const array_map<string, string>& prefixes, const string& uri, view local) {
    const string* wanted = prefixes.find(uri);
    if (wanted == nullptr) return joined(uri.view(), local);
    if (wanted->empty()) return stable_array<char>::intern(local);
    return joined(wanted->view(), local);
}

void apply(tree& element, const namespace_scope* parent_scope, const array_map<string, string>& prefixes) {
    const namespace_scope scope(element.attributes, parent_scope);

    const qualified_name name(element.name.view());
    if (!name.prefix.empty()) {
        if (const string* uri = lookup(scope, name.prefix)) element.name = renamed(prefixes, *uri, name.local);
    } else if (!name.has_colon) {
        if (const string* uri = lookup(scope, view())) {
            const string* wanted = prefixes.find(*uri);
            if (wanted == nullptr) {
                element.name = joined(uri->view(), name.local);
            } else if (!wanted->empty()) {
                element.name = joined(wanted->view(), name.local);
            }
        }
    }

    // Walk the attributes from the last to the first: declarations go, those of mapped URIs are
    // recorded once per new name (the last recording wins), prefixed attributes are renamed.
    struct recorded {
        string name;
        stable_array<char> value;
        int32_t position;
    };
    array<recorded> replacements;
    array<stable_array_pair> kept_reversed;
    for (int32_t i = element.attributes.size() - 1; i >= 0; --i) {
        const stable_array_pair& attribute = element.attributes[i];
        const view attribute_name = attribute.name.view();
        if (is_declaration(attribute_name)) {
            const string uri(attribute.value.view());
            const string* wanted = prefixes.find(uri);
            if (wanted == nullptr) continue;
            string declaration_name("xmlns");
            if (!wanted->empty()) {
                declaration_name.push_back(':');
                declaration_name.append(*wanted);
            }
            bool updated = false;
            for (recorded& r : replacements) {
                if (r.name == declaration_name) {
                    r.value = attribute.value;
                    updated = true;
                }
            }
            if (!updated) replacements.push_back(recorded{std::move(declaration_name), attribute.value, i});
            continue;
        }
        const qualified_name parts(attribute_name);
        stable_array_pair copy{attribute.name, attribute.value};
        if (!parts.prefix.empty()) {
            if (const string* uri = lookup(scope, parts.prefix)) copy.name = renamed(prefixes, *uri, parts.local);
        }
        kept_reversed.push_back(std::move(copy));
    }

    string_map rewritten;
    for (int32_t i = kept_reversed.size() - 1; i >= 0; --i)
        rewritten.find_or_insert(kept_reversed[i].name.view()).value = kept_reversed[i].value;
    // In document order: the recordings were made from the last attribute back.
    for (int32_t i = replacements.size() - 1; i >= 0; --i)
        rewritten.find_or_insert(replacements[i].name.view()).value = replacements[i].value;
    element.attributes = std::move(rewritten);

    for (const auto& child : element.nodes) apply(*child, &scope, prefixes);
}

}  // namespace

void tree::resolve_namespaces() { resolve(*this, nullptr, string()); }

void tree::apply_namespaces(const array_map<string, string>& prefixes) { apply(*this, nullptr, prefixes); }

}  // namespace zel::xml
