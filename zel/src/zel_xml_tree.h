#pragma once
// zel::xml::tree, the one in-memory form of XML: an element with its name (prefix included, as
// written), its character data, its child elements and its attributes. There are no separate
// document, text, comment or namespace nodes: mixed content is folded into the element's data.
//
// Guarantees:
// - names, data and attribute texts are shared interned texts: copying a tree copies the tree
//   and attribute records and shares every text;
// - a tree owns its whole subtree; children and attribute records are separate heap objects
//   owned by their arrays;
// - names compare byte for byte; attribute names are unique because every attribute writer
//   goes through find-or-insert, and the first insertion fixes the attribute order;
// - an empty tree (no name, data, children or attributes) is written as nothing at all.
// A tree has no lock: one thread at a time; copies may move to other threads.

#include <cstdint>

#include "zel_array.h"
#include "zel_array_map.h"
#include "zel_auto_ptr.h"
#include "zel_stable_array.h"

namespace zel {
class deserializer;
class serializer;
namespace filesystem2 {
class path;
}
}  // namespace zel

namespace zel::xml {

struct tree;

// The child elements of a tree, in document order.
class nodes : public array<auto_ptr<tree>> {
public:
    using base = array<auto_ptr<tree>>;

    nodes() noexcept = default;
    // Deep copy of every child.
    nodes(const nodes& other);
    nodes(nodes&&) noexcept = default;
    nodes& operator=(const nodes& other);
    nodes& operator=(nodes&&) noexcept = default;
    ~nodes() = default;

    // Index of the first child after index `after` whose name equals; -1 when none. -1 searches
    // from the first child.
    int32_t find_next(array_const_ref<char> name, int32_t after = -1) const noexcept;
    // The first child with that name carrying the attribute with exactly that value, or null.
    tree* find_next_with_attribute(array_const_ref<char> name, array_const_ref<char> attribute_name,
                                   array_const_ref<char> attribute_value) const noexcept;
    // Inside the first child named a, its first child named b (only the first a is examined).
    tree* find_grandchild(array_const_ref<char> a, array_const_ref<char> b) const noexcept;
    // The same over three levels.
    tree* find_path3(array_const_ref<char> a, array_const_ref<char> b, array_const_ref<char> c) const noexcept;

    // Appending; each returns the new child.
    tree& add(stable_array<char>&& name);
    tree& add_named_copy(const stable_array<char>& name);
    tree& add_with_data(stable_array<char>&& name, stable_array<char>&& data);
    tree& add_with_data_copy(stable_array<char>&& name, const stable_array<char>& data);
    tree& add_named_data_copy(const stable_array<char>& name, const stable_array<char>& data);
    tree& add_copy(const tree& source);
    // A new child takes over the content of the source, which becomes empty.
    tree& add_moved(tree&& source);
    tree& add_empty();
    // The first child with that name; a new empty child with that name appended when there is none.
    tree& get_or_add(array_const_ref<char> name);
    // Appends the owned tree; the pointer is left empty.
    tree& append_owned(auto_ptr<tree>&& child);

    // Inserting at an index (later children move up; the size appends); each returns the child.
    tree& insert(int32_t index, stable_array<char>&& name);
    tree& insert_copy(int32_t index, const tree& source);
    tree& insert_owned(int32_t index, auto_ptr<tree>&& child);

    // Takes the child at `from` out and inserts it at `to`; nothing when both are equal.
    void move_to(int32_t to, int32_t from);
    // Takes the child at the index out and hands it over; later children move down.
    auto_ptr<tree> remove_at(int32_t index);
    // Deletes every child with that name, keeping the order of the others; returns how many.
    int32_t remove_named(array_const_ref<char> name);
    // Deletes the last n children.
    void pop_back_n(int32_t n) noexcept { base::pop_back(n); }

    // Same number of children with, position by position, equal names, data, children and
    // attributes (same names and values in the same order).
    bool equals(const nodes& other) const noexcept;

    // Every tree indented (step, level) and self-closing, one after another.
    string format(int32_t step, int32_t level) const;
};

struct tree {
    stable_array<char> name;
    stable_array<char> data;
    xml::nodes nodes;
    string_map attributes;

    tree() noexcept = default;
    explicit tree(stable_array<char> element_name) noexcept : name(std::move(element_name)) {}
    tree(stable_array<char> element_name, stable_array<char> element_data) noexcept
        : name(std::move(element_name)), data(std::move(element_data)) {}
    // Shares the texts, copies every child and attribute record.
    tree(const tree&) = default;
    // Takes everything; the source becomes an empty tree.
    tree(tree&& other) noexcept;
    tree& operator=(const tree& other);
    tree& operator=(tree&& other) noexcept;
    ~tree() = default;

    // Trees come from the per-thread lists of released small blocks: a parsed document makes and drops
    // one per element.
    static void* operator new(std::size_t bytes) { return array_detail::allocate_object(bytes); }
    static void operator delete(void* object, std::size_t bytes) noexcept {
        array_detail::release_object(object, bytes);
    }

    bool is_empty() const noexcept { return name.empty() && data.empty() && nodes.empty() && attributes.empty(); }

    // Lays the source over this tree: a source without children gives its data to this tree;
    // each source child merges into the first child of the same name here (appended when
    // there is none); each source attribute is set here. Nothing is removed.
    void merge(const tree& source);

    // One process-wide empty tree, returned by lookups that find nothing. Never modified.
    static const tree& empty_instance() noexcept;

    // ---- text (zel_xml_writer) ----
    // Indented with self-closing empty elements.
    string format(int32_t step = 2, int32_t level = 0) const;
    string format_no_self_close(int32_t step = 2, int32_t level = 0) const;
    // Compact with self-closing empty elements.
    string format_default() const;
    string format_compact_no_self_close() const;
    // Appends in the layout named: "pretty" (indented, step 2, self-closing), "openxcap" (the
    // same without self-closing), anything else compact and self-closing.
    void format_named(string& out, array_const_ref<char> layout) const;

    // ---- reading and writing streams (zel_xml_tree_builder) ----
    // Parses the stream's bytes, read in blocks of 4096 until a read gives 0; true when the root
    // element closed without error, this tree then holding it. On false (an exception of the
    // stream included) the tree is unchanged.
    bool load(deserializer& source);
    // Writes the indented text (step 2, self-closing, no XML declaration) in one write; true when
    // the sink took all of it.
    bool write_to(serializer& sink) const;

    // ---- files (zel_xml_tree_file) ----
    // Loads an existing file (opened for reading, shared for reading) as load(deserializer) does;
    // false when it cannot be opened. Never throws.
    bool load(const filesystem2::path& file);
    // Writes the indented text to the file (created when missing, not shared while written), cuts
    // what an older, longer content left behind and forces it to the disk; true when the file
    // closed. Never throws.
    bool save(const filesystem2::path& file) const;

    // ---- namespaces (zel_xml_namespaces) ----
    // Strips prefixes from element names and rewrites the declarations to keep every element in
    // its namespace: an element whose namespace differs from its parent's carries a default
    // declaration ("xmlns" with an empty value for no namespace), and a prefixed attribute keeps
    // its prefix and a declaration of it. An element whose prefix is undeclared keeps its name and
    // declarations.
    void resolve_namespaces();
    // Gives every element and prefixed attribute the prefix the map names for its namespace URI
    // (URI -> prefix; an empty prefix is the default namespace) and rewrites the declarations.
    void apply_namespaces(const array_map<string, string>& prefixes);

    friend bool operator==(const tree& a, const tree& b) noexcept;
};

// A new tree on the heap.
auto_ptr<tree> make_tree(stable_array<char> name);
auto_ptr<tree> make_tree(stable_array<char> name, stable_array<char> data);

}  // namespace zel::xml
