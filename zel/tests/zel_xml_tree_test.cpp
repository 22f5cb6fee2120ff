#include "zel_xml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zel::stable_array;
using zel::xml::nodes;
using zel::xml::tree;

stable_array<char> T(const char* text) { return stable_array<char>::intern(text); }

std::string names_of(const nodes& children) {
    std::string out;
    for (const auto& child : children) out += std::string(child->name.c_str()) + ",";
    return out;
}

void set(tree& t, const char* name, const char* value) { t.attributes.find_or_insert(name).value = T(value); }

// <root><a id="1"><x/></a><b/><a id="2"><y><z/></y></a></root>
tree sample() {
    tree root(T("root"));
    tree& a1 = root.nodes.add(T("a"));
    set(a1, "id", "1");
    a1.nodes.add(T("x"));
    root.nodes.add(T("b"));
    tree& a2 = root.nodes.add(T("a"));
    set(a2, "id", "2");
    a2.nodes.add(T("y")).nodes.add(T("z"));
    return root;
}

TEST(XmlTree, LookupsScanChildrenInOrder) {
    const tree root = sample();
    const nodes& n = root.nodes;
    EXPECT_EQ(n.find_next("a"), 0);
    EXPECT_EQ(n.find_next("a", 0), 2);
    EXPECT_EQ(n.find_next("a", 2), -1);
    EXPECT_EQ(n.find_next("c"), -1);
    EXPECT_EQ(n.find_next("a", n.size() - 1), -1);
    EXPECT_EQ(nodes().find_next("a", -1), -1);
    EXPECT_EQ(n.find_next_with_attribute("a", "id", "2"), n[2].get());
    EXPECT_EQ(n.find_next_with_attribute("a", "id", "3"), nullptr);
    EXPECT_EQ(n.find_next_with_attribute("b", "id", "1"), nullptr);
    // Only the first child named a is examined.
    EXPECT_EQ(n.find_grandchild("a", "x"), n[0]->nodes[0].get());
    EXPECT_EQ(n.find_grandchild("a", "y"), nullptr);
    EXPECT_EQ(n.find_path3("a", "x", "z"), nullptr);
    tree other;
    other.nodes.add(T("a")).nodes.add(T("b")).nodes.add(T("c"));
    EXPECT_EQ(other.nodes.find_path3("a", "b", "c"), other.nodes[0]->nodes[0]->nodes[0].get());
}

TEST(XmlTree, ChildArrayEditsKeepOrder) {
    tree root = sample();
    nodes& n = root.nodes;
    n.insert(1, T("i"));
    EXPECT_EQ(names_of(n), "a,i,b,a,");
    n.move_to(3, 0);
    EXPECT_EQ(names_of(n), "i,b,a,a,");
    n.move_to(1, 1);
    EXPECT_EQ(names_of(n), "i,b,a,a,");
    n.move_to(0, 3);
    EXPECT_EQ(names_of(n), "a,i,b,a,");
    zel::auto_ptr<tree> taken = n.remove_at(1);
    EXPECT_EQ(taken->name, "i");
    EXPECT_EQ(names_of(n), "a,b,a,");
    n.insert_owned(n.size(), std::move(taken));
    EXPECT_FALSE(taken);
    EXPECT_EQ(names_of(n), "a,b,a,i,");
    EXPECT_EQ(n.remove_named("a"), 2);
    EXPECT_EQ(names_of(n), "b,i,");
    n.pop_back_n(1);
    EXPECT_EQ(names_of(n), "b,");
    EXPECT_EQ(n.remove_named("b"), 1);
    EXPECT_TRUE(n.empty());
}

TEST(XmlTree, InsertingACopyOfAChildWhileTheArrayGrows) {
    tree root(T("r"));
    for (const char* name : {"a", "b", "c", "d"}) root.nodes.add(T(name));
    ASSERT_EQ(root.nodes.size(), root.nodes.capacity());
    root.nodes.insert_copy(0, *root.nodes[3]);
    EXPECT_EQ(names_of(root.nodes), "d,a,b,c,d,");
    root.nodes.add_copy(*root.nodes[1]);
    EXPECT_EQ(names_of(root.nodes), "d,a,b,c,d,a,");
}

TEST(XmlTree, CopiesShareTextsAndAreIndependent) {
    const tree source = sample();
    tree copy(source);
    EXPECT_TRUE(copy == source);
    EXPECT_TRUE(copy.nodes[0]->name.same_buffer(source.nodes[0]->name));
    set(*copy.nodes[0], "id", "changed");
    EXPECT_EQ(source.nodes[0]->attributes.find("id")->value, "1");
    EXPECT_TRUE(copy.nodes[0]->attributes[0].name.same_buffer(source.nodes[0]->attributes[0].name));
    EXPECT_FALSE(copy == source);
}

TEST(XmlTree, MovingLeavesAnEmptyTreeAndMayTakeADescendant) {
    tree source = sample();
    tree target(std::move(source));
    EXPECT_TRUE(source.is_empty());
    EXPECT_EQ(target.nodes.size(), 3);
    target = std::move(*target.nodes[2]);
    EXPECT_EQ(target.name, "a");
    EXPECT_EQ(target.attributes.find("id")->value, "2");
    EXPECT_EQ(names_of(target.nodes), "y,");
    target = tree(target.nodes[0]->nodes[0]->name);
    EXPECT_EQ(target.name, "z");
    tree moved_child;
    moved_child.nodes.add_moved(std::move(target));
    EXPECT_TRUE(target.is_empty());
    EXPECT_EQ(moved_child.nodes[0]->name, "z");
}

TEST(XmlTree, EqualityComparesAttributeOrder) {
    tree a(T("e"));
    set(a, "x", "1");
    set(a, "y", "2");
    tree b(T("e"));
    set(b, "y", "2");
    set(b, "x", "1");
    EXPECT_FALSE(a == b);
    tree c(T("e"));
    set(c, "x", "1");
    set(c, "y", "2");
    EXPECT_TRUE(a == c);
    set(c, "x", "3");
    EXPECT_EQ(c.attributes[0].name, "x");
    EXPECT_FALSE(a == c);
}

TEST(XmlTree, MergeLaysAPartialTreeOverAFullOne) {
    tree destination = sample();
    destination.data = T("old");
    // Data without children replaces the data and keeps all children.
    tree data_only(T("root"), T("new"));
    destination.merge(data_only);
    EXPECT_EQ(destination.data, "new");
    EXPECT_EQ(destination.nodes.size(), 3);

    // Two source children of one name both merge into the first destination child of that name;
    // a missing child is appended; attributes are set or appended.
    tree partial(T("root"));
    set(partial, "v", "1");
    tree& first = partial.nodes.add(T("a"));
    set(first, "id", "9");
    first.nodes.add_with_data(T("x"), T("text"));
    tree& second = partial.nodes.add(T("a"));
    set(second, "extra", "e");
    partial.nodes.add(T("c"));
    destination.merge(partial);
    EXPECT_EQ(destination.data, "new");
    EXPECT_EQ(names_of(destination.nodes), "a,b,a,c,");
    const tree& a = *destination.nodes[0];
    EXPECT_EQ(a.attributes.find("id")->value, "9");
    EXPECT_EQ(a.attributes.find("extra")->value, "e");
    EXPECT_EQ(a.nodes[0]->data, "text");
    EXPECT_EQ(destination.nodes[2]->attributes.find("id")->value, "2");
    EXPECT_EQ(destination.attributes.find("v")->value, "1");
}

TEST(XmlTree, EmptyInstanceIsEmptyAndHeapTreesCarryTheirTexts) {
    EXPECT_TRUE(tree::empty_instance().is_empty());
    zel::auto_ptr<tree> made = zel::xml::make_tree(T("n"), T("d"));
    EXPECT_EQ(made->name, "n");
    EXPECT_EQ(made->data, "d");
}

}  // namespace
