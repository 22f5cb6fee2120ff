#include "zel_protocol_tls_mac.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto_test_support.h"
#include "zel_exception.h"
#include "zel_protocol_tls_prf.h"
#include "zel_protocol_tls_vocabulary.h"

namespace {

namespace tls = zel::protocol::tls;
using zel_test::to_hex;

const unsigned char secret[48] = {1, 2, 3};
const unsigned char seed[64] = {4, 5, 6};

tls::prf::holder key_block() {
    return tls::prf::holder(tls::prf_algorithm::sha256, {secret, 48}, "key expansion", {seed, 64});
}

std::string hex(zel::array_const_ref<unsigned char> v) { return to_hex(v.data(), static_cast<size_t>(v.size())); }

template <class Computer>
std::string reference_mac(zel::array_const_ref<unsigned char> key, const std::string& message) {
    zel::hash::hmac<Computer> h(key);
    h.put(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int32_t>(message.size()));
    typename zel::hash::hmac<Computer>::digest d;
    h.finish(d);
    return to_hex(d.data(), d.size());
}

// Each direction draws exactly its MAC length from the key block, client write key first: the bytes that
// follow are the cipher material.
TEST(TlsMac, KeysComeFromTheKeyBlockInOrder) {
    struct row {
        uint32_t mac;
        int32_t length;
    };
    const row rows[] = {{1, 0}, {2, 16}, {3, 20}, {4, 32}, {5, 48}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.mac);
        tls::prf::holder stream = key_block();
        tls::mac::holder write;
        tls::mac::holder read;
        write.select(r.mac, stream);
        read.select(r.mac, stream);
        unsigned char after[8];
        stream.generate({after, 8});

        unsigned char expected[2 * 48 + 8];
        key_block().generate({expected, 2 * r.length + 8});
        EXPECT_EQ(write->mac_length, r.length);
        EXPECT_EQ(hex({after, 8}), hex({expected + 2 * r.length, 8}));

        const std::string message = "sequence, header and record";
        for (tls::mac::holder* h : {&write, &read}) {
            (*h)->update(
                {reinterpret_cast<const unsigned char*>(message.data()), static_cast<int32_t>(message.size())});
            (*h)->finish();
        }
        const zel::array_const_ref<unsigned char> write_key(expected, r.length);
        const zel::array_const_ref<unsigned char> read_key(expected + r.length, r.length);
        switch (r.mac) {
            case 1:
                EXPECT_TRUE(write->mac().empty());
                break;
            case 2:
                EXPECT_EQ(hex(write->mac()), reference_mac<zel::hash::md5::computer_optimized>(write_key, message));
                EXPECT_EQ(hex(read->mac()), reference_mac<zel::hash::md5::computer_optimized>(read_key, message));
                break;
            case 3:
                EXPECT_EQ(hex(write->mac()), reference_mac<zel::hash::sha1::computer_optimized>(write_key, message));
                break;
            case 4:
                EXPECT_EQ(hex(write->mac()), reference_mac<zel::hash::sha256::computer_optimized>(write_key, message));
                break;
            case 5:
                EXPECT_EQ(hex(read->mac()), reference_mac<zel::hash::sha384::computer_optimized>(read_key, message));
                EXPECT_EQ(write->hash_block_bytes, 128);
                break;
        }
    }
}

TEST(TlsMac, FinishLeavesTheComputerReadyAndRestartDiscards) {
    tls::prf::holder a = key_block();
    tls::prf::holder b = key_block();
    tls::mac::holder reused;
    tls::mac::holder fresh;
    reused.select(4, a);
    const unsigned char one[] = {1, 2, 3};
    const unsigned char two[] = {9, 8};
    reused->update({one, 3});
    reused->finish();
    reused->update({two, 1});
    reused->restart();
    reused->update({two, 2});
    reused->finish();

    fresh.select(4, b);
    fresh->update({two, 2});
    fresh->finish();
    EXPECT_EQ(hex(reused->mac()), hex(fresh->mac()));
}

TEST(TlsMac, UnknownIdThrowsAndKeepsTheComputer) {
    tls::prf::holder stream = key_block();
    tls::mac::holder h;
    h.select(3, stream);
    for (uint32_t id : {0u, 6u}) EXPECT_THROW(h.select(id, stream), zel::general_exception);
    EXPECT_EQ(h->mac_length, 20);
}

}  // namespace
