#pragma once
// Presence documents (PIDF with the data model, rich presence, contact information, service
// capabilities and overriding willingness) as plain values, their XML form and the rich-presence
// activity and mood vocabularies.
//
// Guarantees:
// - every record keeps the attributes and child elements of its element that it does not
//   interpret, so unknown extensions survive a read followed by a write;
// - lists keep document order; an empty text means absent; times are kept as the text read;
// - records own everything they hold; copying is not offered, exchanging is (swap);
// - reading never throws on bad input: it answers false and leaves the target unchanged.
// Records have no lock: one thread at a time.

#include <cstdint>

#include "zel_array.h"
#include "zel_array_set.h"
#include "zel_auto_ptr.h"
#include "zel_stable_array.h"
#include "zel_time_common.h"
#include "zel_xml_tree.h"

namespace zel::presence {

template <typename T>
using list = array<auto_ptr<T>>;

// A note, or a display name: the "xml:lang" attribute (empty when absent) and the text.
struct note {
    string lang;
    string text;
};

struct status_icon {
    string id;
    string from;
    string until;
    string uri;
    string_map other_attributes;
};

struct status {
    string basic;
    string_map other_attributes;
    xml::nodes other_children;
};

struct contact {
    string priority;
    string uri;
};

struct tuple {
    string id;
    presence::status status;
    array<string> device_ids;
    string_map servcaps_attributes;
    xml::nodes servcaps_children;
    list<status_icon> status_icons;
    presence::contact contact;
    list<note> notes;
    string timestamp;
    string_map other_attributes;
    xml::nodes other_children;

    static auto_ptr<tuple> create();
    void swap(tuple& other) noexcept;
    // Reads a "pidf:tuple" element, which is consumed. False only for an element of another name;
    // a tuple without "id" or "pidf:status" reads as an empty tuple.
    bool read(auto_ptr<xml::tree> element);
};

// An activities or a mood element. `values` holds the value elements (and any other child);
// the notes are taken out of them.
struct activities {
    string id;
    string from;
    string until;
    list<note> notes;
    string_map other_attributes;
    xml::nodes values;

    static auto_ptr<activities> create();
    // Reads an "rpid:activities" element (consumed); false for another name.
    bool read(auto_ptr<xml::tree> element);

    // Whether the from/until window (both bounds inclusive, RFC 3339 texts with a zone; an empty or
    // unreadable bound is open) contains the time.
    bool in_force(time::unix_timestamp64 t) const;
    // Adds the activity values found in `values` and the texts of "rpid:other" elements.
    void collect_values(array_set<int32_t>& values_found, array_set<string>& texts) const;
    // Index in `values` of the last element named for the activity value; the size when none.
    int32_t index_of_value(int32_t value) const noexcept;
    // Appends an empty element named for the value unless one is there already.
    void add_value(int32_t value);
};

using mood = activities;

struct person {
    string id;
    list<note> display_names;
    list<presence::activities> activities;
    list<mood> moods;
    list<status_icon> status_icons;
    list<note> notes;
    string timestamp;
    string_map other_attributes;
    xml::nodes other_children;

    static auto_ptr<person> create();
    void swap(person& other) noexcept;
};

struct device {
    string id;
    string device_id;
    list<note> notes;
    string timestamp;
    string_map other_attributes;
    xml::nodes other_children;

    // Reads a "dm:device" element (consumed); false for another name or without "id" or "dm:deviceID".
    bool read(auto_ptr<xml::tree> element);
};

// RFC 5025 sub-handling values.
namespace sub_handling {
inline constexpr uint32_t block = 0;
inline constexpr uint32_t confirm = 10;
inline constexpr uint32_t polite_block = 20;
inline constexpr uint32_t allow = 30;
}  // namespace sub_handling

// What the writer may reveal.
struct write_options {
    uint32_t sub_handling = presence::sub_handling::block;
    bool provide_activities = false;
    bool provide_device_id = false;
    bool provide_mood = false;
    bool provide_status_icon = false;
    bool provide_note = false;
};

struct document {
    string entity;
    list<tuple> tuples;
    list<person> persons;
    // Devices grouped by byte-equal device id, groups by descending id.
    array<list<device>> device_groups;
    list<note> notes;
    string_map other_attributes;
    xml::nodes other_children;

    void swap(document& other) noexcept;

    // Replaces this document by the one the tree holds; the tree is consumed in every case. False,
    // this document unchanged, without a tree, for a root other than "pidf:presence", without
    // "entity", or for a person without "id".
    bool read(auto_ptr<xml::tree> root);
    // The PIDF tree of the document with the caller's entity, revealing what the options allow.
    auto_ptr<xml::tree> write(array_const_ref<char> entity, const write_options& options) const;
};

// ---- building documents ------------------------------------------------------------------------

// The first record whose id has the same bytes, or null.
tuple* find_by_id(const list<tuple>& tuples, array_const_ref<char> id) noexcept;
person* find_by_id(const list<person>& persons, array_const_ref<char> id) noexcept;
activities* find_by_id(const list<activities>& records, array_const_ref<char> id) noexcept;

namespace person_list {
// Appends a new person with that id (an existing one is not looked for).
person& add(list<person>& persons, array_const_ref<char> id);
}  // namespace person_list

namespace tuple_list {
tuple& find_or_add(list<tuple>& tuples, array_const_ref<char> id);
}

namespace activities_list {
activities& find_or_add(list<activities>& records, array_const_ref<char> id);
}

namespace note_list {
// The first note of that language gets the text; without one a note is appended.
void set(list<note>& notes, array_const_ref<char> text, array_const_ref<char> lang);
// The text of the first note of that language, else empty.
string text_for(const list<note>& notes, array_const_ref<char> lang);
}  // namespace note_list

// Sets the text to the UTC time in the W3C form with milliseconds (always 000), such as
// 2024-05-01T08:30:00.000Z.
void set_timestamp(string& field, time::unix_timestamp64 t);

// ---- list readers: every child of the name, in document order -----------------------------------
// Each reads the children whose name has exactly these bytes into a new list, takes them out of
// `children` (the others keep their order) and exchanges the new list with the target. When an
// entry fails, the target is unchanged and the result false; the failing child and the matching
// children behind it are gone, those before it stay. One pass, whatever the number of children.
bool read_tuples(list<tuple>& target, xml::nodes& children, array_const_ref<char> name);
bool read_device_ids(array<string>& target, xml::nodes& children, array_const_ref<char> name);
bool read_activities(list<activities>& target, xml::nodes& children, array_const_ref<char> name);
bool read_devices(list<device>& target, xml::nodes& children, array_const_ref<char> name);

// Reads a "dm:deviceID" element's text (the element is consumed); false for another name.
bool read_device_id(string& target, auto_ptr<xml::tree> element);

// ---- activity and mood vocabularies -----------------------------------------------------------

// The element name of an activity value; "rpid:unknown" for a value without a row.
array_const_ref<char> activity_name(int32_t value) noexcept;
// The element name of a mood value; "rpid:unknown" for 59 and for values without a row.
array_const_ref<char> mood_name(int32_t value) noexcept;

inline constexpr int32_t activity_unknown = 22;
inline constexpr int32_t mood_unknown = 59;

// In list order, the values and texts of every record in force at the time.
void collect_activities_in_force(const list<activities>& records, time::unix_timestamp64 t,
                                 array_set<int32_t>& values_found, array_set<string>& texts);

}  // namespace zel::presence
