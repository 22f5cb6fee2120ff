#include "shared_test_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zel::test {

std::string shared_test_data_path(std::string_view relative) {
    std::string path;
    if (const char* dir = std::getenv("ZEL_TESTDATA_DIR")) {
        path = dir;
    } else {
        const char* source = std::getenv("ZEL_SOURCE_DIR");
        path = std::string(source != nullptr ? source : ".") + "/../shared/testdata";
    }
    path.push_back('/');
    path.append(relative);
    return path;
}

std::string read_shared_test_data(std::string_view relative) {
    std::ifstream in(shared_test_data_path(relative), std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "missing test data " << shared_test_data_path(relative)
                      << " (set ZEL_TESTDATA_DIR or ZEL_SOURCE_DIR)";
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zel::test
