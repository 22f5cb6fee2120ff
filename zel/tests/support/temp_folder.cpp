#include "temp_folder.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace zel::test {

namespace {
std::string default_base() {
    const char* base = getenv("TMPDIR");
    return base != nullptr && *base != 0 ? base : "/tmp";
}
}  // namespace

temp_folder::temp_folder() : temp_folder(default_base()) {}

temp_folder::temp_folder(const std::string& base) {
    std::string pattern = base + "/zel-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_folder::~temp_folder() {
    std::error_code ignored;
    // Folders a test made unwritable are opened up again so that everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& file) {
    struct stat st;
    return lstat(file.c_str(), &st) == 0;
}

int run_python(const temp_folder& dir, const std::string& script, const std::vector<std::string>& arguments,
               std::string* output) {
    static int counter = 0;
    const std::string script_file = dir / ("script" + std::to_string(++counter) + ".py");
    write_file(script_file, script);
    std::string command = "/usr/bin/python3 '" + script_file + "'";
    for (const std::string& a : arguments) {
        std::string quoted;
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " '" + quoted + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string collected;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) collected.append(buffer, n);
    const int status = pclose(pipe);
    if (output != nullptr) *output = collected;
    return status;
}

}  // namespace zel::test
