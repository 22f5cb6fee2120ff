#include "Posix/zel_shell.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "zel_format.h"
#include "zel_platform_error.h"
#include "zel_random_platform.h"

namespace zel::win {

namespace {

struct folder_rule {
    const char* variable;
    const char* below_home;
};

constexpr folder_rule rules[] = {
    {"XDG_DATA_HOME", "/.local/share"},
    {"XDG_CONFIG_HOME", "/.config"},
    {"XDG_CACHE_HOME", "/.cache"},
};

bool absolute(const char* path) noexcept { return path != nullptr && path[0] == '/'; }

// The home folder into `home`; 0, or the error number of the failed lookup.
int home_folder(string& home) {
    if (const char* h = std::getenv("HOME"); absolute(h)) {
        home.append(h);
        return 0;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    array<char> buffer;
    buffer.resize(size > 0 ? static_cast<int32_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    for (;;) {
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), static_cast<size_t>(buffer.size()), &found);
        if (error == ERANGE && buffer.size() < (1 << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0) return error;
        break;
    }
    if (found == nullptr || !absolute(found->pw_dir)) return ENOENT;
    home.append(found->pw_dir);
    return 0;
}

void fail(error_stack* errors, int32_t code, const location& where, array_const_ref<char> note) {
    if (errors != nullptr) errors->push(code, error::domain(), where, note);
}

}  // namespace

bool known_folder_path(string& out, known_folder folder, error_stack* errors, const location& where) {
    const auto index = static_cast<int32_t>(folder);
    if (index < 0 || index >= static_cast<int32_t>(std::size(rules))) {
        fail(errors, EINVAL, where, "known_folder_path()");
        return false;
    }
    const folder_rule& rule = rules[index];
    if (const char* value = std::getenv(rule.variable); absolute(value)) {
        out.append(value);
        return true;
    }
    string path;
    if (const int error = home_folder(path); error != 0) {
        fail(errors, error, where, "getpwuid_r()");
        return false;
    }
    path.append(rule.below_home);
    out.append(path.view());
    return true;
}

uuid create_uuid() {
    unsigned char bytes[16];
    random::platform_seed(bytes, sizeof bytes);
    uuid id{};
    id.data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    id.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    id.data3 = static_cast<uint16_t>(((bytes[6] << 8 | bytes[7]) & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) id.data4[i] = bytes[8 + i];
    id.data4[0] = static_cast<uint8_t>((id.data4[0] & 0x3F) | 0x80);
    return id;
}

void append_uuid_text(string& out, const uuid& id) {
    const auto b = [&id](int i) { return static_cast<uint32_t>(id.data4[i]); };
    format::format(out, "%{.8X}-%{.4X}-%{.4X}-%{.2X}%{.2X}-%{.2X}%{.2X}%{.2X}%{.2X}%{.2X}%{.2X}", id.data1,
                   static_cast<uint32_t>(id.data2), static_cast<uint32_t>(id.data3), b(0), b(1), b(2), b(3), b(4), b(5),
                   b(6), b(7));
}

}  // namespace zel::win
