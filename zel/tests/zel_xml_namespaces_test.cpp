#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"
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
    // Prefixed attributes keep their prefixes and get the declarations they need, also when the
    // prefix names the element's own namespace.
    EXPECT_EQ(resolved("<p:a xmlns:p='u1' xmlns:q='u2' q:x='1' p:y='2' xml:lang='en' z='3'/>"),
              "<a q:x=\"1\" p:y=\"2\" xml:lang=\"en\" z=\"3\" xmlns=\"u1\" xmlns:p=\"u1\" xmlns:q=\"u2\"/>");
}

// Every element stays in its namespace and every prefixed attribute keeps the URI of its prefix.
// Python's ElementTree, which expands names with their namespaces, reads the same names from the
// document and from its resolved form.
TEST(XmlNamespaces, ResolvingKeepsEveryNameInItsNamespace) {
    const struct {
        const char* document;
        const char* resolved;
    } cases[] = {
        // Children in no namespace under a parent that gains a default declaration.
        {"<p:a xmlns:p='u'><b/></p:a>", "<a xmlns=\"u\"><b xmlns=\"\"/></a>"},
        {"<p:a xmlns:p='u'><b><c/></b><p:d><e/></p:d></p:a>",
         "<a xmlns=\"u\"><b xmlns=\"\"><c/></b><d><e xmlns=\"\"/></d></a>"},
        {"<r><p:a xmlns:p='u'><b/></p:a></r>", "<r><a xmlns=\"u\"><b xmlns=\"\"/></a></r>"},
        {"<a xmlns='u'><b xmlns=''><c/></b></a>", "<a xmlns=\"u\"><b xmlns=\"\"><c/></b></a>"},
        {"<p:a xmlns:p='u' xmlns='d'><b/></p:a>", "<a xmlns=\"u\"><b xmlns=\"d\"/></a>"},
        // Attributes with the element's own prefix, or several prefixes for one URI.
        {"<p:a xmlns:p='u' p:x='1'/>", "<a p:x=\"1\" xmlns=\"u\" xmlns:p=\"u\"/>"},
        {"<p:a xmlns:p='u'><p:b p:x='1'/></p:a>", "<a xmlns=\"u\"><b p:x=\"1\" xmlns:p=\"u\"/></a>"},
        {"<p:a xmlns:p='u' xmlns:q='v' p:x='1' q:y='2' xmlns:r='v' r:z='3'/>",
         "<a p:x=\"1\" q:y=\"2\" r:z=\"3\" xmlns=\"u\" xmlns:p=\"u\" xmlns:q=\"v\" xmlns:r=\"v\"/>"},
        // An outer declaration of the same prefix never captures the attribute.
        {"<r xmlns:p='outer' p:z='0'><p:a xmlns:p='u' p:y='1'/></r>",
         "<r xmlns:p=\"outer\" p:z=\"0\"><a p:y=\"1\" xmlns=\"u\" xmlns:p=\"u\"/></r>"},
        {"<p:a xmlns:p='u'><p:b xmlns:p='v' p:x='1'><p:c p:y='2'/></p:b></p:a>",
         "<a xmlns=\"u\"><b p:x=\"1\" xmlns=\"v\" xmlns:p=\"v\"><c p:y=\"2\" xmlns:p=\"v\"/></b></a>"},
        // An element left as it is keeps its attributes bound when an ancestor lost the declaration.
        {"<p:a xmlns:p='u' xmlns:q='v'><b q:k='1'/></p:a>",
         "<a xmlns=\"u\"><b q:k=\"1\" xmlns=\"\" xmlns:q=\"v\"/></a>"},
        {"<r xmlns:q='v'><q:a q:k='1'><b q:k='2'/></q:a></r>",
         "<r xmlns:q=\"v\"><a q:k=\"1\" xmlns=\"v\" xmlns:q=\"v\"><b q:k=\"2\" xmlns=\"\"/></a></r>"},
        // Unchanged: the same default namespace, and xml:lang.
        {"<a xmlns='u' xml:lang='en'><b><c xml:lang='de'/></b></a>",
         "<a xml:lang=\"en\" xmlns=\"u\"><b><c xml:lang=\"de\"/></b></a>"},
    };
    zel::test::temp_folder dir;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(resolved(cases[i].document), cases[i].resolved) << cases[i].document;
        files.push_back(dir / ("document" + std::to_string(i) + ".xml"));
        zel::test::write_file(files.back(), cases[i].document);
        files.push_back(dir / ("resolved" + std::to_string(i) + ".xml"));
        zel::test::write_file(files.back(), resolved(cases[i].document));
    }
    std::string printed;
    ASSERT_EQ(zel::test::run_python(dir, R"(
import sys
import xml.etree.ElementTree as ET
def names(element):
    return (element.tag, sorted(element.attrib.items()), [names(child) for child in element])
files = sys.argv[1:]
for document, resolved in zip(files[0::2], files[1::2]):
    try:
        a, b = names(ET.parse(document).getroot()), names(ET.parse(resolved).getroot())
        print("same" if a == b else "differs: %r %r" % (a, b))
    except ET.ParseError as error:
        print("unreadable: %s" % error)
)",
                                    files, &printed),
              0);
    std::string expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) expected += "same\n";
    EXPECT_EQ(printed, expected);
}

// Names whose prefix is not declared anywhere stay as they are; what is around them still keeps
// its namespaces.
TEST(XmlNamespaces, ResolvingAroundUndeclaredPrefixes) {
    // The default declaration kept on the element with the undeclared prefix counts for its children.
    EXPECT_EQ(resolved("<r xmlns='w'><x:a xmlns='v'><b xmlns='w'/><c/></x:a></r>"),
              "<r xmlns=\"w\"><x:a xmlns=\"v\"><b xmlns=\"w\"/><c/></x:a></r>");
    EXPECT_EQ(resolved("<p:r xmlns:p='u'><x:a><b/></x:a></p:r>"), "<r xmlns=\"u\"><x:a><b xmlns=\"\"/></x:a></r>");
    EXPECT_EQ(resolved("<p:r xmlns:p='u' xmlns:q='v'><x:a q:k='1' y:k='2'/></p:r>"),
              "<r xmlns=\"u\"><x:a q:k=\"1\" y:k=\"2\" xmlns:q=\"v\"/></r>");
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
