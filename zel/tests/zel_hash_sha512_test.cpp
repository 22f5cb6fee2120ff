#include "zel_hash_sha512.h"

#include <gtest/gtest.h>

#include "support/hash_test_harness.h"

using namespace zel_test;

namespace {

// Generated once with Python's hashlib: FIPS 180-4 / RFC 1321 example messages, patterned messages around the
// padding boundaries, and one million times "a".
const std::vector<digest_vector> vectors_sha384 = {
    {"", -1, "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"abc", -1, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", -1,
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     -1, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {nullptr, 1, "f12be95011fa37de81bf76bee4e73a992f431a7c69b60d2495c7383ae0545569842a0c019d89c208ae48f843562b56ff"},
    {nullptr, 55, "07a527b6f7fe5c284abde3a147a9c5c211a7dcf7d6538364512187e9db161fccc0056f5a0a507714228a7a9b3529eccb"},
    {nullptr, 56, "8d7d677710bc3e594a449947ea4afb792343cae3cbe8cd15c71089821329bafa020315050ddd00cf9a73c1b827c23bda"},
    {nullptr, 63, "33bba6e09b5348952ade119cdb7060a213fdf39d8c356eb45ea8bdda7346e99644ad843be7436c077559cf32444229de"},
    {nullptr, 64, "529d1e0dc196a433ad62a96286615f0d08152000b5c54efd3648163a723c019ab828887ded5bc0aa2a2e3f918bbb160a"},
    {nullptr, 65, "59eae39e213be7cc99a1871212aa867f20daffab33baed94df1ee52992d33f38c17fa1a85f59966168c67a8f93555cc4"},
    {nullptr, 111, "f9091ba8eda5badfaf1fe920cd9beaaba244670e43b248ebe4279c33ee714f1ac8bd263d8b15ef60826d59dd506f767b"},
    {nullptr, 112, "df41fa4bd47658c4b7e088959c0afa23858e250535429faa9f28d376c7ee7697f7ff686a76490b29b53ff63c58e921a3"},
    {nullptr, 119, "cb673651db8e777d4362a82840561ab8f9e3ac808ff0564e4ddce58c29f3c88c86b93b3b1913a8b0a84996ffee178bc9"},
    {nullptr, 120, "5e642e838c3b2ed882ad8048857da215b4534d769b99637cbf1dc8ea22fdf31d2a8597f09450df46f8e20c9b8d731f2b"},
    {nullptr, 127, "137da43a6202d4e7ba001ee31fe753993f9e10c1ebd84c890d16b9d1b5048401848582c2f22fbc9cb5e499707199be72"},
    {nullptr, 128, "8d0ee450d00bb3a6989481266efe125cf97fbfb53cb63fb71f94d8285308d3c0a6bd5f0d6709f5a7d2feb58885dc5b1d"},
    {nullptr, 129, "08868f08af76a98824b1a90ec44a1797aa911922820ea5f6cd0495fa7c156be8125384810369cad49e1a838a963f5211"},
    {nullptr, 1000, "c20312dcc930418092a55acc381c8e820a144d7484818c0d7e7e58f0c091a9e21911eeee9a7833443e4a054a0cb8b725"},
    {"a", 1000000, "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
};

const std::vector<digest_vector> vectors_sha512 = {
    {"", -1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
     "538327af927da3e"},
    {"abc", -1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
     "a9ac94fa54ca49f"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", -1,
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd7035"
     "4ec631238ca3445"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     -1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545"
     "e96e55b874be909"},
    {nullptr, 1,
     "365d11a1dfe610b60efa996136d37ab8afd2715b8c6bc2850dc5e6005b702bb9f59b0f306ecb2c43ee44c429967d45843524eb2f7c16aab9b"
     "de142ee268b51c6"},
    {nullptr, 55,
     "daf1c12976abcfbefde7edafb92a9d0f98c4e86039b81e2d6bd53223f11cb568d12f37f5f285e641f88b29bf13017d2bd4e8b9b516f0b6123"
     "0ae9f8c8caf35de"},
    {nullptr, 56,
     "9b8c8df3f125233f5c9a8afc56c29d3bbe3270c435062aebbb2ee5ca8ed3362215bbdd743a6c8e00d303cd4ee05328df1d15ed7cbb336f466"
     "cb60a888ff3d2f8"},
    {nullptr, 63,
     "6bf7b0b527c804309394978d08f9f813b812c9727146c1e113d1e8056464b56f4ed28a9d38a18c0825c2f28db1eee8168633f809736b8ce76"
     "0e3def97285c5f9"},
    {nullptr, 64,
     "fca7560c506220030a5ecc40e9ff947ae0c1b652fe9edc39c215264ac8cdc5c593d5999bcd4e9da2431d5b9acbc005e2c0a897ba28e49c258"
     "cdee14ac7f533f2"},
    {nullptr, 65,
     "6a3f69c7476296669b748edc13303939d52a533fae6fb608f28b5d71bcd9e6a3eff029a6f863b59bfacfae600df2c55e21748b4a9fe4e2e18"
     "f682a3461563d61"},
    {nullptr, 111,
     "15d5a25c5709cb9be98c87f21f41bb5adb430d36be739bfadf76571475cbea6c55261e914b2c66772e1f362ae90296d5453cb7de371a2925a"
     "7d66bb80c61e1e8"},
    {nullptr, 112,
     "83dc2e00652db2d734d9e84790543820956beb1a577956f37bb5e8c82135bb334258489672f2ed3449f9a98092f6028a3ba69c4deb54f1024"
     "474d9325246d97f"},
    {nullptr, 119,
     "7d7a9e747a09cde09cc574092a0385f7d04eecd400ecb223c0866b50bb326879221f66c57767bd1bed1144b0d36d80f64d67d7f7db5664c17"
     "fb4ce2ef4df4e9d"},
    {nullptr, 120,
     "e552c39cdb10ad6bb726a1b8fefd4b0225fba066607b10275258642344788080e9d02cd73ecc959e3c6831e55d9453c83c24f9cda6826ee69"
     "41fc6373b4594cc"},
    {nullptr, 127,
     "67cd55e771032ee0daa1aeeba071b0d24b26f1343fe5f410b6808c7f5fae6cb0ec4b0b7175ed769978f68f8c118ad13c9956199b22945a2d8"
     "d89b70ec351bed4"},
    {nullptr, 128,
     "d6e337921134ecf76e91182c2400af6949e9dbe7e87e66ee932c056f6acefec001d5640b230ad397fccb711374cd8735022a879395193d048"
     "327bf0f646eeab4"},
    {nullptr, 129,
     "9c7faab63a9a622af6f02cd414dbd1fdd68b2bc5d2fc70e60a05bc4b3d79b08347e194c672d363d2114e1d4ba34f30970de49a38006b70bb5"
     "3882081c99cc8a8"},
    {nullptr, 1000,
     "6e980832aa820e5fe6c6ce011c36cd3cbe95596c9069c6067fab48bade8bbeb4e6413acb61bb1286c67c28a07e3f4099f1805a2b199cc0fe5"
     "1aa5cfb1b66a40e"},
    {"a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4"
     "eadb217ad8cc09b"},
};

}  // namespace

TEST(Sha384, KnownDigestsWholeAndInPieces) {
    check_digest_vectors<zel::hash::sha384::computer_optimized>(vectors_sha384);
}

TEST(Sha384, FinishLeavesComputerReadyForTheNextMessage) {
    check_computer_lifecycle<zel::hash::sha384::computer_optimized>(
        "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

TEST(Sha512, KnownDigestsWholeAndInPieces) {
    check_digest_vectors<zel::hash::sha512::computer_optimized>(vectors_sha512);
}

TEST(Sha512, FinishLeavesComputerReadyForTheNextMessage) {
    check_computer_lifecycle<zel::hash::sha512::computer_optimized>(
        "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a"
        "81a538327af927da3e",
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
        "0e2a9ac94fa54ca49f");
}
