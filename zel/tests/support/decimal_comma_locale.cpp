#include "decimal_comma_locale.h"

#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <string>

namespace zel::test {

namespace {

std::string compiled_folder;

void remove_compiled_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(compiled_folder, ignored);
}

bool usable(const char* name) {
    const bool ok = std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',';
    std::setlocale(LC_ALL, "C");
    return ok;
}

const char* find() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (usable(name)) return name;
    char folder[] = "/tmp/zel-locale-XXXXXX";
    if (mkdtemp(folder) == nullptr) return nullptr;
    compiled_folder = folder;
    std::atexit(remove_compiled_folder);
    const std::string command = std::string("localedef -i de_DE -f UTF-8 ") + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return nullptr;
    setenv("LOCPATH", folder, 1);
    return usable("de_DE.UTF-8") ? "de_DE.UTF-8" : nullptr;
}

}  // namespace

const char* decimal_comma_locale() {
    static const char* const name = find();
    return name;
}

}  // namespace zel::test
