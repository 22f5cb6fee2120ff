#pragma once
// Error values and error stacks. An error value is a code in an error domain, a named
// process-wide family of codes that turns a code into text. Asynchronous operations report
// failures as a `zel::error_stack`: entries {code, domain, location, note}, the outermost
// context first. A caught exception becomes a stack with zel::exception::to_error_stack.

#include <cstdint>

#include "zel_array.h"
#include "zel_exception.h"
#include "zel_location.h"

namespace zel {

// A named family of error codes. Domains are immutable process-wide objects that live as
// long as the program; any thread may use them.
class error_domain {
public:
    virtual ~error_domain() = default;
    // The domain's name, such as "GENERIC".
    virtual array_const_ref<char> name() const noexcept = 0;
    // Appends the text of code to out ("!!!" for a code the domain does not know).
    virtual void message(string& out, int32_t code) const = 0;

    // Appends "NAME(CODE): TEXT", the code in signed decimal.
    void describe(string& out, int32_t code) const;
};

// The domain "GENERIC": 0 "No Error", 1 "Out of Memory", 2 "Precondition Violation",
// 3 "Subcomponent Failure", 4 "Syntax Error", 5 "Protocol Error".
namespace generic_error {
enum code : int32_t {
    no_error = 0,
    out_of_memory = 1,
    precondition_violation = 2,
    subcomponent_failure = 3,
    syntax_error = 4,
    protocol_error = 5,
};
const error_domain& domain() noexcept;
}  // namespace generic_error

// An ordered list of error entries. A plain value: copies copy every note; notes are wiped
// when the stack releases them. No locking: a stack belongs to its holder.
class error_stack {
public:
    struct entry {
        int32_t code = 0;
        const error_domain* domain = nullptr;  // never owned
        zel::location location;
        string note;  // may be empty

        // Appends "NAME(CODE): TEXT", "\nIn FILE:LINE" and, when there is a note, "\nNote: NOTE".
        void to_string(string& out) const;
    };

    error_stack() noexcept = default;

    // Appends an entry (its note moved in); the entry may be one of this stack's own.
    void push(entry&& e) { entries_.push_back(std::move(e)); }
    void push(int32_t code, const error_domain& domain, const zel::location& where, array_const_ref<char> note = {});
    // Inserts at index, moving the later entries one place back.
    void insert(int32_t index, entry&& e) { entries_.insert(index, std::move(e)); }
    // Appends copies of other's entries (notes copied); other may be this stack.
    void append_copies(const error_stack& other);

    int32_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const entry& operator[](int32_t i) const noexcept { return entries_[i]; }
    const entry* begin() const noexcept { return entries_.begin(); }
    const entry* end() const noexcept { return entries_.end(); }
    void clear() noexcept { entries_.clear(); }

    // Appends one entry's text (entry::to_string).
    static void entry_to_string(string& out, const entry& e) { e.to_string(out); }
    // Appends the entries in stack order, separated by "\n" (none after the last).
    void to_string(string& out) const;
    // The same from the last entry to the first.
    void to_string_reversed(string& out) const;

private:
    array<entry, 0> entries_;
};

// "%{}" renders a stack as its text (error_stack::to_string); the format spec is not used.
string& append_formatted(string& out, const error_stack& stack, array_const_ref<char> spec);

// A failure record handed to listeners as one text: first ":" code, then "\n" second and
// "\n" third, each only when not empty.
struct error_record {
    string first;
    int32_t reserved = 0;
    int32_t code = 0;
    string second;
    string third;

    void to_string(string& out) const;
};

}  // namespace zel
