#include "wycheproof.h"

#include <fstream>
#include <stdexcept>

#include "crypto_test_support.h"

namespace zel_test {

const std::string& wycheproof_case::operator[](const std::string& name) const {
    auto it = fields.find(name);
    if (it == fields.end()) throw std::out_of_range("no field " + name);
    return it->second;
}

namespace {

// One "name": value line: the name and the scalar value (quotes removed), or false for other lines.
bool split_field(const std::string& line, std::string& name, std::string& value) {
    const size_t q1 = line.find('"');
    if (q1 == std::string::npos) return false;
    const size_t q2 = line.find('"', q1 + 1);
    if (q2 == std::string::npos) return false;
    size_t colon = line.find_first_not_of(' ', q2 + 1);
    if (colon == std::string::npos || line[colon] != ':') return false;
    name = line.substr(q1 + 1, q2 - q1 - 1);
    size_t v = line.find_first_not_of(' ', colon + 1);
    if (v == std::string::npos) return false;
    std::string rest = line.substr(v);
    while (!rest.empty() && (rest.back() == ',' || rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
    if (rest.empty() || rest[0] == '{' || rest[0] == '[') return false;
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
    value = rest;
    return true;
}

}  // namespace

std::vector<wycheproof_case> read_wycheproof(const std::string& file_name) {
    std::ifstream in(test_data_path(file_name));
    if (!in) throw std::runtime_error("cannot read " + file_name);
    std::vector<wycheproof_case> cases;
    std::map<std::string, std::string> group;
    wycheproof_case current;
    int depth = 0;  // 1: file, 2: test group, 3: test case
    std::string line, name, value;
    while (std::getline(in, line)) {
        if (split_field(line, name, value)) {
            if (depth == 2) group["group." + name] = value;
            if (depth == 3) current.fields[name] = value;
            continue;
        }
        bool in_string = false;
        for (char c : line) {
            if (c == '"') in_string = !in_string;
            if (in_string) continue;
            if (c == '{') {
                ++depth;
                if (depth == 2) group.clear();
                if (depth == 3) current.fields = group;
            } else if (c == '}') {
                if (depth == 3 && current.fields.count("tcId")) cases.push_back(current);
                // An object of the group that is no case (the group's key): its fields join the group's.
                if (depth == 3 && !current.fields.count("tcId"))
                    for (const auto& [field, text] : current.fields)
                        if (field.rfind("group.", 0) != 0) group["group.key." + field] = text;
                --depth;
            }
        }
    }
    if (cases.empty()) throw std::runtime_error("no test case in " + file_name);
    return cases;
}

}  // namespace zel_test
