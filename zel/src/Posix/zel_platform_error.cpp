// The error domain over errno with strerror_r texts.
#include "zel_platform_error.h"

#include <string.h>

#include <cctype>
#include <cstring>

#include "zel_format.h"
#include "zel_incident.h"

namespace zel::win {
namespace error {

array_const_ref<char> _domain::name() const noexcept { return "POSIX"; }

void _domain::message(string& out, int32_t code) const {
    format::format(out, "0x%{08X}; ", static_cast<uint32_t>(code));
    // Only codes the system names have a text of their own; glibc would invent "Unknown error N".
    if (code <= 0 || strerrorname_np(code) == nullptr) {
        out.append("Cannot obtain error message.");
        return;
    }
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);
    array_const_ref<char> view(text, static_cast<int32_t>(std::strlen(text)));
    while (view.size() > 0 && std::isspace(static_cast<unsigned char>(view[view.size() - 1])))
        view = array_const_ref<char>(view.data(), view.size() - 1);
    out.append(view);
}

const error_domain& domain() noexcept {
    static const _domain instance;
    return instance;
}

error_value make(int32_t code) noexcept { return error_value{code, &domain()}; }

void describe(int32_t code, string& out) { domain().describe(out, code); }

}  // namespace error

platform_exception::platform_exception(error_value error, const location& where, array_const_ref<char> expression)
    : error_(error), note_(new general_exception::shared_message{1, string(expression)}) {
    init_location(where);
}

platform_exception::platform_exception(const platform_exception& other) noexcept
    : exception(other), error_(other.error_), note_(other.note_) {
    ++note_->count;
}

platform_exception& platform_exception::operator=(const platform_exception& other) noexcept {
    if (this != &other) {
        exception::operator=(other);
        ++other.note_->count;
        release_note();
        note_ = other.note_;
        error_ = other.error_;
    }
    return *this;
}

platform_exception::~platform_exception() { release_note(); }

void platform_exception::release_note() noexcept {
    if (--note_->count == 0) delete note_;
}

void platform_exception::append_message(string& out) const {
    error_stack::entry e;
    e.code = error_.code;
    e.domain = error_.domain;
    e.location = where();
    e.note.assign(note_->text);
    e.to_string(out);
}

void log_system_error(int32_t code, const location& where, array_const_ref<char> expression) {
    if (auto s = incident::debug(where)) {
        s.append_message(expression);
        s.set_detail_win32_error("System Error", code);
    }
}

void throw_last_error(int32_t code, const location& where, array_const_ref<char> expression, bool log) {
    if (log) log_system_error(code, where, expression);
    throw platform_exception(error::make(code), where, expression);
}

}  // namespace zel::win

namespace zel::incident {

custom& custom::set_detail_win32_error(array_const_ref<char> key, int32_t code) {
    scratch_.clear();
    win::error::describe(code, scratch_);
    return set_detail(key, scratch_);
}

}  // namespace zel::incident
