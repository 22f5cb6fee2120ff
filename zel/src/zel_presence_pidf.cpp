// The PIDF XML form of presence documents: the reader, the list readers and the writer.

#include <algorithm>
#include <cstring>
#include <utility>

#include "zel_array_map.h"
#include "zel_array_set.h"
#include "zel_format.h"
#include "zel_presence.h"

namespace zel::presence {

namespace {

using view = array_const_ref<char>;
using owned = auto_ptr<xml::tree>;

const char* const namespace_table[][2] = {
    {"pidf", "urn:ietf:params:xml:ns:pidf"},      {"dm", "urn:ietf:params:xml:ns:pidf:data-model"},
    {"rpid", "urn:ietf:params:xml:ns:pidf:rpid"}, {"cipid", "urn:ietf:params:xml:ns:pidf:cipid"},
    {"caps", "urn:ietf:params:xml:ns:pidf:caps"}, {"op", "urn:oma:xml:prs:pidf:oma-pres"},
};

const array_map<string, string>& prefixes_by_uri() {
    static const array_map<string, string> map = [] {
        array_map<string, string> m;
        for (const auto& row : namespace_table) m.set(string(row[1]), string(row[0]));
        return m;
    }();
    return map;
}

bool is_table_prefix(view prefix) {
    for (const auto& row : namespace_table)
        if (prefix == view(row[0])) return true;
    return prefix == view("xml") || prefix == view("xmlns");
}

// The table's prefixes, plus one for every other namespace the tree declares: the sender's
// own prefix when it is free, else "ns" and a number. Elements of namespaces the program does
// not know thus keep a declared prefix and are written back as well-formed XML.
array_map<string, string> prefixes_for(const xml::tree& root) {
    array_map<string, string> map = prefixes_by_uri();
    array_set<string> used;
    for (const auto& row : namespace_table) used.insert(string(row[0]));
    int32_t counter = 0;
    array<const xml::tree*> pending;
    pending.push_back(&root);
    while (!pending.empty()) {
        const xml::tree* element = pending.back();
        pending.pop_back();
        for (const stable_array_pair& attribute : element->attributes) {
            const view attribute_name = attribute.name.view();
            view prefix;
            if (attribute_name == view("xmlns")) {
                prefix = view();
            } else if (attribute_name.size() > 6 && std::memcmp(attribute_name.data(), "xmlns:", 6) == 0) {
                prefix = view(attribute_name.data() + 6, attribute_name.size() - 6);
            } else {
                continue;
            }
            const string uri(attribute.value.view());
            if (uri.empty() || map.find(uri) != nullptr) continue;
            string chosen(prefix);
            if (chosen.empty() || is_table_prefix(chosen.view()) || used.contains(chosen)) {
                do {
                    chosen = string::formatted("ns%{}", ++counter);
                } while (used.contains(chosen));
            }
            used.insert(chosen);
            map.set(uri, std::move(chosen));
        }
        for (const auto& child : element->nodes) pending.push_back(child.get());
    }
    return map;
}

stable_array<char> name(view text) { return stable_array<char>::intern(text); }
stable_array<char> data(const string& text) { return stable_array<char>::intern(text.view()); }

// ---- reading ---------------------------------------------------------------------------------

// Takes the named attributes out of the map into the outputs (the first of each name); the
// others stay in their order.
void take_attributes(string_map& attributes, std::initializer_list<std::pair<view, string*>> wanted) {
    bool any = false;
    for (const auto& w : wanted)
        if (attributes.find(w.first) != nullptr) any = true;
    if (!any) return;
    string_map rest;
    for (const stable_array_pair& pair : attributes) {
        bool taken = false;
        for (const auto& w : wanted) {
            if (pair.name == w.first) {
                *w.second = string(pair.value.view());
                taken = true;
            }
        }
        if (!taken) rest.append_new(pair.name.view()).value = pair.value;
    }
    attributes = std::move(rest);
}

// Takes the first child of the name out of the children; null when there is none.
owned take_first(xml::nodes& children, view child_name) {
    const int32_t i = children.find_next(child_name);
    return i < 0 ? owned() : children.remove_at(i);
}

// Reads every child of the name into a new list in one stable pass and exchanges it with the
// target. The entries are read from the last to the first, so the first failure met is that of the
// last failing child: it and the matching children behind it are gone, the earlier ones stay.
template <typename Entry, typename Make, typename Read>
bool read_every(array<Entry>& target, xml::nodes& children, view child_name, Make make, Read read) {
    array<int32_t> positions;
    for (int32_t i = 0; i < children.size(); ++i)
        if (view::equals(children[i]->name.view(), child_name)) positions.push_back(i);
    if (positions.empty()) {
        target.clear();
        return true;
    }
    array<Entry> fresh;
    fresh.resize(positions.size());
    int32_t failed_at = -1;
    for (int32_t k = positions.size() - 1; k >= 0; --k) {
        fresh[k] = make();
        if (!read(fresh[k], std::move(children[positions[k]]))) {
            failed_at = k;
            break;
        }
    }
    // Compact the children: drop the taken ones (all, or from the failing one on).
    const int32_t first_taken = failed_at < 0 ? 0 : failed_at;
    int32_t out = 0;
    int32_t next = first_taken;
    for (int32_t i = 0; i < children.size(); ++i) {
        if (next < positions.size() && positions[next] == i) {
            ++next;
            continue;
        }
        if (out != i) children[out] = std::move(children[i]);
        ++out;
    }
    children.pop_back_n(children.size() - out);
    if (failed_at >= 0) return false;
    std::swap(target, fresh);
    return true;
}

bool read_note(note& target, owned element) {
    take_attributes(element->attributes, {{view("xml:lang"), &target.lang}});
    target.text = string(element->data.view());
    return true;
}

template <typename T>
auto_ptr<T> make_new() {
    return auto_ptr<T>(new T());
}

bool read_notes(list<note>& target, xml::nodes& children, view child_name) {
    return read_every(target, children, child_name, make_new<note>,
                      [](auto_ptr<note>& n, owned e) { return read_note(*n, std::move(e)); });
}

bool read_icon(status_icon& target, owned element) {
    take_attributes(element->attributes,
                    {{view("id"), &target.id}, {view("from"), &target.from}, {view("until"), &target.until}});
    target.uri = string(element->data.view());
    target.other_attributes = std::move(element->attributes);
    return true;
}

bool read_icons(list<status_icon>& target, xml::nodes& children) {
    return read_every(target, children, view("rpid:status-icon"), make_new<status_icon>,
                      [](auto_ptr<status_icon>& n, owned e) { return read_icon(*n, std::move(e)); });
}

// The text of the first child of the name, taken out; empty when there is none.
string take_text(xml::nodes& children, view child_name) {
    owned child = take_first(children, child_name);
    return child ? string(child->data.view()) : string();
}

bool read_mood(mood& target, owned element, view element_name) {
    if (!(element->name == element_name)) return false;
    take_attributes(element->attributes,
                    {{view("id"), &target.id}, {view("from"), &target.from}, {view("until"), &target.until}});
    if (!read_notes(target.notes, element->nodes, view("rpid:note"))) return false;
    target.other_attributes = std::move(element->attributes);
    target.values = std::move(element->nodes);
    return true;
}

bool read_person(person& target, owned element) {
    person p;
    take_attributes(element->attributes, {{view("id"), &p.id}});
    xml::nodes& children = element->nodes;
    bool ok = read_notes(p.display_names, children, view("cipid:display-name")) &&
              read_activities(p.activities, children, view("rpid:activities")) &&
              read_every(p.moods, children, view("rpid:mood"), make_new<mood>,
                         [](auto_ptr<mood>& m, owned e) { return read_mood(*m, std::move(e), view("rpid:mood")); }) &&
              read_icons(p.status_icons, children);
    if (!ok) return false;
    p.timestamp = take_text(children, view("dm:timestamp"));
    if (!read_notes(p.notes, children, view("dm:note"))) return false;
    p.other_attributes = std::move(element->attributes);
    p.other_children = std::move(children);
    target.swap(p);
    return true;
}

}  // namespace

// ---- element readers ---------------------------------------------------------------------------

bool read_device_id(string& target, owned element) {
    if (!(element->name == view("dm:deviceID"))) return false;
    target = string(element->data.view());
    return true;
}

bool tuple::read(owned element) {
    if (!(element->name == view("pidf:tuple"))) return false;
    tuple t;
    const bool has_id = element->attributes.find(view("id")) != nullptr;
    take_attributes(element->attributes, {{view("id"), &t.id}});
    xml::nodes& children = element->nodes;
    owned status_element = take_first(children, view("pidf:status"));
    if (!has_id || !status_element) {
        tuple empty;
        swap(empty);
        return true;
    }
    t.status.basic = take_text(status_element->nodes, view("pidf:basic"));
    t.status.other_attributes = std::move(status_element->attributes);
    t.status.other_children = std::move(status_element->nodes);
    if (!read_device_ids(t.device_ids, children, view("dm:deviceID"))) return false;
    if (owned servcaps = take_first(children, view("caps:servcaps"))) {
        t.servcaps_attributes = std::move(servcaps->attributes);
        t.servcaps_children = std::move(servcaps->nodes);
    }
    if (!read_icons(t.status_icons, children)) return false;
    if (owned c = take_first(children, view("pidf:contact"))) {
        take_attributes(c->attributes, {{view("priority"), &t.contact.priority}});
        t.contact.uri = string(c->data.view());
    }
    if (!read_notes(t.notes, children, view("pidf:note"))) return false;
    t.timestamp = take_text(children, view("pidf:timestamp"));
    t.other_attributes = std::move(element->attributes);
    t.other_children = std::move(children);
    swap(t);
    return true;
}

bool activities::read(owned element) { return read_mood(*this, std::move(element), view("rpid:activities")); }

bool device::read(owned element) {
    if (!(element->name == view("dm:device"))) return false;
    device d;
    const bool has_id = element->attributes.find(view("id")) != nullptr;
    if (!has_id) return false;
    take_attributes(element->attributes, {{view("id"), &d.id}});
    xml::nodes& children = element->nodes;
    owned device_id = take_first(children, view("dm:deviceID"));
    if (!device_id) return false;
    d.device_id = string(device_id->data.view());
    if (!read_notes(d.notes, children, view("dm:note"))) return false;
    d.timestamp = take_text(children, view("dm:timestamp"));
    d.other_attributes = std::move(element->attributes);
    d.other_children = std::move(children);
    std::swap(*this, d);
    return true;
}

// ---- list readers ------------------------------------------------------------------------------

bool read_tuples(list<tuple>& target, xml::nodes& children, view child_name) {
    return read_every(target, children, child_name, tuple::create,
                      [](auto_ptr<tuple>& t, owned e) { return t->read(std::move(e)); });
}

bool read_device_ids(array<string>& target, xml::nodes& children, view child_name) {
    return read_every(
        target, children, child_name, [] { return string(); },
        [](string& s, owned e) { return read_device_id(s, std::move(e)); });
}

bool read_activities(list<activities>& target, xml::nodes& children, view child_name) {
    return read_every(target, children, child_name, activities::create,
                      [](auto_ptr<activities>& a, owned e) { return a->read(std::move(e)); });
}

bool read_devices(list<device>& target, xml::nodes& children, view child_name) {
    return read_every(target, children, child_name, make_new<device>,
                      [](auto_ptr<device>& d, owned e) { return d->read(std::move(e)); });
}

// ---- document reader ---------------------------------------------------------------------------

bool document::read(owned root) {
    if (!root) return false;
    root->apply_namespaces(prefixes_for(*root));
    if (!(root->name == view("pidf:presence"))) return false;
    document fresh;
    if (root->attributes.find(view("entity")) == nullptr) return false;
    take_attributes(root->attributes, {{view("entity"), &fresh.entity}});
    xml::nodes& children = root->nodes;
    read_tuples(fresh.tuples, children, view("pidf:tuple"));
    read_notes(fresh.notes, children, view("pidf:note"));
    // Persons: a person without "id" fails the whole read.
    const bool persons_ok =
        read_every(fresh.persons, children, view("dm:person"), person::create, [](auto_ptr<person>& p, owned e) {
            if (e->attributes.find(view("id")) == nullptr) return false;
            return read_person(*p, std::move(e));
        });
    if (!persons_ok) return false;
    list<device> devices;
    if (read_devices(devices, children, view("dm:device")) && !devices.empty()) {
        std::stable_sort(devices.begin(), devices.end(), [](const auto_ptr<device>& a, const auto_ptr<device>& b) {
            return view::compare(a->device_id.view(), b->device_id.view()) > 0;
        });
        for (auto& d : devices) {
            if (fresh.device_groups.empty() || !(fresh.device_groups.back().front()->device_id == d->device_id))
                fresh.device_groups.emplace_back();
            fresh.device_groups.back().push_back(std::move(d));
        }
    }
    fresh.other_attributes = std::move(root->attributes);
    fresh.other_children = std::move(children);
    swap(fresh);
    return true;
}

// ---- writer ------------------------------------------------------------------------------------

namespace {

void set_attribute(string_map& attributes, view attribute_name, const string& value) {
    attributes.find_or_insert(attribute_name).value = data(value);
}

void set_if_present(string_map& attributes, view attribute_name, const string& value) {
    if (!value.empty()) set_attribute(attributes, attribute_name, value);
}

xml::tree& add_element(xml::nodes& parent, view element_name, const string_map& kept) {
    xml::tree& element = parent.add(name(element_name));
    element.attributes = kept;
    return element;
}

void add_copies(xml::nodes& parent, const xml::nodes& kept) {
    for (const auto& child : kept) parent.add_copy(*child);
}

void write_notes(xml::nodes& parent, const list<note>& notes, view element_name) {
    for (const auto& n : notes) {
        xml::tree& element = parent.add_with_data(name(element_name), data(n->text));
        set_if_present(element.attributes, view("xml:lang"), n->lang);
    }
}

void write_text(xml::nodes& parent, view element_name, const string& text) {
    if (!text.empty()) parent.add_with_data(name(element_name), data(text));
}

void write_icons(xml::nodes& parent, const list<status_icon>& icons) {
    for (const auto& icon : icons) {
        if (icon->uri.empty()) continue;
        xml::tree& element = add_element(parent, view("rpid:status-icon"), icon->other_attributes);
        set_if_present(element.attributes, view("id"), icon->id);
        set_if_present(element.attributes, view("from"), icon->from);
        set_if_present(element.attributes, view("until"), icon->until);
        element.data = data(icon->uri);
    }
}

void write_mood(xml::nodes& parent, const mood& record, view element_name, view unknown_name,
                const write_options& options) {
    xml::tree& element = add_element(parent, element_name, record.other_attributes);
    set_if_present(element.attributes, view("id"), record.id);
    set_if_present(element.attributes, view("from"), record.from);
    set_if_present(element.attributes, view("until"), record.until);
    if (options.provide_note) write_notes(element.nodes, record.notes, view("rpid:note"));
    if (options.sub_handling == sub_handling::allow) {
        add_copies(element.nodes, record.values);
    } else {
        element.nodes.add(name(unknown_name));
    }
}

void write_tuple(xml::nodes& parent, const tuple& t, const write_options& options) {
    xml::tree& element = add_element(parent, view("pidf:tuple"), t.other_attributes);
    set_attribute(element.attributes, view("id"), t.id);
    xml::tree& status = add_element(element.nodes, view("pidf:status"), t.status.other_attributes);
    if (!t.status.basic.empty()) {
        const view basic = options.sub_handling == sub_handling::allow ? t.status.basic.view() : view("closed");
        status.nodes.add_with_data(name(view("pidf:basic")), name(basic));
    }
    add_copies(status.nodes, t.status.other_children);
    if (options.provide_device_id)
        for (const string& id : t.device_ids) element.nodes.add_with_data(name(view("dm:deviceID")), data(id));
    if (!t.servcaps_attributes.empty() || !t.servcaps_children.empty()) {
        xml::tree& servcaps = add_element(element.nodes, view("caps:servcaps"), t.servcaps_attributes);
        add_copies(servcaps.nodes, t.servcaps_children);
    }
    if (options.provide_status_icon) write_icons(element.nodes, t.status_icons);
    add_copies(element.nodes, t.other_children);
    if (!t.contact.uri.empty()) {
        xml::tree& c = element.nodes.add_with_data(name(view("pidf:contact")), data(t.contact.uri));
        set_if_present(c.attributes, view("priority"), t.contact.priority);
    }
    if (options.provide_note) write_notes(element.nodes, t.notes, view("pidf:note"));
    write_text(element.nodes, view("pidf:timestamp"), t.timestamp);
}

void write_person(xml::nodes& parent, const person& p, const write_options& options) {
    xml::tree& element = add_element(parent, view("dm:person"), p.other_attributes);
    set_attribute(element.attributes, view("id"), p.id);
    xml::tree& willingness = element.nodes.add(name(view("op:overriding-willingness")));
    willingness.nodes.add_with_data(name(view("op:basic")), name(view("open")));
    write_notes(element.nodes, p.display_names, view("cipid:display-name"));
    if (options.provide_activities)
        for (const auto& a : p.activities)
            write_mood(element.nodes, *a, view("rpid:activities"), activity_name(activity_unknown), options);
    if (options.provide_mood)
        for (const auto& m : p.moods)
            write_mood(element.nodes, *m, view("rpid:mood"), mood_name(mood_unknown), options);
    if (options.provide_status_icon) write_icons(element.nodes, p.status_icons);
    add_copies(element.nodes, p.other_children);
    if (options.provide_note) write_notes(element.nodes, p.notes, view("dm:note"));
    write_text(element.nodes, view("dm:timestamp"), p.timestamp);
}

void write_device(xml::nodes& parent, const device& d, const write_options& options) {
    xml::tree& element = add_element(parent, view("dm:device"), d.other_attributes);
    set_attribute(element.attributes, view("id"), d.id);
    add_copies(element.nodes, d.other_children);
    element.nodes.add_with_data(name(view("dm:deviceID")), data(d.device_id));
    if (options.provide_note) write_notes(element.nodes, d.notes, view("dm:note"));
    write_text(element.nodes, view("dm:timestamp"), d.timestamp);
}

}  // namespace

owned document::write(view entity_text, const write_options& options) const {
    owned root = xml::make_tree(name(view("pidf:presence")));
    root->attributes = other_attributes;
    for (const auto& row : namespace_table) {
        string declaration("xmlns:");
        declaration.append(view(row[0]));
        root->attributes.find_or_insert(declaration.view()).value = name(view(row[1]));
    }
    root->attributes.find_or_insert(view("entity")).value = name(entity_text);
    if (options.sub_handling != sub_handling::allow && options.sub_handling != sub_handling::polite_block) return root;
    xml::nodes& children = root->nodes;
    for (const auto& t : tuples) write_tuple(children, *t, options);
    if (options.provide_note) write_notes(children, notes, view("pidf:note"));
    for (const auto& p : persons) write_person(children, *p, options);
    for (const auto& group : device_groups)
        for (const auto& d : group) write_device(children, *d, options);
    add_copies(children, other_children);
    return root;
}

}  // namespace zel::presence
