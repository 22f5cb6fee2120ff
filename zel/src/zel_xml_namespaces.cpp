// Namespace rewriting of XML trees (zel::xml::tree::resolve_namespaces and apply_namespaces).
// Trees keep names as written, prefix included; these operations resolve prefixes through the
// declarations in scope ("xmlns" for the default namespace, "xmlns:p" for the prefix p, the
// nearest declaration winning) and rewrite names and declarations. Each element is rewritten
// before its children, from the declarations it had before, so descendants still resolve
// prefixes declared on ancestors.

#include <cstring>
#include <utility>

#include "zel_array_set.h"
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

// The namespace the empty prefix stands for; empty when none is declared.
string default_namespace(const namespace_scope* scope) {
    const string* uri = scope != nullptr ? lookup(*scope, view()) : nullptr;
    return uri != nullptr ? *uri : string();
}

// Declarations to append to an element: URI -> the prefixes that name it (the empty prefix is the
// default namespace), written in that order.
using new_declarations = array_map<string, array_set<string>>;

void declare(new_declarations& declarations, const string& uri, view prefix) {
    array_set<string>* prefixes = declarations.find(uri);
    if (prefixes == nullptr) {
        declarations.set(uri, array_set<string>());
        prefixes = declarations.find(uri);
    }
    prefixes->insert(string(prefix));
}

void append_declarations(string_map& attributes, const new_declarations& declarations) {
    for (const auto& declaration : declarations) {
        const stable_array<char> uri = stable_array<char>::intern(declaration.key.view());
        for (const string& prefix : declaration.value) {
            string name("xmlns");
            if (!prefix.empty()) {
                name.push_back(':');
                name.append(prefix);
            }
            attributes.append_new(name.view()).value = uri;
        }
    }
}

// `scope` holds the declarations as written in the document, `written` those the rewritten
// ancestors carry; a name must stand for the same URI in both.
void resolve(tree& element, const namespace_scope* parent_scope, const namespace_scope* written_parent) {
    const namespace_scope scope(element.attributes, parent_scope);
    const qualified_name name(element.name.view());
    const string* found = lookup(scope, name.prefix);
    new_declarations declarations;
    if (found == nullptr) {
        // The element keeps its name and declarations. An unprefixed one stays in no namespace,
        // and a prefixed attribute keeps the URI its prefix stands for.
        if (name.prefix.empty() && !default_namespace(written_parent).empty()) declare(declarations, string(), view());
        for (const stable_array_pair& attribute : element.attributes) {
            const qualified_name attribute_name(attribute.name.view());
            if (attribute_name.prefix.empty() || is_declaration(attribute.name.view()) ||
                scope.prefixes.find(attribute_name.prefix) != nullptr)
                continue;
            const string* uri = lookup(scope, attribute_name.prefix);
            const string* written =
                written_parent != nullptr ? lookup(*written_parent, attribute_name.prefix) : nullptr;
            if (uri != nullptr && (written == nullptr || !(*written == *uri)))
                declare(declarations, *uri, attribute_name.prefix);
        }
        append_declarations(element.attributes, declarations);
    } else {
        const string uri = *found;
        if (!name.prefix.empty()) element.name = stable_array<char>::intern(name.local);

        string_map kept;
        if (!(uri == default_namespace(written_parent))) declare(declarations, uri, view());
        for (const stable_array_pair& attribute : element.attributes) {
            if (is_declaration(attribute.name.view())) continue;
            kept.append_new(attribute.name.view()).value = attribute.value;
            const qualified_name attribute_name(attribute.name.view());
            if (attribute_name.prefix.empty()) continue;
            if (const string* attribute_uri = lookup(scope, attribute_name.prefix))
                declare(declarations, *attribute_uri, attribute_name.prefix);
        }
        append_declarations(kept, declarations);
        element.attributes = std::move(kept);
    }
    const namespace_scope written(element.attributes, written_parent);
    for (const auto& child : element.nodes) resolve(*child, &scope, &written);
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

void tree::resolve_namespaces() { resolve(*this, nullptr, nullptr); }

void tree::apply_namespaces(const array_map<string, string>& prefixes) { apply(*this, nullptr, prefixes); }

}  // namespace zel::xml
