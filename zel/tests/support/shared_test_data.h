#pragma once
// Test support: where the project's shared test data (RFC message sets, Wycheproof, the SIP benchmark
// message) lies: $ZEL_TESTDATA_DIR when set, else the shared/testdata folder beside the source tree
// ($ZEL_SOURCE_DIR, which ctest sets).

#include <string>
#include <string_view>

namespace zel::test {

// The path of a file below the shared test data folder, e.g. "rfc5769/request.bin".
std::string shared_test_data_path(std::string_view relative);

// The bytes of such a file; a missing file is a test failure and gives the empty text.
std::string read_shared_test_data(std::string_view relative);

}  // namespace zel::test
