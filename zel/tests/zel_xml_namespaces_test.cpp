#include <gtest/gtest.h>

#include <string>

#include "zel_xml_tree.h"
#include "zel_xml_tree_builder.h"
#include "zel_xml_writer.h"

namespace {

using zel::xml::tree;

tree parsed(const std::string& text) {
    tree t;
    EXPECT_TRUE(
        zel::xml::tree_builder::parse(t, zel::array_const_ref<char>(text.data(), static_cast<int32_t>(text.size()))))
        << text;
    return t;
}

std::string compact(const tree& t) {
    const zel::string text = t.format_default();
    return std::string(text.data(), static_cast<std::size_t>(text.size()));
}

std::string resolved(const std::string& text) {
    tree t = parsed(text);
    t.resolve_namespaces();
    return compact(t);
}

std::string applied(const std::string& text, std::initializer_list<std::pair<const char*, const char*>> map) {
    zel::array_map<zel::string, zel::string> prefixes;
    for (const auto& [uri, prefix] : map) prefixes.set(zel::string(uri), zel::string(prefix));
    tree t = parsed(text);
    t.apply_namespaces(prefixes);
    return compact(t);
}

TEST(XmlNamespaces, ResolvingStripsPrefixesAndDeclaresNamespacesWhereTheyChange) {
    EXPECT_EQ(resolved("<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
                       "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
                       "<stream:other/></stream:features>"),
              "<features xmlns=\"http://etherx.jabber.org/streams\">"
              "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"><required/></starttls><other/></features>");
    // A child in its parent's namespace needs no declaration.
    EXPECT_EQ(resolved("<a xmlns='u'><b xmlns='u'/><c/></a>"), "<a xmlns=\"u\"><b/><c/></a>");
    // An undeclared prefix leaves its element as it is; the children are still processed.
    EXPECT_EQ(resolved("<x:a xmlns:y='u' k='v'><y:b/></x:a>"), "<x:a xmlns:y=\"u\" k=\"v\"><b xmlns=\"u\"/></x:a>");
    // Prefixed attributes keep their prefixes and get the declarations they need.
    EXPECT_EQ(resolved("<p:a xmlns:p='u1' xmlns:q='u2' q:x='1' p:y='2' xml:lang='en' z='3'/>"),
              "<a q:x=\"1\" p:y=\"2\" xml:lang=\"en\" z=\"3\" xmlns=\"u1\" xmlns:q=\"u2\"/>");
}

TEST(XmlNamespaces, ApplyingAPrefixMapRenamesElementsAndDeclarations) {
    // The XCAP policy writer's prefixes.
    EXPECT_EQ(applied("<r:ruleset xmlns:r='urn:ietf:params:xml:ns:common-policy' "
                      "xmlns:p='urn:ietf:params:xml:ns:pres-rules'><r:rule id='x'><r:actions>"
                      "<p:sub-handling>allow</p:sub-handling></r:actions></r:rule></r:ruleset>",
                      {{"urn:ietf:params:xml:ns:common-policy", "cp"},
                       {"urn:ietf:params:xml:ns:pres-rules", "pr"},
                       {"urn:oma:xml:xdm:common-policy", "ocp"}}),
              "<cp:ruleset xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\" "
              "xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\"><cp:rule id=\"x\"><cp:actions>"
              "<pr:sub-handling>allow</pr:sub-handling></cp:actions></cp:rule></cp:ruleset>");
    // The empty prefix strips the prefix and declares the default namespace.
    EXPECT_EQ(applied("<c:ruleset xmlns:c='urn:common'><c:rule/></c:ruleset>", {{"urn:common", ""}}),
              "<ruleset xmlns=\"urn:common\"><rule/></ruleset>");
    // A namespace missing from the map puts its URI in front and loses its declaration.
    EXPECT_EQ(applied("<a:x xmlns:a='urn:other'/>", {}), "<urn:other:x/>");
    // Default-namespace elements take the mapped prefix.
    EXPECT_EQ(applied("<x xmlns='urn:d' a:b='1' xmlns:a='urn:d'><y/></x>", {{"urn:d", "d"}}),
              "<d:x d:b=\"1\" xmlns:d=\"urn:d\"><d:y/></d:x>");
    EXPECT_EQ(applied("<x xmlns='urn:d'/>", {{"urn:d", ""}}), "<x xmlns=\"urn:d\"/>");
    // Undeclared prefixes and unprefixed attributes are never touched.
    EXPECT_EQ(applied("<x:e xml:lang='en' k='v'/>", {{"urn:d", "d"}}), "<x:e xml:lang=\"en\" k=\"v\"/>");
}

}  // namespace
