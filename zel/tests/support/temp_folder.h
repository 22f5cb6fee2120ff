#pragma once
// Test support: a fresh private folder made with mkdtemp under $TMPDIR (or /tmp), removed with
// everything in it when the object goes away, and small helpers to make and read files in it.

#include <string>
#include <vector>

namespace zel::test {

class temp_folder {
public:
    temp_folder();
    // A fresh folder under the given one instead.
    explicit temp_folder(const std::string& base);
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::string& path() const noexcept { return path_; }
    // The folder's path joined with a relative name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes the bytes to the file (created or truncated).
void write_file(const std::string& file, const std::string& bytes);
// The whole content of the file; empty when it cannot be read.
std::string read_file(const std::string& file);
bool exists(const std::string& file);

// Runs a Python 3 script with arguments (each passed as one word) and returns its exit status; the
// script's standard output goes to *output when given.
int run_python(const temp_folder& dir, const std::string& script, const std::vector<std::string>& arguments,
               std::string* output = nullptr);

}  // namespace zel::test
