#include "zel_exception.h"

namespace zel {

// ---- exception ---------------------------------------------------------------------

exception::exception(const exception& other) noexcept
    : std::exception(other), location_(other.location_), context_(other.context_), backtrace_(other.backtrace_) {
    if (context_ != nullptr) ++context_->count;
}

exception& exception::operator=(const exception& other) noexcept {
    if (this == &other) return *this;
    if (other.context_ != nullptr) ++other.context_->count;
    set_context(other.context_);
    location_ = other.location_;
    backtrace_ = other.backtrace_;
    what_.clear();
    return *this;
}

exception::~exception() { release_context(context_); }

void exception::set_context(context_chain* chain) noexcept {
    context_chain* old = std::exchange(context_, chain);
    release_context(old);
}

void exception::release_context(context_chain* chain) noexcept {
    if (chain == nullptr || --chain->count != 0) return;
    context_note* note = chain->first.next;
    delete chain;
    while (note != nullptr) {
        context_note* next = note->next;
        delete note;
        note = next;
    }
}

const char* exception::what() const noexcept {
    try {
        if (what_.empty()) append_message(what_);
        return what_.c_str();
    } catch (...) {
        return "zel::exception";
    }
}

// ---- general_exception -------------------------------------------------------------

general_exception::general_exception(array_const_ref<char> message)
    : message_(new shared_message{1, string(message)}) {}

general_exception::general_exception(const general_exception& other) noexcept
    : exception(other), message_(other.message_) {
    ++message_->count;
}

general_exception& general_exception::operator=(const general_exception& other) noexcept {
    if (this == &other) return *this;
    exception::operator=(other);
    ++other.message_->count;
    release_message();
    message_ = other.message_;
    return *this;
}

general_exception::~general_exception() { release_message(); }

void general_exception::release_message() noexcept {
    if (--message_->count == 0) delete message_;
}

void general_exception::append_message(string& out) const { out.append(message_->text); }

const char* general_exception::what() const noexcept { return message_->text.c_str(); }

// ---- fixed-text exceptions ---------------------------------------------------------

void optional_is_null_exception::append_message(string& out) const { out.append("Optional value is null"); }
const char* optional_is_null_exception::what() const noexcept { return "Optional value is null"; }

void out_of_memory_exception::append_message(string& out) const { out.append("Out of memory"); }
const char* out_of_memory_exception::what() const noexcept { return "Out of memory"; }

// ---- throwing ----------------------------------------------------------------------

void throw_general_exception(array_const_ref<char> message, const location& where) {
    throw_exception(general_exception(message), where);
}

void throw_optional_is_null_exception(const location& where) { throw_exception(optional_is_null_exception(), where); }

void throw_out_of_memory_exception(const location& where) { throw_exception(out_of_memory_exception(), where); }

void throw_capacity_too_large(const location& where) {
    throw_exception(general_exception("Requested capacity too large"), where);
}

}  // namespace zel
