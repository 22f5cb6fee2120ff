#pragma once
// Small helpers for the cryptography tests: hexadecimal text of test vectors, patterned messages and the
// location of the copied test-vector files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel_test {

using bytes = std::vector<unsigned char>;

bytes from_hex(std::string_view hex);
std::string to_hex(const unsigned char* data, size_t size);
template <class C>
std::string to_hex(const C& c) {
    return to_hex(reinterpret_cast<const unsigned char*>(c.data()), c.size());
}
bytes from_text(std::string_view text);

// n bytes of a fixed, non-repeating-looking pattern (the same in every generated vector table).
bytes pattern(size_t n);

// The `size` bytes that `draw` writes in a child process made by fork(), passed back through a pipe; empty
// when the child fails. For checking that generators do not repeat their parent's output.
bytes draw_in_child(const std::function<void(unsigned char* out, size_t size)>& draw, size_t size);

// Path of a file in zel/tests/data of the source tree.
std::string test_data_path(std::string_view name);

}  // namespace zel_test
