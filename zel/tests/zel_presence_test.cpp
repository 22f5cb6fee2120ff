#include "zel_presence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zel_array_map.h"
#include "zel_xml_tree_builder.h"

namespace {

using namespace zel::presence;
using zel::array_const_ref;
using zel::auto_ptr;
using zel::string;
using zel::xml::tree;
using view = array_const_ref<char>;

std::string source_dir() {
    const char* dir = std::getenv("ZEL_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

std::string example(const std::string& name) {
    return zel::test::read_file(source_dir() + "/zel/tests/data/pidf/" + name);
}

auto_ptr<tree> parsed(const std::string& text) {
    auto_ptr<tree> t(new tree());
    EXPECT_TRUE(zel::xml::tree_builder::parse(*t, view(text.data(), static_cast<int32_t>(text.size())))) << text;
    return t;
}

std::string str(view v) { return std::string(v.data(), static_cast<std::size_t>(v.size())); }
std::string str(const string& s) { return str(s.view()); }

std::string compact(const tree& t) { return str(t.format_default()); }

const write_options everything{sub_handling::allow, true, true, true, true, true};
const write_options polite{sub_handling::polite_block, false, false, false, false, false};

std::string written(const document& d, const write_options& options = everything) {
    return compact(*d.write(view("pres:me@example.com"), options));
}

// Every person starts with a fresh overriding willingness; one read back from our own output is
// kept as well. Drops the later ones so that a second round compares with the first.
void drop_repeated_willingness(tree& t) {
    if (t.name == view("dm:person")) {
        const int32_t first = t.nodes.find_next(view("op:overriding-willingness"));
        for (int32_t i = t.nodes.size() - 1; i > first; --i)
            if (t.nodes[i]->name == view("op:overriding-willingness")) t.nodes.remove_at(i);
    }
    for (auto& child : t.nodes) drop_repeated_willingness(*child);
}

// What a written text says, whatever its prefixes and the places of its declarations.
std::string meaning(const std::string& text) {
    auto_ptr<tree> t = parsed(text);
    drop_repeated_willingness(*t);
    t->resolve_namespaces();
    return compact(*t);
}

document read_text(const std::string& text) {
    document d;
    EXPECT_TRUE(d.read(parsed(text))) << text;
    return d;
}

std::string wrap(const std::string& body, const std::string& extra = "") {
    return "<presence xmlns='urn:ietf:params:xml:ns:pidf' xmlns:dm='urn:ietf:params:xml:ns:pidf:data-model' "
           "xmlns:rpid='urn:ietf:params:xml:ns:pidf:rpid' xmlns:c='urn:ietf:params:xml:ns:pidf:cipid' "
           "xmlns:op='urn:oma:xml:prs:pidf:oma-pres' entity='pres:a@example.com'" +
           extra + ">" + body + "</presence>";
}

// ---- RFC examples ---------------------------------------------------------------------------------

const char* const examples[] = {"rfc3863-1.xml", "rfc3863-2.xml", "rfc4479.xml", "rfc4480.xml", "rfc4482.xml"};

// The same document with every namespace under another prefix, and with no prefixes at all
// (a default namespace declared wherever an element changes namespace).
std::string with_other_prefixes(const std::string& text) {
    zel::array_map<string, string> map;
    const char* uris[] = {"urn:ietf:params:xml:ns:pidf",      "urn:ietf:params:xml:ns:pidf:data-model",
                          "urn:ietf:params:xml:ns:pidf:rpid", "urn:ietf:params:xml:ns:pidf:cipid",
                          "urn:ietf:params:xml:ns:pidf:caps", "http://id.example.com/presence/"};
    const char* prefixes[] = {"p", "model", "rich", "card", "cap", "ext"};
    for (int i = 0; i < 6; ++i) map.set(string(uris[i]), string(prefixes[i]));
    auto_ptr<tree> t = parsed(text);
    t->apply_namespaces(map);
    return compact(*t);
}

std::string with_default_namespaces(const std::string& text) {
    auto_ptr<tree> t = parsed(text);
    t->resolve_namespaces();
    return compact(*t);
}

TEST(PresenceRfcExamples, ReadAlikeUnderOtherPrefixesAndDefaultNamespaces) {
    for (const char* name : examples) {
        SCOPED_TRACE(name);
        const std::string text = example(name);
        ASSERT_FALSE(text.empty());
        const std::string reference = written(read_text(text));
        const std::string prefixed = with_other_prefixes(text);
        const std::string defaulted = with_default_namespaces(text);
        EXPECT_NE(prefixed.find("<p:presence"), std::string::npos) << prefixed;
        EXPECT_EQ(defaulted.find(" xmlns:"), std::string::npos) << defaulted;
        EXPECT_EQ(meaning(written(read_text(prefixed))), meaning(reference));
        EXPECT_EQ(meaning(written(read_text(defaulted))), meaning(reference));
    }
}

TEST(PresenceRfcExamples, WriteThenReadGivesAnEqualDocument) {
    for (const char* name : examples) {
        SCOPED_TRACE(name);
        const std::string first = written(read_text(example(name)));
        const std::string second = written(read_text(first));
        EXPECT_EQ(meaning(second), meaning(first));
    }
}

TEST(PresenceRfcExamples, ValuesOfTheRichPresenceExample) {
    const document d = read_text(example("rfc4480.xml"));
    EXPECT_EQ(str(d.entity), "pres:someone@example.com");
    ASSERT_EQ(d.tuples.size(), 3);
    const tuple& t = *d.tuples[0];
    EXPECT_EQ(str(t.id), "bs35r9");
    EXPECT_EQ(str(t.status.basic), "open");
    ASSERT_EQ(t.device_ids.size(), 1);
    EXPECT_EQ(str(t.device_ids[0]), "urn:x-mac:0003ba4811e3");
    EXPECT_EQ(str(t.contact.priority), "0.8");
    EXPECT_EQ(str(t.contact.uri), "im:someone@mobilecarrier.net");
    ASSERT_EQ(t.notes.size(), 2);
    EXPECT_EQ(str(t.notes[1]->lang), "fr");
    EXPECT_EQ(str(t.timestamp), "2005-10-27T16:49:29Z");
    ASSERT_EQ(t.other_children.size(), 2);  // relationship, service-class
    EXPECT_EQ(str(t.other_children[0]->name.view()), "rpid:relationship");
    ASSERT_EQ(d.tuples[2]->status_icons.size(), 1);
    EXPECT_EQ(str(d.tuples[2]->status_icons[0]->uri), "http://example.com/mail.png");
    ASSERT_EQ(d.notes.size(), 1);
    ASSERT_EQ(d.device_groups.size(), 1);
    EXPECT_EQ(str(d.device_groups[0][0]->device_id), "urn:device:0003ba4811e3");
    ASSERT_EQ(d.persons.size(), 1);
    const person& p = *d.persons[0];
    ASSERT_EQ(p.activities.size(), 1);
    EXPECT_EQ(str(p.activities[0]->from), "2005-05-30T12:00:00+05:00");
    ASSERT_EQ(p.activities[0]->notes.size(), 1);
    ASSERT_EQ(p.activities[0]->values.size(), 1);
    EXPECT_EQ(str(p.activities[0]->values[0]->name.view()), "rpid:away");
    ASSERT_EQ(p.moods.size(), 1);
    EXPECT_EQ(p.moods[0]->values.size(), 2);
    EXPECT_EQ(p.status_icons.size(), 1);
    EXPECT_EQ(str(p.timestamp), "2005-05-30T16:09:44+05:00");
    ASSERT_EQ(p.notes.size(), 1);
    EXPECT_EQ(str(p.notes[0]->text), "Scoring 120");
    EXPECT_EQ(p.other_children.size(), 6);  // class, place-is, place-type, privacy, sphere, time-offset
}

TEST(PresenceRfcExamples, DisplayNameOfTheContactInformationExample) {
    const document d = read_text(example("rfc4482.xml"));
    ASSERT_EQ(d.persons.size(), 1);
    ASSERT_EQ(d.persons[0]->display_names.size(), 1);
    EXPECT_EQ(str(d.persons[0]->display_names[0]->text), "Mr. Someone");
    EXPECT_EQ(d.persons[0]->other_children.size(), 5);
}

// ---- ElementTree reads what we write ---------------------------------------------------------------

TEST(PresenceWriter, PythonElementTreeFindsEveryElementByNamespace) {
    if (std::system("/usr/bin/python3 -c 'import xml.etree.ElementTree' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 not available";
    document d;
    tuple& t = tuple_list::find_or_add(d.tuples, view("t1"));
    t.status.basic = "open";
    t.device_ids.push_back(string("urn:uuid:1"));
    t.contact.uri = "sip:me@example.com";
    t.contact.priority = "0.5";
    note_list::set(t.notes, view("Back soon & later"), view("en"));
    set_timestamp(t.timestamp, zel::time::unix_timestamp64(1714552200));
    t.servcaps_attributes.find_or_insert(view("x")).value = zel::stable_array<char>::intern(view("1"));
    person& p = person_list::add(d.persons, view("p1"));
    note_list::set(p.display_names, view("Me"), view(""));
    activities& a = activities_list::find_or_add(p.activities, view("a1"));
    a.add_value(3);
    a.from = "2024-05-01T10:00:00+02:00";
    auto_ptr<mood> m = activities::create();
    m->values.add(zel::stable_array<char>::intern(mood_name(24)));
    p.moods.push_back(std::move(m));
    const std::string xml = str(d.write(view("pres:me@example.com"), everything)->format());

    zel::test::temp_folder folder;
    zel::test::write_file(folder / "doc.xml", xml);
    const std::string script = R"(
import sys, xml.etree.ElementTree as ET
P='{urn:ietf:params:xml:ns:pidf}'; DM='{urn:ietf:params:xml:ns:pidf:data-model}'
R='{urn:ietf:params:xml:ns:pidf:rpid}'; C='{urn:ietf:params:xml:ns:pidf:cipid}'
CAPS='{urn:ietf:params:xml:ns:pidf:caps}'; OP='{urn:oma:xml:prs:pidf:oma-pres}'
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == P+'presence' and root.get('entity') == 'pres:me@example.com'
t = root.find(P+'tuple'); assert t.get('id') == 't1'
assert t.find(P+'status/'+P+'basic').text == 'open'
assert t.find(DM+'deviceID').text == 'urn:uuid:1'
assert t.find(CAPS+'servcaps').get('x') == '1'
c = t.find(P+'contact'); assert c.text == 'sip:me@example.com' and c.get('priority') == '0.5'
n = t.find(P+'note'); assert n.text == 'Back soon & later' and n.get('{http://www.w3.org/XML/1998/namespace}lang') == 'en'
assert t.find(P+'timestamp').text == '2024-05-01T08:30:00.000Z'
p = root.find(DM+'person'); assert p.get('id') == 'p1'
assert p.find(OP+'overriding-willingness/'+OP+'basic').text == 'open'
assert p.find(C+'display-name').text == 'Me'
a = p.find(R+'activities'); assert a.get('id') == 'a1' and a.get('from') == '2024-05-01T10:00:00+02:00'
assert a.find(R+'busy') is not None
assert p.find(R+'mood/'+R+'happy') is not None
print('ok')
)";
    zel::test::write_file(folder / "check.py", script);
    const std::string command = "/usr/bin/python3 " + (folder / "check.py") + " " + (folder / "doc.xml") + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    EXPECT_EQ(pclose(pipe), 0) << out << xml;
    EXPECT_EQ(out, "ok\n") << xml;
}

// ---- the model ---------------------------------------------------------------------------------------

TEST(PresenceModel, BuildersAndLookups) {
    list<tuple> tuples;
    tuple& first = tuple_list::find_or_add(tuples, view("a"));
    tuples.push_back(tuple::create());
    tuples.back()->id = "a";
    EXPECT_EQ(&tuple_list::find_or_add(tuples, view("a")), &first);
    EXPECT_NE(&tuple_list::find_or_add(tuples, view("A")), &first);  // case matters
    EXPECT_EQ(tuples.size(), 3);
    EXPECT_EQ(find_by_id(tuples, view("b")), nullptr);

    list<person> persons;
    person_list::add(persons, view("p"));
    person_list::add(persons, view("p"));
    EXPECT_EQ(persons.size(), 2);

    list<note> notes;
    EXPECT_EQ(str(note_list::text_for(notes, view(""))), "");
    note_list::set(notes, view("one"), view(""));
    note_list::set(notes, view("deux"), view("fr"));
    note_list::set(notes, view("two"), view(""));
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(str(note_list::text_for(notes, view(""))), "two");
    EXPECT_EQ(str(note_list::text_for(notes, view("fr"))), "deux");
}

TEST(PresenceModel, TimestampsInTheW3cFormIncludingAfter2038) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1714552200, "2024-05-01T08:30:00.000Z"},
        {2147483647, "2038-01-19T03:14:07.000Z"},
        {2147483648, "2038-01-19T03:14:08.000Z"},  // a 32-bit count would wrap to 1901
        {2208988800, "2040-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        string field;
        set_timestamp(field, zel::time::unix_timestamp64(c.seconds));
        EXPECT_EQ(str(field), c.text);
    }
}

TEST(PresenceModel, SwapTwiceRestoresBoth) {
    document a = read_text(example("rfc4480.xml"));
    document b = read_text(example("rfc3863-2.xml"));
    const std::string wa = written(a), wb = written(b);
    a.swap(b);
    EXPECT_EQ(written(a), wb);
    a.swap(b);
    EXPECT_EQ(written(a), wa);
    EXPECT_EQ(written(b), wb);
}

// ---- activities and moods ------------------------------------------------------------------------------

TEST(PresenceActivities, Names) {
    EXPECT_EQ(str(activity_name(3)), "rpid:busy");
    EXPECT_EQ(str(activity_name(22)), "rpid:unknown");
    EXPECT_EQ(str(activity_name(26)), "rpid:unknown");
    EXPECT_EQ(str(activity_name(-1)), "rpid:unknown");
    EXPECT_EQ(str(mood_name(43)), "rpid:other");
    EXPECT_EQ(str(mood_name(58)), "rpid:thirsty");
    EXPECT_EQ(str(mood_name(59)), "rpid:unknown");
    EXPECT_EQ(str(mood_name(60)), "rpid:worried");
    EXPECT_EQ(str(mood_name(0)), "rpid:afraid");
}

TEST(PresenceActivities, CollectsValuesAndOtherTexts) {
    activities a;
    for (const char* n : {"rpid:busy", "rpid:busy", "rpid:unknown", "rpid:Busy", "x:busy"})
        a.values.add(zel::stable_array<char>::intern(view(n)));
    a.values.add_with_data(zel::stable_array<char>::intern(view("rpid:other")),
                           zel::stable_array<char>::intern(view("gym")));
    zel::array_set<int32_t> values;
    zel::array_set<string> texts;
    a.collect_values(values, texts);
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[1], 22);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(str(texts[0]), "gym");

    activities b;
    b.add_value(1);
    b.add_value(1);
    b.add_value(99);
    b.add_value(22);
    ASSERT_EQ(b.values.size(), 2);
    EXPECT_EQ(str(b.values[0]->name.view()), "rpid:away");
    EXPECT_EQ(str(b.values[1]->name.view()), "rpid:unknown");
    EXPECT_EQ(b.index_of_value(5), 2);
}

TEST(PresenceActivities, InForceAgreesWithPythonDatetime) {
    struct window {
        const char* from;
        const char* until;
        int64_t t;
    };
    const window cases[] = {
        {"2024-05-01T10:00:00+02:00", "", 1714550400},  // 08:00 UTC: from equals t
        {"2024-05-01T10:00:00+02:00", "", 1714550399},
        {"", "2024-05-01T10:00:00-02:30", 1714564800},  // until equals t
        {"", "2024-05-01T10:00:00-02:30", 1714564801},
        {"tomorrow", "2024-05-01T10:00:00Z", 1714557600},
        {"2024-05-01T10:00:00", "", 0},            // no zone: open bound
        {"2040-01-01T00:00:00Z", "", 1714550400},  // beyond 2038: still later than now
        {"2040-01-01T00:00:00Z", "", 2208988800},
        {"2038-01-19T03:14:08Z", "2040-06-01T00:00:00.5+14:00", 2208988800},
        {"1999-12-31T23:59:59.999+00:30", "2000-01-01T00:00:00Z", 946682999},
        {"2005-05-30T12:00:00+05:00", "2005-05-30T17:00:00+05:00", 1117440000},
    };
    if (std::system("/usr/bin/python3 -c 'import datetime' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::string script =
        "import datetime\n"
        "def b(s):\n"
        "    if not s: return None\n"
        "    try:\n"
        "        d = datetime.datetime.fromisoformat(s.replace('Z', '+00:00'))\n"
        "    except ValueError: return None\n"
        "    if d.tzinfo is None: return None\n"
        "    return int(d.replace(microsecond=0).timestamp())\n"
        "for f, u, t in [";
    for (const auto& c : cases)
        script += "('" + std::string(c.from) + "','" + c.until + "'," + std::to_string(c.t) + "),";
    script +=
        "]:\n"
        "    x, y = b(f), b(u)\n"
        "    print(int((x is None or x <= t) and (y is None or t <= y)))\n";
    zel::test::temp_folder folder;
    zel::test::write_file(folder / "oracle.py", script);
    FILE* pipe = popen(("/usr/bin/python3 " + (folder / "oracle.py")).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream lines(out);
    for (const auto& c : cases) {
        int expected = -1;
        lines >> expected;
        activities a;
        a.from = c.from;
        a.until = c.until;
        EXPECT_EQ(a.in_force(zel::time::unix_timestamp64(c.t)), expected == 1)
            << c.from << " " << c.until << " " << c.t;
    }
}

TEST(PresenceActivities, CollectsOnlyRecordsInForce) {
    list<activities> records;
    activities& later = activities_list::find_or_add(records, view("later"));
    later.from = "2040-01-01T00:00:00Z";
    later.add_value(3);
    activities& now = activities_list::find_or_add(records, view("now"));
    now.add_value(1);
    zel::array_set<int32_t> values;
    zel::array_set<string> texts;
    collect_activities_in_force(records, zel::time::unix_timestamp64(1714550400), values, texts);
    ASSERT_EQ(values.size(), 1);
    EXPECT_EQ(values[0], 1);
}

// ---- reading ---------------------------------------------------------------------------------------

TEST(PresenceReader, Failures) {
    const std::string cases[] = {
        "<presence xmlns='urn:example:other' entity='x'/>",
        "<presence xmlns='urn:ietf:params:xml:ns:pidf'/>",
        wrap("<dm:person/>"),
        wrap("<dm:person id='a'/><dm:person/>"),
    };
    for (const auto& text : cases) {
        document d = read_text(example("rfc3863-1.xml"));
        const std::string before = written(d);
        EXPECT_FALSE(d.read(parsed(text))) << text;
        EXPECT_EQ(written(d), before);
    }
    document d;
    EXPECT_FALSE(d.read(auto_ptr<tree>()));
}

TEST(PresenceReader, BadTuplesBecomeEmptyAndTheRestReads) {
    const document d =
        read_text(wrap("<tuple id='x'/><tuple><status><basic>open</basic></status></tuple>"
                       "<tuple id='ok'><status><basic>busy</basic></status>"
                       "<timestamp>one</timestamp><timestamp>two</timestamp>"
                       "<contact>sip:a@b</contact></tuple><note>hi</note>"));
    ASSERT_EQ(d.tuples.size(), 3);
    EXPECT_TRUE(d.tuples[0]->id.empty());
    EXPECT_TRUE(d.tuples[0]->other_children.empty());
    EXPECT_TRUE(d.tuples[1]->status.basic.empty());
    const tuple& t = *d.tuples[2];
    EXPECT_EQ(str(t.status.basic), "busy");
    EXPECT_EQ(str(t.timestamp), "one");
    ASSERT_EQ(t.other_children.size(), 1);
    EXPECT_EQ(d.notes.size(), 1);
    const std::string allowed = written(d);
    EXPECT_NE(allowed.find("<pidf:basic>busy</pidf:basic>"), std::string::npos);
    // The second timestamp is a kept child, written before the contact.
    EXPECT_NE(allowed.find("<pidf:timestamp>two</pidf:timestamp><pidf:contact>sip:a@b</pidf:contact>"
                           "<pidf:timestamp>one</pidf:timestamp>"),
              std::string::npos)
        << allowed;
    const std::string blocked = written(d, polite);
    EXPECT_NE(blocked.find("<pidf:basic>closed</pidf:basic>"), std::string::npos);
    EXPECT_EQ(blocked.find("busy"), std::string::npos);
    // An empty basic gives no basic element.
    EXPECT_NE(allowed.find("<pidf:tuple id=\"\"><pidf:status/></pidf:tuple>"), std::string::npos) << allowed;
}

TEST(PresenceReader, DeviceGroups) {
    const document d =
        read_text(wrap("<dm:device id='d1'><dm:deviceID>b</dm:deviceID></dm:device>"
                       "<dm:device id='d2'><dm:deviceID>a</dm:deviceID></dm:device>"
                       "<dm:device id='d3'><dm:deviceID>b</dm:deviceID></dm:device>"
                       "<dm:device id='d4'><dm:deviceID>ab</dm:deviceID></dm:device>"));
    ASSERT_EQ(d.device_groups.size(), 3);
    EXPECT_EQ(str(d.device_groups[0][0]->device_id), "b");
    EXPECT_EQ(d.device_groups[0].size(), 2);
    EXPECT_EQ(str(d.device_groups[1][0]->device_id), "ab");
    EXPECT_EQ(str(d.device_groups[2][0]->device_id), "a");
    const std::string w = written(d);
    EXPECT_NE(w.find("id=\"d1\""), std::string::npos);
    EXPECT_NE(w.find("id=\"d3\""), std::string::npos);

    // A bad device drops every group; the devices before it stay as kept children.
    const document bad =
        read_text(wrap("<dm:device id='d1'><dm:deviceID>b</dm:deviceID></dm:device>"
                       "<dm:device id='d2'/>"
                       "<dm:device id='d3'><dm:deviceID>c</dm:deviceID></dm:device>"));
    EXPECT_TRUE(bad.device_groups.empty());
    ASSERT_EQ(bad.other_children.size(), 1);
    EXPECT_EQ(bad.other_children[0]->attributes.find(view("id"))->value, view("d1"));
}

TEST(PresenceWriter, SubHandlingAndFlags) {
    const document d = read_text(example("rfc4480.xml"));
    struct expectation {
        const char* text;
        int flag;  // -1 always (under allow and polite-block), else the flag index that reveals it
    };
    const expectation items[] = {
        {"<pidf:tuple id=\"bs35r9\"", -1},
        {"<pidf:contact priority=\"0.8\">", -1},
        {"<pidf:timestamp>2005-10-27T16:49:29Z</pidf:timestamp>", -1},
        {"<op:overriding-willingness><op:basic>open</op:basic></op:overriding-willingness>", -1},
        {"<rpid:activities", 0},
        {"<dm:deviceID>urn:x-mac:0003ba4811e3</dm:deviceID>", 1},
        {"<rpid:mood>", 2},
        {"<rpid:status-icon>", 3},
        {"<pidf:note", 4},
        {"<dm:note>", 4},
    };
    for (uint32_t handling : {0u, 10u, 20u, 30u, 25u}) {
        for (int flag = -1; flag < 5; ++flag) {
            write_options o{handling, flag == 0, flag == 1, flag == 2, flag == 3, flag == 4};
            const std::string w = written(d, o);
            const bool children = handling == 20 || handling == 30;
            for (const auto& item : items) {
                const bool expected = children && (item.flag == -1 || item.flag == flag);
                EXPECT_EQ(w.find(item.text) != std::string::npos, expected)
                    << "handling " << handling << " flag " << flag << " " << item.text << "\n"
                    << w;
            }
            EXPECT_NE(w.find("entity=\"pres:me@example.com\""), std::string::npos);
            EXPECT_EQ(w.find("<rpid:away/>") != std::string::npos, handling == 30 && flag == 0);
            EXPECT_EQ(w.find("+05:00\"><rpid:unknown/></rpid:activities>") != std::string::npos,
                      handling == 20 && flag == 0);
            EXPECT_EQ(w.find("<rpid:mood><rpid:unknown/></rpid:mood>") != std::string::npos,
                      handling == 20 && flag == 2);
            EXPECT_EQ(w.find("<pidf:basic>closed</pidf:basic>") != std::string::npos, handling == 20);
        }
    }
    const std::string all_polite = written(d, write_options{sub_handling::polite_block, true, true, true, true, true});
    EXPECT_NE(all_polite.find("<rpid:note>Far away</rpid:note><rpid:unknown/></rpid:activities>"), std::string::npos);
    const std::string blocked = written(d, write_options{sub_handling::block});
    EXPECT_EQ(blocked,
              "<pidf:presence xmlns:pidf=\"urn:ietf:params:xml:ns:pidf\" "
              "xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" "
              "xmlns:cipid=\"urn:ietf:params:xml:ns:pidf:cipid\" xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\" "
              "xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" entity=\"pres:me@example.com\"/>");
}

TEST(PresenceWriter, KeptOverridingWillingnessFollowsTheFreshOne) {
    const document d =
        read_text(wrap("<dm:person id='p'><op:overriding-willingness><op:basic>closed</op:basic>"
                       "</op:overriding-willingness></dm:person>"));
    const std::string w = written(d);
    const auto fresh = w.find("<op:overriding-willingness><op:basic>open</op:basic>");
    const auto kept = w.find("<op:overriding-willingness><op:basic>closed</op:basic>");
    ASSERT_NE(fresh, std::string::npos);
    ASSERT_NE(kept, std::string::npos);
    EXPECT_LT(fresh, kept);
}

TEST(PresenceWriter, KeptRootAttributesKeepTheirOrder) {
    const document d = read_text(
        "<presence xmlns:z='urn:ietf:params:xml:ns:pidf:rpid' xmlns='urn:ietf:params:xml:ns:pidf' a='1' entity='e' "
        "b='2'/>");
    EXPECT_EQ(written(d, write_options{}),
              "<pidf:presence a=\"1\" b=\"2\" xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" "
              "xmlns:pidf=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
              "xmlns:cipid=\"urn:ietf:params:xml:ns:pidf:cipid\" xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\" "
              "xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" entity=\"pres:me@example.com\"/>");
}

// ---- list readers ------------------------------------------------------------------------------------

TEST(PresenceListReaders, TakeMatchingChildrenInDocumentOrder) {
    auto_ptr<tree> root = parsed(
        "<r><pidf:tuple id='1'><pidf:status/></pidf:tuple><pidf:note>n</pidf:note>"
        "<pidf:tuple id='2'><pidf:status/></pidf:tuple><tuple id='x'/><pidf:tuplex id='y'/>"
        "<pidf:tuple id='3'><pidf:status/></pidf:tuple></r>");
    list<tuple> tuples;
    ASSERT_TRUE(read_tuples(tuples, root->nodes, view("pidf:tuple")));
    ASSERT_EQ(tuples.size(), 3);
    EXPECT_EQ(str(tuples[0]->id), "1");
    EXPECT_EQ(str(tuples[2]->id), "3");
    ASSERT_EQ(root->nodes.size(), 3);
    EXPECT_EQ(str(root->nodes[0]->name.view()), "pidf:note");
    EXPECT_EQ(str(root->nodes[1]->name.view()), "tuple");
    EXPECT_EQ(str(root->nodes[2]->name.view()), "pidf:tuplex");
    // A second run finds none and empties the target.
    ASSERT_TRUE(read_tuples(tuples, root->nodes, view("pidf:tuple")));
    EXPECT_TRUE(tuples.empty());
}

TEST(PresenceListReaders, AFailureKeepsTheTargetAndTheChildrenBeforeIt) {
    auto_ptr<tree> root = parsed(
        "<r><dm:device id='1'><dm:deviceID>a</dm:deviceID></dm:device><x/>"
        "<dm:device id='2'/><y/><dm:device id='3'><dm:deviceID>c</dm:deviceID></dm:device></r>");
    list<device> devices;
    devices.push_back(auto_ptr<device>(new device()));
    devices[0]->id = "old";
    EXPECT_FALSE(read_devices(devices, root->nodes, view("dm:device")));
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(str(devices[0]->id), "old");
    ASSERT_EQ(root->nodes.size(), 3);
    EXPECT_EQ(root->nodes[0]->attributes.find(view("id"))->value, view("1"));
    EXPECT_EQ(str(root->nodes[1]->name.view()), "x");
    EXPECT_EQ(str(root->nodes[2]->name.view()), "y");

    array_const_ref<char> name("dm:deviceID");
    auto_ptr<tree> ids = parsed("<t><dm:deviceID>u1</dm:deviceID><dm:deviceID>u2</dm:deviceID></t>");
    zel::array<string> texts;
    ASSERT_TRUE(read_device_ids(texts, ids->nodes, name));
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(str(texts[1]), "u2");
    string one;
    EXPECT_FALSE(read_device_id(one, parsed("<dm:deviceid>u</dm:deviceid>")));
    list<activities> acts;
    auto_ptr<tree> p = parsed(
        "<p><rpid:activities id='a' until='u'><rpid:note>n</rpid:note><rpid:busy/>"
        "</rpid:activities></p>");
    ASSERT_TRUE(read_activities(acts, p->nodes, view("rpid:activities")));
    ASSERT_EQ(acts.size(), 1);
    EXPECT_EQ(str(acts[0]->until), "u");
    EXPECT_EQ(acts[0]->notes.size(), 1);
    EXPECT_EQ(acts[0]->values.size(), 1);
    EXPECT_FALSE(activities().read(parsed("<rpid:mood/>")));
}

}  // namespace
