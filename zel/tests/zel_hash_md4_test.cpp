#include "zel_hash_md4.h"

#include <gtest/gtest.h>

#include "support/hash_test_harness.h"

using namespace zel_test;

namespace {

// RFC 1320 appendix A.5, and patterned messages around the padding boundaries (from `openssl dgst -md4`).
const std::vector<digest_vector> vectors_md4 = {
    {"", -1, "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", -1, "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", -1, "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", -1, "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", -1, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", -1, "043f8582f241db351ce627e153e7f0e4"},
    {"1234567890", 8, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {nullptr, 55, "9ace1410a14c7fc81ca612ea1605ca5a"},
    {nullptr, 56, "6ff3fe7b074b9270b58a135a346c4993"},
    {nullptr, 63, "a6b8db396702fbfee5ce03ac12fc0df0"},
    {nullptr, 64, "4b7b5771287868395b1019de721438cf"},
    {nullptr, 65, "e25c34a0f20c6ff7b349981f66dfcb8e"},
    {nullptr, 119, "9aa98cc7cc4ac4349e65f1137ef64d0d"},
    {nullptr, 120, "505e80eb5508af5c8f94fa4cdd2f8163"},
    {nullptr, 1000, "128df752b19695506d549679c337110e"},
};

}  // namespace

TEST(Md4, KnownDigestsWholeAndInPieces) { check_digest_vectors<zel::hash::md4::computer>(vectors_md4); }

TEST(Md4, FinishLeavesComputerReadyForTheNextMessage) {
    check_computer_lifecycle<zel::hash::md4::computer>("31d6cfe0d16ae931b73c59d7e0c089c0",
                                                       "a448017aaf21d8525fc10ae87aa6729d");
}
