#include "zel_rc4.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crypto_test_support.h"

using namespace zel_test;

namespace {

struct rc4_case {
    const char* key;
    int offset;
    const char* stream;
};
const rc4_case rc4_cases[] = {
#include "data/rc4_vectors.inc"
};

zel::array_ref<unsigned char> view(bytes& b) {
    return zel::array_ref<unsigned char>(b.data(), static_cast<int32_t>(b.size()));
}

}  // namespace

TEST(Rc4, KeyStreamsOfRfc6229) {
    std::string key;
    bytes stream;
    for (const rc4_case& c : rc4_cases) {
        if (c.key != key) {
            key = c.key;
            const bytes k = from_hex(key);
            zel::rc4 cipher;
            cipher.set_key(zel::array_const_ref<unsigned char>(k.data(), static_cast<int32_t>(k.size())));
            stream.assign(4112, 0);
            cipher.process(view(stream));
        }
        EXPECT_EQ(to_hex(stream.data() + c.offset, 16), c.stream) << key << " at " << c.offset;
    }
}

TEST(Rc4, SplitCallsContinueTheStreamAndEmptyViewsChangeNothing) {
    const bytes key = from_hex("0102030405");
    const zel::array_const_ref<unsigned char> k(key.data(), 5);
    bytes whole = pattern(100), split = whole;
    zel::rc4 one, two;
    one.set_key(k).process(view(whole));
    two.set_key(k);
    bytes first(split.begin(), split.begin() + 37), rest(split.begin() + 37, split.end());
    two.process(view(first));
    two.process({});
    two.process(view(rest));
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, whole);
    // Decrypting is the same operation.
    zel::rc4 back;
    back.set_key(k).process(view(whole));
    EXPECT_EQ(whole, pattern(100));
}
