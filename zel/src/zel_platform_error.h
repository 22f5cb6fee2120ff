#pragma once
// Failures of operating-system calls. The platform's error numbers (errno) form one error domain
// whose texts come from the system; a failed call is logged at Debug level with the failing
// expression as written in the source and the detail "System Error", then thrown as a
// zel::win::platform_exception carrying the code, the call's location and the expression.
// The domain is immutable and usable from any thread.
#include <cstdint>

#include "zel_array.h"
#include "zel_error.h"
#include "zel_exception.h"
#include "zel_location.h"

namespace zel::win {

// A code in its error domain.
struct error_value {
    int32_t code = 0;
    const error_domain* domain = nullptr;
};

namespace error {

// "POSIX": the text of a code is "0x%{08X}; " with the code followed by the system's text, or by
// "Cannot obtain error message." for a code the system does not know.
class _domain final : public error_domain {
public:
    array_const_ref<char> name() const noexcept override;
    void message(string& out, int32_t code) const override;
};

const error_domain& domain() noexcept;
error_value make(int32_t code) noexcept;
// Appends the domain's description of the code: "POSIX(2): 0x00000002; No such file or directory".
void describe(int32_t code, string& out);

}  // namespace error

// A failed platform call: {code, POSIX} with the call's location and its expression text. Copies
// share the expression text.
class platform_exception : public exception {
public:
    platform_exception(error_value error, const location& where, array_const_ref<char> expression);
    platform_exception(const platform_exception& other) noexcept;
    platform_exception& operator=(const platform_exception& other) noexcept;
    ~platform_exception() override;

    // The error-stack rendering of {error, location, expression}: the domain's description,
    // "\nIn file:line", "\nNote: " and the expression.
    void append_message(string& out) const override;

    const error_value& error() const noexcept { return error_; }
    array_const_ref<char> note() const noexcept { return note_->text; }

private:
    void release_note() noexcept;

    error_value error_;
    general_exception::shared_message* note_;
};

// Commits a Debug statement at `where` whose message is the expression and whose detail
// "System Error" holds the code's description. Nothing is built when nobody records it.
void log_system_error(int32_t code, const location& where, array_const_ref<char> expression);

// Logs the failure when `log` is set, then throws platform_exception {code, POSIX}. Callers pass the
// error number read right after the failing call.
[[noreturn]] void throw_last_error(int32_t code, const location& where, array_const_ref<char> expression,
                                   bool log = true);

}  // namespace zel::win
