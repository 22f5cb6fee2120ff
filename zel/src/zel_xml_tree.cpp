#include "zel_xml_tree.h"

#include <utility>

namespace zel::xml {

namespace {

bool attributes_equal(const string_map& a, const string_map& b) noexcept {
    if (a.size() != b.size()) return false;
    for (int32_t i = a.size() - 1; i >= 0; --i)
        if (!(a[i].name == b[i].name) || !(a[i].value == b[i].value)) return false;
    return true;
}

}  // namespace

// ---- nodes ----------------------------------------------------------------------------------

nodes::nodes(const nodes& other) : base() {
    reserve(other.size());
    for (const auto& child : other) push_back(auto_ptr<tree>(new tree(*child)));
}

nodes& nodes::operator=(const nodes& other) {
    if (this != &other) {
        nodes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

int32_t nodes::find_next(array_const_ref<char> name, int32_t after) const noexcept {
    for (int32_t i = after + 1; i < size(); ++i)
        if ((*this)[i]->name == name) return i;
    return -1;
}

tree& nodes::get_or_add(array_const_ref<char> name) {
    const int32_t at = find_next(name);
    if (at >= 0) return *(*this)[at];
    return add(stable_array<char>::intern(name));
}

tree* nodes::find_next_with_attribute(array_const_ref<char> name, array_const_ref<char> attribute_name,
                                      array_const_ref<char> attribute_value) const noexcept {
    for (const auto& child : *this) {
        if (!(child->name == name)) continue;
        const stable_array_pair* attribute = child->attributes.find(attribute_name);
        if (attribute != nullptr && attribute->value == attribute_value) return child.get();
    }
    return nullptr;
}

tree* nodes::find_grandchild(array_const_ref<char> a, array_const_ref<char> b) const noexcept {
    const int32_t i = find_next(a);
    if (i < 0) return nullptr;
    const xml::nodes& inner = (*this)[i]->nodes;
    const int32_t j = inner.find_next(b);
    return j < 0 ? nullptr : inner[j].get();
}

tree* nodes::find_path3(array_const_ref<char> a, array_const_ref<char> b, array_const_ref<char> c) const noexcept {
    const tree* middle = find_grandchild(a, b);
    if (middle == nullptr) return nullptr;
    const int32_t k = middle->nodes.find_next(c);
    return k < 0 ? nullptr : middle->nodes[k].get();
}

tree& nodes::append_owned(auto_ptr<tree>&& child) {
    push_back(std::move(child));
    return *back();
}

tree& nodes::add(stable_array<char>&& name) { return append_owned(make_tree(std::move(name))); }

tree& nodes::add_named_copy(const stable_array<char>& name) { return append_owned(make_tree(name)); }

tree& nodes::add_with_data(stable_array<char>&& name, stable_array<char>&& data) {
    return append_owned(make_tree(std::move(name), std::move(data)));
}

tree& nodes::add_with_data_copy(stable_array<char>&& name, const stable_array<char>& data) {
    return append_owned(make_tree(std::move(name), data));
}

tree& nodes::add_named_data_copy(const stable_array<char>& name, const stable_array<char>& data) {
    return append_owned(make_tree(name, data));
}

tree& nodes::add_copy(const tree& source) { return append_owned(auto_ptr<tree>(new tree(source))); }

tree& nodes::add_moved(tree&& source) { return append_owned(auto_ptr<tree>(new tree(std::move(source)))); }

tree& nodes::add_empty() { return append_owned(auto_ptr<tree>(new tree())); }

tree& nodes::insert_owned(int32_t index, auto_ptr<tree>&& child) {
    tree* inserted = child.get();
    base::insert(index, std::move(child));
    return *inserted;
}

tree& nodes::insert(int32_t index, stable_array<char>&& name) {
    return insert_owned(index, make_tree(std::move(name)));
}

tree& nodes::insert_copy(int32_t index, const tree& source) {
    return insert_owned(index, auto_ptr<tree>(new tree(source)));
}

void nodes::move_to(int32_t to, int32_t from) {
    if (to == from) return;
    auto_ptr<tree> child = std::move((*this)[from]);
    erase(from, 1);
    base::insert(to, std::move(child));
}

auto_ptr<tree> nodes::remove_at(int32_t index) {
    auto_ptr<tree> child = std::move((*this)[index]);
    erase(index, 1);
    return child;
}

int32_t nodes::remove_named(array_const_ref<char> name) {
    int32_t kept = 0;
    const int32_t n = size();
    for (int32_t i = 0; i < n; ++i) {
        auto_ptr<tree>& child = (*this)[i];
        if (child->name == name) {
            child.reset();
        } else {
            if (kept != i) (*this)[kept] = std::move(child);
            ++kept;
        }
    }
    pop_back(n - kept);
    return n - kept;
}

bool nodes::equals(const nodes& other) const noexcept {
    if (size() != other.size()) return false;
    for (int32_t i = 0; i < size(); ++i)
        if (!(*(*this)[i] == *other[i])) return false;
    return true;
}

// ---- tree -----------------------------------------------------------------------------------

tree::tree(tree&& other) noexcept
    : name(std::move(other.name)),
      data(std::move(other.data)),
      nodes(std::move(other.nodes)),
      attributes(std::move(other.attributes)) {}

tree& tree::operator=(const tree& other) {
    if (this != &other) {
        tree copy(other);
        *this = std::move(copy);
    }
    return *this;
}

tree& tree::operator=(tree&& other) noexcept {
    if (this == &other) return *this;
    // The source may live inside this tree: take it over before the old content goes.
    tree taken(std::move(other));
    std::swap(name, taken.name);
    std::swap(data, taken.data);
    std::swap(nodes, taken.nodes);
    std::swap(attributes, taken.attributes);
    return *this;
}

void tree::merge(const tree& source) {
    if (source.nodes.empty()) data = source.data;
    for (int32_t i = 0; i < source.nodes.size(); ++i) {
        const tree* child = source.nodes[i].get();
        const int32_t at = nodes.find_next(child->name.view());
        tree& target = at < 0 ? nodes.add_named_copy(child->name) : *nodes[at];
        target.merge(*child);
    }
    for (int32_t i = 0; i < source.attributes.size(); ++i) {
        const stable_array_pair& attribute = source.attributes[i];
        const stable_array<char> value = attribute.value;
        attributes.find_or_insert(attribute.name.view()).value = value;
    }
}

const tree& tree::empty_instance() noexcept {
    static const tree empty;
    return empty;
}

bool operator==(const tree& a, const tree& b) noexcept {
    return a.name == b.name && a.data == b.data && a.nodes.equals(b.nodes) &&
           attributes_equal(a.attributes, b.attributes);
}

auto_ptr<tree> make_tree(stable_array<char> name) { return auto_ptr<tree>(new tree(std::move(name))); }

auto_ptr<tree> make_tree(stable_array<char> name, stable_array<char> data) {
    return auto_ptr<tree>(new tree(std::move(name), std::move(data)));
}

}  // namespace zel::xml
