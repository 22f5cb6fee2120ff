#include "zel_location.h"

#include <charconv>
#include <cstring>

#include "zel_array.h"

namespace zel {

array_const_ref<char> location::file_name() const noexcept {
    if (file == nullptr) return {};
    const char* name = file;
    for (const char* p = file; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return array_const_ref<char>(name, static_cast<int32_t>(std::strlen(name)));
}

string location::to_string() const {
    string out;
    append_to(out);
    return out;
}

void location::append_to(string& out) const {
    out.append(file_name());
    char digits[16];
    digits[0] = ':';
    auto result = std::to_chars(digits + 1, digits + sizeof digits, line);
    out.append(array_const_ref<char>(digits, static_cast<int32_t>(result.ptr - digits)));
}

bool operator==(const location& a, const location& b) noexcept {
    if (a.line != b.line) return false;
    if (a.file == b.file) return true;
    if (a.file == nullptr || b.file == nullptr) return false;
    return std::strcmp(a.file, b.file) == 0;
}

backtrace::~backtrace() = default;

backtrace::storage::~storage() = default;

int32_t backtrace::storage::frame_count() const noexcept {
    int32_t n = 0;
    while (n < slot_count && slots_[n] != 0) ++n;
    return n;
}

}  // namespace zel
