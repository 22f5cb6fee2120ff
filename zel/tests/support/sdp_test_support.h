#pragma once
// Test support for the SDP tests: texts from the test data folder, std::string views of zel texts and
// a description parsed from a text with bare LF line ends.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "zel_sdp.h"

namespace zel_sdp_test {

inline std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

inline std::string data_path(const std::string& name) {
    const char* root = std::getenv("ZEL_SOURCE_DIR");
    return std::string(root ? root : ".") + "/zel/tests/data/" + name;
}

inline std::string read_data(const std::string& name) {
    std::ifstream in(data_path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "\n" becomes "\r\n".
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

inline zel::sdp::session parsed(const std::string& text) {
    zel::sdp::session s;
    const bool ok = zel::sdp::session::parse(s, zel::array_const_ref<char>(text));
    if (!ok) ADD_FAILURE() << "does not parse:\n" << text;
    return s;
}

inline std::string written(const zel::sdp::session& s) { return str(s.write()); }

}  // namespace zel_sdp_test
