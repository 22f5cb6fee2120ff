#pragma once
// The exception tree of the foundation library. Exceptions are thrown by value and caught
// by reference; each carries the location of the throw, a shared chain of context notes
// that handlers add on the way up, and room for a backtrace. Every zel::exception is
// also a std::exception, so catch-all boundaries see it.
//
// Copies share the context chain and, for general exceptions, the message block; the
// counts are plain integers: an exception and all its copies belong to one thread.

#include <exception>
#include <utility>

#include "zel_array.h"
#include "zel_location.h"

namespace zel {

class error_stack;

class exception : public std::exception {
public:
    // One note added by a handler: where, and what was being done.
    struct context_note {
        zel::location where;
        string text;
        context_note* next = nullptr;  // owned
    };
    // Shared by an exception and all its copies; notes in the order they were added.
    struct context_chain {
        int32_t count = 1;
        context_note first;
    };

    exception(const exception& other) noexcept;
    exception& operator=(const exception& other) noexcept;
    ~exception() override;

    // Appends the exception's message text to out.
    virtual void append_message(string& out) const = 0;

    // The message text (rendered once, kept while the exception lives).
    const char* what() const noexcept override;

    // Stores the throwing site; the throw operations call it just before the throw.
    void init_location(const zel::location& where) noexcept { location_ = where; }
    const zel::location& where() const noexcept { return location_; }

    context_chain* context() const noexcept { return context_; }

    // Appends a note at the end of the context chain that this exception shares with all
    // its copies; called by a handler right before it rethrows. Never throws: a note that
    // cannot be stored is lost and the exception stays as it was.
    void add_context(const zel::location& where, array_const_ref<char> note) noexcept;

    // Full text: the message, " [file:line]", one "\n.. while NOTE [file:line]" per context
    // note (innermost first), then one "\n.. from FRAME" per backtrace frame, a run of equal
    // frames written once with " (N recursions)".
    string describe() const;
    static void append_description(string& out, const exception& e);

    // Appends the context notes (the last added first) and then the failure itself to out,
    // each as GENERIC "Subcomponent Failure" with its location and text.
    static void to_error_stack(const exception& e, error_stack& out);
    const backtrace::storage& backtrace_slots() const noexcept { return backtrace_; }
    backtrace::storage& backtrace_slots() noexcept { return backtrace_; }

protected:
    // Empty location, no context chain, zero backtrace.
    exception() noexcept = default;

    // Installs a chain that this exception already holds one reference to; releases the
    // chain it held before.
    void set_context(context_chain* chain) noexcept;

private:
    static void release_context(context_chain* chain) noexcept;

    zel::location location_;
    context_chain* context_ = nullptr;
    backtrace::storage backtrace_;
    mutable string what_;
};

// An exception with a message text, shared between copies.
class general_exception : public exception {
public:
    struct shared_message {
        int32_t count;
        string text;
    };

    // Empty location, no context, a new message block holding a copy of message.
    explicit general_exception(array_const_ref<char> message);
    general_exception(const general_exception& other) noexcept;
    general_exception& operator=(const general_exception& other) noexcept;
    ~general_exception() override;

    void append_message(string& out) const override;
    const char* what() const noexcept override;

    array_const_ref<char> message() const noexcept { return message_->text; }

private:
    void release_message() noexcept;

    shared_message* message_;
};

class runtime_exception : public general_exception {
public:
    using general_exception::general_exception;
};

class io_exception : public runtime_exception {
public:
    using runtime_exception::runtime_exception;
};

class result_exception : public runtime_exception {
public:
    using runtime_exception::runtime_exception;
};

class not_implemented_exception : public general_exception {
public:
    using general_exception::general_exception;
};

// Reading an empty optional: "Optional value is null".
class optional_is_null_exception : public exception {
public:
    optional_is_null_exception() noexcept = default;
    void append_message(string& out) const override;
    const char* what() const noexcept override;
};

// A failed allocation of the library: "Out of memory".
class out_of_memory_exception : public exception {
public:
    out_of_memory_exception() noexcept = default;
    void append_message(string& out) const override;
    const char* what() const noexcept override;
};

// Throws a copy of e carrying the given location.
template <typename E>
requires std::derived_from<std::remove_cvref_t<E>, exception>
[[noreturn]] void throw_exception(E&& e, const location& where = location::current()) {
    std::remove_cvref_t<E> thrown(std::forward<E>(e));
    thrown.init_location(where);
    throw thrown;
}

[[noreturn]] void throw_general_exception(array_const_ref<char> message, const location& where = location::current());

// Throws when condition (the failure) is true; returns without allocating otherwise.
inline void throw_general_exception_if(bool condition, array_const_ref<char> message,
                                       const location& where = location::current()) {
    if (condition) throw_general_exception(message, where);
}

[[noreturn]] void throw_optional_is_null_exception(const location& where = location::current());
[[noreturn]] void throw_out_of_memory_exception(const location& where = location::current());

}  // namespace zel
