#include "zel_icu.h"

#include <unicode/upluralrules.h>
#include <unicode/utrans.h>

#include <cstdint>

#include "zel_charset.h"
#include "zel_incident.h"

namespace zel::icu {

namespace {

static_assert(sizeof(UChar) == sizeof(char16_t));

UChar* units(char16_t* p) noexcept { return reinterpret_cast<UChar*>(p); }

void* open_transliterator(const char* id, int32_t direction, const char16_t* rules, int32_t rules_length,
                          int32_t* status) {
    string id16;
    utf16::append_bytes_from_utf8(id16, array_const_ref<char>(id));
    auto s = static_cast<UErrorCode>(*status);
    UTransliterator* t = utrans_openU(reinterpret_cast<const UChar*>(id16.data()), id16.size() / 2,
                                      direction == 0 ? UTRANS_FORWARD : UTRANS_REVERSE,
                                      reinterpret_cast<const UChar*>(rules), rules_length, nullptr, &s);
    *status = s;
    return t;
}

void transliterate(void* handle, char16_t* text, int32_t* text_length, int32_t capacity, int32_t start, int32_t* limit,
                   int32_t* status) {
    auto s = static_cast<UErrorCode>(*status);
    utrans_transUChars(static_cast<UTransliterator*>(handle), units(text), text_length, capacity, start, limit, &s);
    *status = s;
}

void close_transliterator(void* handle) { utrans_close(static_cast<UTransliterator*>(handle)); }

void* open_plural_rules(const char* locale_id, int32_t* status) {
    auto s = static_cast<UErrorCode>(*status);
    UPluralRules* r = uplrules_open(locale_id, &s);
    *status = s;
    return r;
}

void close_plural_rules(void* handle) { uplrules_close(static_cast<UPluralRules*>(handle)); }

int32_t select_plural(void* handle, double number, char16_t* keyword, int32_t capacity, int32_t* status) {
    auto s = static_cast<UErrorCode>(*status);
    const int32_t n = uplrules_select(static_cast<const UPluralRules*>(handle), number, units(keyword), capacity, &s);
    *status = s;
    return n;
}

functions table = {open_transliterator, transliterate,      close_transliterator,
                   open_plural_rules,   close_plural_rules, select_plural};

char16_t* units_of(string& s) noexcept { return reinterpret_cast<char16_t*>(s.data()); }

// The first `count` units of the UTF-16 buffer appended as UTF-8.
void append_units(string& out, const string& buffer, int32_t count) {
    utf8::append_from_utf16(
        out, array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(buffer.data()), 2 * count));
}

// The buffer filled with the UTF-16 form of the text; returns its number of units.
int32_t fill_units(string& buffer, array_const_ref<char> text) {
    buffer.clear();
    utf16::append_bytes_from_utf8(buffer, text);
    return buffer.size() / 2;
}

uint64_t pointer_value(const void* p) noexcept { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

functions& function_table() noexcept { return table; }

plural_rules::plural_rules(const char* locale_id) {
    const functions& f = function_table();
    if (f.plural_rules_open == nullptr || f.plural_rules_close == nullptr || f.plural_rules_select == nullptr) return;
    int32_t status = 0;
    handle_ = f.plural_rules_open(locale_id, &status);
    if (auto s = incident::debug(location::current())) {
        s.append_message_formatted("%{}", "zel::icu::plural_rules::plural_rules");
        s.set_detail("LocaleId", array_const_ref<char>(locale_id));
        s.set_detail_formatted("PluralRules", "@0x%{016X}", pointer_value(handle_));
        s.set_detail_int("Status", "%{}", status);
    }
}

plural_rules::~plural_rules() {
    if (handle_ != nullptr) {
        if (function_table().plural_rules_close != nullptr) function_table().plural_rules_close(handle_);
        handle_ = nullptr;
    }
}

string plural_rules::select(double number) {
    string keyword;
    const functions& f = function_table();
    if (handle_ == nullptr || f.plural_rules_select == nullptr) return keyword;
    constexpr int32_t capacity = 20;
    scratch_.resize(2 * capacity);
    int32_t status = 0;
    int32_t n = f.plural_rules_select(handle_, number, units_of(scratch_), capacity, &status);
    if (n < 0) n = 0;
    if (n > capacity) n = capacity;
    append_units(keyword, scratch_, n);
    return keyword;
}

transliterator::transliterator(const char* transform_id, bool forward) {
    const functions& f = function_table();
    if (f.transliterator_open == nullptr || f.transliterate == nullptr || f.transliterator_close == nullptr) return;
    int32_t status = 0;
    handle_ = f.transliterator_open(transform_id, forward ? 0 : 1, nullptr, 0, &status);
    if (auto s = incident::debug(location::current())) {
        s.append_message_formatted("%{}", "zel::icu::transliterator::transliterator");
        s.set_detail("Transform Id", array_const_ref<char>(transform_id));
        s.set_detail("Direction", forward ? "Forward" : "Reverse");
        s.set_detail_formatted("Transliterator", "@0x%{016X}", pointer_value(handle_));
        s.set_detail_int("Status", "%{}", status);
    }
}

transliterator::~transliterator() {
    if (handle_ != nullptr) {
        if (function_table().transliterator_close != nullptr) function_table().transliterator_close(handle_);
        handle_ = nullptr;
    }
}

void transliterator::append_transliterated(string& out, array_const_ref<char> text) {
    const functions& f = function_table();
    if (handle_ == nullptr || f.transliterate == nullptr || text.empty()) {
        out.append(text);
        return;
    }
    const int32_t n = fill_units(scratch_, text);
    scratch_.resize(3 * n + n % 2);
    int32_t capacity = scratch_.size() / 2;
    int32_t length = n;
    int32_t limit = n;
    int32_t status = 0;
    f.transliterate(handle_, units_of(scratch_), &length, capacity, 0, &limit, &status);
    if (length > capacity) {
        const int32_t needed = length;
        fill_units(scratch_, text);
        scratch_.resize(2 * needed + 2);
        capacity = needed + 1;
        length = n;
        limit = n;
        status = 0;
        f.transliterate(handle_, units_of(scratch_), &length, capacity, 0, &limit, &status);
    }
    // A result still longer than the buffer is cut to what the buffer holds.
    if (length > capacity) length = capacity;
    if (length < 0) length = 0;
    append_units(out, scratch_, length);
}

}  // namespace zel::icu
