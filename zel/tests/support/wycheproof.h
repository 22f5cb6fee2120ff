#pragma once
// Reads the test cases of a Wycheproof vector file (copied into zel/tests/data). The files are pretty-printed
// with one "name": value per line, which is all this reader relies on: each case comes back as its scalar
// fields merged with the scalar fields of its test group (group fields prefixed with "group.", those of an object inside the group, such
// as its key, with "group.key.").

#include <map>
#include <string>
#include <vector>

namespace zel_test {

struct wycheproof_case {
    std::map<std::string, std::string> fields;
    const std::string& operator[](const std::string& name) const;
    int number(const std::string& name) const { return std::stoi((*this)[name]); }
    bool valid() const { return (*this)["result"] == "valid"; }
    bool invalid() const { return (*this)["result"] == "invalid"; }
};

// Throws std::runtime_error when the file cannot be read or holds no case.
std::vector<wycheproof_case> read_wycheproof(const std::string& file_name);

}  // namespace zel_test
