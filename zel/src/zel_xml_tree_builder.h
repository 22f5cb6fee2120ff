#pragma once
// Building zel::xml::tree values from XML text: the tree builder is the observer of the XML
// tokenizer (zel_xml_parser.h) that turns its events into a tree, and the tree's parse and load
// operations drive it.
//
// Parsing is lenient and silent: no messages, no line numbers, no exceptions of its own; every
// entry point answers true or false and on false leaves the target tree exactly as it was.
// Comments, processing instructions, declarations and text outside the root produce nothing.
// An element's data is all of its own text (outside its children) in order, with white space
// dropped until its first non-white byte and trailing white space cut; entity and character
// references are decoded and CDATA sections contribute their content. A repeated attribute keeps
// its first position and takes the last value. Names are interned.

#include <cstdint>
#include <map>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_xml_parser.h"
#include "zel_xml_tree.h"

namespace zel::xml {

class tree_builder : public observer {
public:
    tree_builder() = default;
    tree_builder(const tree_builder&) = delete;
    tree_builder& operator=(const tree_builder&) = delete;
    ~tree_builder() override = default;

    // Opens an element; always true.
    bool element_start(array_const_ref<char> name) override;
    // Closes the innermost element ("/>"); false when the root has closed already or nothing is
    // open. The closed element becomes the last child of its parent, or the result.
    bool element_end() override;
    // As element_end, also false when the name differs from the innermost element's.
    bool element_end_named(array_const_ref<char> name) override;
    // Sets the attribute on the innermost element; false when nothing is open.
    bool attribute(array_const_ref<char> name, array_const_ref<char> value) override;
    // Adds a data byte to the innermost element; false when nothing is open.
    bool character(char byte) override;
    // Drops the result, the open elements and the collected text.
    void reset() override;

    // The finished root, null until it closes.
    auto_ptr<tree>& result() noexcept { return result_; }

    // How many attribute names the builder has compared to find repeated ones so far. The names of
    // the element under construction are indexed, so an element with n attributes costs in the
    // order of n log n comparisons.
    int64_t attribute_name_comparisons() const noexcept { return name_comparisons_; }

    // Builds a tree from the text; true when the tokenizer did not fail and the root closed, the
    // target then holding the result. *consumed receives the bytes used: up to and including the
    // '>' that closes the root (later bytes are not looked at).
    static bool parse(tree& target, array_const_ref<char> text, int32_t* consumed = nullptr);

private:
    // Byte order of names; counts every comparison.
    struct name_order {
        int64_t* comparisons;
        bool operator()(array_const_ref<char> a, array_const_ref<char> b) const noexcept;
    };

    void index_attributes(tree& element);
    void drop_index() noexcept;

    auto_ptr<tree> result_;
    array<auto_ptr<tree>> open_;
    array<int32_t> text_starts_;
    string text_;
    int64_t name_comparisons_ = 0;
    // The attributes of `indexed_` (the innermost open element, or null) by name; the names are
    // the attributes' own texts.
    std::map<array_const_ref<char>, stable_array_pair*, name_order> attribute_index_{name_order{&name_comparisons_}};
    const tree* indexed_ = nullptr;
};

}  // namespace zel::xml
