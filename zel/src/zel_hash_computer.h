#pragma once
// One hash computer whose algorithm is chosen at run time by a small integer id, for code that learns the
// algorithm from outside (TLS signature algorithms, DTLS fingerprints in SDP, SIP digest challenges). The ids
// are part of the interface and are stored by other subsystems:
//   0 none, 1 MD4, 2 MD5, 3 RIPEMD-160, 4 SHA-1, 5 SHA-224, 6 SHA-256, 7 SHA-384, 8 SHA-512;
// every other id selects "none", which ignores its input and yields an empty digest (never accept one).
// The implementation lives in the computer's inline storage: no allocation. One thread at a time.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <new>

#include "zel_array.h"
#include "zel_hash_md4.h"
#include "zel_hash_md5.h"
#include "zel_hash_ripemd160.h"
#include "zel_hash_sha1.h"
#include "zel_hash_sha256.h"
#include "zel_hash_sha512.h"

namespace zel::hash {

class computer {
public:
    class implementation {
    public:
        virtual ~implementation() = default;
        // Copy-constructs this implementation (whole state and last digest) in `storage` and returns it.
        virtual implementation* clone(void* storage) const = 0;
        virtual void put(array_const_ref<unsigned char> bytes) = 0;
        // Completes the digest into the implementation's own buffer: {buffer, digest bytes}.
        virtual array_const_ref<unsigned char> finish() = 0;
        virtual void reset() = 0;

        int32_t algorithm_id = 0;
        int32_t digest_bits = 0;
        int32_t digest_bytes = 0;
        int32_t block_bytes = 0;
        bool flag = false;

    protected:
        implementation() = default;
        implementation(const implementation&) = default;
    };

    template <int Zero>
    class implementation_unspecified_ final : public implementation {
    public:
        implementation* clone(void* storage) const override { return new (storage) implementation_unspecified_(*this); }
        void put(array_const_ref<unsigned char>) override {}
        array_const_ref<unsigned char> finish() override { return {nullptr, 0}; }
        void reset() override {}
    };

    template <int Id, int Zero, class T>
    class implementation_ final : public implementation {
    public:
        implementation_() : digest_{} {
            algorithm_id = Id;
            digest_bytes = T::digest_bytes;
            digest_bits = 8 * T::digest_bytes;
            block_bytes = T::block_bytes;
        }
        implementation_(const implementation_&) = default;
        ~implementation_() override { explicit_bzero(digest_.data(), digest_.size()); }
        implementation* clone(void* storage) const override { return new (storage) implementation_(*this); }
        void put(array_const_ref<unsigned char> bytes) override { computer_.put(bytes); }
        array_const_ref<unsigned char> finish() override {
            computer_.finish(digest_);
            return {digest_.data(), T::digest_bytes};
        }
        void reset() override { computer_.reset(); }

    private:
        T computer_;
        typename T::digest digest_;
    };

    explicit computer(int32_t algorithm_id = 0);
    computer(const computer& other);
    computer& operator=(const computer& other);
    ~computer();

    // Discards the current implementation (absorbed input and last digest) and makes the one for the id.
    void select(int32_t algorithm_id);

    computer& put(array_const_ref<unsigned char> bytes) {
        if (bytes.size() > 0) active_->put(bytes);
        return *this;
    }
    // Puts every piece in order: the same as putting their concatenation.
    computer& put(array_const_ref<array_const_ref<unsigned char>> pieces) {
        for (const auto& piece : pieces) put(piece);
        return *this;
    }
    computer& put(std::initializer_list<array_const_ref<unsigned char>> pieces) {
        for (const auto& piece : pieces) put(piece);
        return *this;
    }
    // The digest of everything put since the last initial state; the view points into the computer and stays
    // valid until the next finish, select or destruction. The computer is ready for a new message.
    array_const_ref<unsigned char> finish() { return active_->finish(); }
    // Drops the absorbed input; the last digest stays in the buffer.
    void reset() { active_->reset(); }

    int32_t algorithm_id() const { return active_->algorithm_id; }
    int32_t digest_bits() const { return active_->digest_bits; }
    int32_t digest_bytes() const { return active_->digest_bytes; }
    int32_t block_bytes() const { return active_->block_bytes; }

private:
    using md4_impl = implementation_<1, 0, md4::computer>;
    using md5_impl = implementation_<2, 0, md5::computer_optimized>;
    using ripemd160_impl = implementation_<3, 0, ripemd160::computer>;
    using sha1_impl = implementation_<4, 0, sha1::computer_optimized>;
    using sha224_impl = implementation_<5, 0, sha224::computer_optimized>;
    using sha256_impl = implementation_<6, 0, sha256::computer_optimized>;
    using sha384_impl = implementation_<7, 0, sha384::computer_optimized>;
    using sha512_impl = implementation_<8, 0, sha512::computer_optimized>;
    static constexpr size_t storage_size = std::max(
        {sizeof(implementation_unspecified_<0>), sizeof(md4_impl), sizeof(md5_impl), sizeof(ripemd160_impl),
         sizeof(sha1_impl), sizeof(sha224_impl), sizeof(sha256_impl), sizeof(sha384_impl), sizeof(sha512_impl)});

    void destroy();

    alignas(16) unsigned char storage_[storage_size];
    implementation* active_;  // never null while the computer exists
};

}  // namespace zel::hash
