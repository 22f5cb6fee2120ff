#include "shared_test_data.h"

#include <cstdlib>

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

}  // namespace zel::test
