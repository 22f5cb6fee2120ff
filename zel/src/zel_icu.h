#pragma once
// Plural categories of numbers and script transliteration of texts, done by ICU.
//
// ICU is reached through one process-wide table of entry points that the owners consult before every
// call: an entry that is null reads as ICU being unavailable and leaves an owner empty, and an empty
// owner answers with the empty text (plural selection) or the input unchanged (transliteration). An
// owner is used by one thread at a time; the table is read only once the process runs (tests may swap
// entries while no owner is in use).

#include <cstdint>

#include "zel_array.h"

namespace zel::icu {

// The entry points, each a forwarder into the linked ICU. Statuses are ICU error codes (0 = success,
// negative = warning, positive = failure); handles are opaque.
struct functions {
    // utrans_openU of the NUL-terminated UTF-8 id (converted to UTF-16 first) with direction
    // 0 forward or 1 reverse, optional rules in UTF-16.
    void* (*transliterator_open)(const char* id, int32_t direction, const char16_t* rules, int32_t rules_length,
                                 int32_t* status);
    // utrans_transUChars: transliterates text[start, *limit) in place; *text_length and *limit are
    // updated, and a result longer than `capacity` reports its length with a failure status.
    void (*transliterate)(void* handle, char16_t* text, int32_t* text_length, int32_t capacity, int32_t start,
                          int32_t* limit, int32_t* status);
    void (*transliterator_close)(void* handle);
    // uplrules_open of a locale id such as "en" or "pt_BR".
    void* (*plural_rules_open)(const char* locale_id, int32_t* status);
    void (*plural_rules_close)(void* handle);
    // uplrules_select: writes the keyword for the number and returns its length in units.
    int32_t (*plural_rules_select)(void* handle, double number, char16_t* keyword, int32_t capacity, int32_t* status);
};

// The process-wide table.
functions& function_table() noexcept;

// The plural rules of one locale. Not copyable.
class plural_rules {
public:
    // Opens the rules of the locale when the table has the open, close and select entries and logs a
    // Debug statement with the locale id, the handle and ICU's status; without those entries the owner
    // stays empty and nothing is logged. A failed open also leaves it empty.
    explicit plural_rules(const char* locale_id);
    plural_rules(const plural_rules&) = delete;
    plural_rules& operator=(const plural_rules&) = delete;
    ~plural_rules();

    // The category keyword of the number ("zero", "one", "two", "few", "many", "other"); empty when
    // the owner is empty.
    string select(double number);

    bool empty() const noexcept { return handle_ == nullptr; }

private:
    void* handle_ = nullptr;
    string scratch_;  // UTF-16 units
};

// One transform such as "Any-Latin". Not copyable.
class transliterator {
public:
    // Opens the transform (forward or reverse) when the table has the open, transliterate and close
    // entries and logs a Debug statement with the id, the direction, the handle and ICU's status;
    // otherwise the owner stays empty and nothing is logged.
    transliterator(const char* transform_id, bool forward);
    transliterator(const transliterator&) = delete;
    transliterator& operator=(const transliterator&) = delete;
    ~transliterator();

    // Appends the transliteration of the UTF-8 text (invalid sequences read as U+FFFD); the text
    // unchanged when it is empty or the owner is empty.
    void append_transliterated(string& out, array_const_ref<char> text);

    bool empty() const noexcept { return handle_ == nullptr; }

private:
    void* handle_ = nullptr;
    string scratch_;  // UTF-16 units
};

}  // namespace zel::icu
