// Presence records, their builders and the activity and mood vocabularies.

#include "zel_presence.h"

#include <utility>

#include "zel_time.h"
#include "zel_time_platform.h"

namespace zel::presence {

namespace {

using view = array_const_ref<char>;

struct named_value {
    int32_t value;
    const char* name;
};

constexpr named_value activity_rows[] = {
    {0, "rpid:appointment"},  {1, "rpid:away"},
    {2, "rpid:breakfast"},    {3, "rpid:busy"},
    {4, "rpid:dinner"},       {5, "rpid:holiday"},
    {6, "rpid:in-transit"},   {7, "rpid:looking-for-work"},
    {8, "rpid:lunch"},        {9, "rpid:meal"},
    {10, "rpid:meeting"},     {11, "rpid:on-the-phone"},
    {12, "rpid:performance"}, {13, "rpid:permanent-absence"},
    {14, "rpid:playing"},     {15, "rpid:presentation"},
    {16, "rpid:shopping"},    {17, "rpid:sleeping"},
    {18, "rpid:spectator"},   {19, "rpid:steering"},
    {20, "rpid:travel"},      {21, "rpid:tv"},
    {22, "rpid:unknown"},     {23, "rpid:vacation"},
    {24, "rpid:working"},     {25, "rpid:worship"},
};

constexpr named_value mood_rows[] = {
    {0, "rpid:afraid"},       {1, "rpid:amazed"},      {2, "rpid:angry"},        {3, "rpid:annoyed"},
    {4, "rpid:anxious"},      {5, "rpid:ashamed"},     {6, "rpid:bored"},        {7, "rpid:brave"},
    {8, "rpid:calm"},         {9, "rpid:cold"},        {10, "rpid:confused"},    {11, "rpid:contented"},
    {12, "rpid:cranky"},      {13, "rpid:curious"},    {14, "rpid:depressed"},   {15, "rpid:disappointed"},
    {16, "rpid:disgusted"},   {17, "rpid:distracted"}, {18, "rpid:embarrassed"}, {19, "rpid:excited"},
    {20, "rpid:flirtatious"}, {21, "rpid:frustrated"}, {22, "rpid:grumpy"},      {23, "rpid:guilty"},
    {24, "rpid:happy"},       {25, "rpid:hot"},        {26, "rpid:humbled"},     {27, "rpid:humiliated"},
    {28, "rpid:hungry"},      {29, "rpid:hurt"},       {30, "rpid:impressed"},   {31, "rpid:in_awe"},
    {32, "rpid:in_love"},     {33, "rpid:indignant"},  {34, "rpid:interested"},  {35, "rpid:invincible"},
    {36, "rpid:jealous"},     {37, "rpid:lonely"},     {38, "rpid:mean"},        {39, "rpid:moody"},
    {40, "rpid:nervous"},     {41, "rpid:neutral"},    {42, "rpid:offended"},    {43, "rpid:other"},
    {44, "rpid:playful"},     {45, "rpid:proud"},      {46, "rpid:relieved"},    {47, "rpid:remorseful"},
    {48, "rpid:restless"},    {49, "rpid:sad"},        {50, "rpid:sarcastic"},   {51, "rpid:serious"},
    {52, "rpid:shocked"},     {53, "rpid:shy"},        {54, "rpid:sick"},        {55, "rpid:sleepy"},
    {56, "rpid:stressed"},    {57, "rpid:surprised"},  {58, "rpid:thirsty"},     {60, "rpid:worried"},
};

template <int32_t N>
view name_of(const named_value (&rows)[N], int32_t value) noexcept {
    for (int32_t i = N - 1; i >= 0; --i)
        if (rows[i].value == value) return view(rows[i].name);
    return view("rpid:unknown");
}

// The bound as Unix seconds; false when the text is not an RFC 3339 date-time with a zone.
bool bound_seconds(const string& text, int64_t& seconds) {
    if (text.empty()) return false;
    time::parts p;
    int32_t offset_minutes = 0;
    if (!time::parse_iso8601(text.view(), p, offset_minutes)) return false;
    p.millisecond = 0;
    seconds = time::parts_to_unix(p) - int64_t{offset_minutes} * 60;
    return true;
}

// Appends a new record with that id and returns it.
template <typename T>
T& append_with_id(list<T>& records, view id) {
    auto_ptr<T> fresh = T::create();
    fresh->id = string(id);
    records.push_back(std::move(fresh));
    return *records.back();
}

template <typename T>
T* find_in(const list<T>& records, view id) noexcept {
    for (const auto& record : records)
        if (view::equals(record->id.view(), id)) return record.get();
    return nullptr;
}

}  // namespace

// ---- records ---------------------------------------------------------------------------------

auto_ptr<tuple> tuple::create() { return auto_ptr<tuple>(new tuple()); }
auto_ptr<person> person::create() { return auto_ptr<person>(new person()); }
auto_ptr<activities> activities::create() { return auto_ptr<activities>(new activities()); }

void tuple::swap(tuple& other) noexcept { std::swap(*this, other); }

void person::swap(person& other) noexcept { std::swap(*this, other); }

void document::swap(document& other) noexcept { std::swap(*this, other); }

tuple* find_by_id(const list<tuple>& tuples, view id) noexcept { return find_in(tuples, id); }
person* find_by_id(const list<person>& persons, view id) noexcept { return find_in(persons, id); }
activities* find_by_id(const list<activities>& records, view id) noexcept { return find_in(records, id); }

person& person_list::add(list<person>& persons, view id) { return append_with_id(persons, id); }

tuple& tuple_list::find_or_add(list<tuple>& tuples, view id) {
    if (tuple* found = find_by_id(tuples, id)) return *found;
    return append_with_id(tuples, id);
}

activities& activities_list::find_or_add(list<activities>& records, view id) {
    if (activities* found = find_by_id(records, id)) return *found;
    return append_with_id(records, id);
}

void note_list::set(list<note>& notes, view text, view lang) {
    for (auto& n : notes) {
        if (view::equals(n->lang.view(), lang)) {
            n->text = string(text);
            return;
        }
    }
    notes.push_back(auto_ptr<note>(new note{string(lang), string(text)}));
}

string note_list::text_for(const list<note>& notes, view lang) {
    for (const auto& n : notes)
        if (view::equals(n->lang.view(), lang)) return n->text;
    return string();
}

void set_timestamp(string& field, time::unix_timestamp64 t) {
    time::parts p = time::unix_to_parts(t.seconds);
    p.millisecond = 0;
    field = time::to_iso8601w3c(p);
}

// ---- vocabularies ------------------------------------------------------------------------------

view activity_name(int32_t value) noexcept { return name_of(activity_rows, value); }

view mood_name(int32_t value) noexcept { return name_of(mood_rows, value); }

bool activities::in_force(time::unix_timestamp64 t) const {
    int64_t bound = 0;
    if (bound_seconds(from, bound) && bound > t.seconds) return false;
    if (bound_seconds(until, bound) && t.seconds > bound) return false;
    return true;
}

void activities::collect_values(array_set<int32_t>& values_found, array_set<string>& texts) const {
    for (int32_t i = values.size() - 1; i >= 0; --i) {
        const xml::tree& value = *values[i];
        if (value.name == view("rpid:other")) {
            texts.insert(string(value.data.view()));
            continue;
        }
        for (int32_t r = static_cast<int32_t>(std::size(activity_rows)) - 1; r >= 0; --r) {
            if (value.name == view(activity_rows[r].name)) {
                values_found.insert(activity_rows[r].value);
                break;
            }
        }
    }
}

int32_t activities::index_of_value(int32_t value) const noexcept {
    const view name = activity_name(value);
    for (int32_t i = values.size() - 1; i >= 0; --i)
        if (values[i]->name == name) return i;
    return values.size();
}

void activities::add_value(int32_t value) {
    if (index_of_value(value) != values.size()) return;
    values.add(stable_array<char>::intern(activity_name(value)));
}

void collect_activities_in_force(const list<activities>& records, time::unix_timestamp64 t,
                                 array_set<int32_t>& values_found, array_set<string>& texts) {
    for (const auto& record : records)
        if (record->in_force(t)) record->collect_values(values_found, texts);
}

}  // namespace zel::presence
