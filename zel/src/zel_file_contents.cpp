#include "zel_file_contents.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <exception>

#include "zel_aes_xts.h"
#include "zel_bytes.h"
#include "zel_crypto_endian.h"
#include "zel_filesystem2_platform.h"
#include "zel_hash_crc32.h"
#include "zel_hidden.h"
#include "zel_number.h"
#include "zel_random_fortuna.h"
#include "zel_random_platform.h"

namespace zel::file_contents {
namespace {

namespace fs = filesystem2;
using fs::file::handle;

constexpr uint32_t mode_read_shared = 22;  // existing, read, others may read
constexpr uint32_t mode_write = 9;         // create always, write, not shared
constexpr uint32_t mode_write_new = 8;     // create new, write, not shared
constexpr int32_t chunk_size = 4194304;

template <typename Bytes>
bool read_whole(array_const_ref<char> native_path, Bytes& out) {
    out.clear();
    zel::hidden::output_guard<Bytes> guard(out);
    try {
        handle h;
        fs::file::open_result opened = fs::file::open_result::general_error;
        fs::file::open(h, native_path, mode_read_shared, &opened);
        if (!h.valid()) return false;
        const int64_t size = fs::file::size(h);
        if (size >= INT32_MAX || size > Bytes::capacity_limit) return false;
        out.resize(static_cast<int32_t>(size));
        const int32_t got = fs::file::read(h, out.data(), out.size());
        fs::file::close(h);
        if (got != size) return false;
        guard.succeed();
        return true;
    } catch (...) {
        return false;
    }
}

// The folder and the file name of a native path ("" folder for a bare name).
void split(array_const_ref<char> native, string& folder, string& name) {
    int32_t slash = native.size() - 1;
    while (slash >= 0 && native[slash] != '/') --slash;
    folder.assign(array_const_ref<char>(native.data(), slash < 0 ? 0 : (slash == 0 ? 1 : slash)));
    name.assign(array_const_ref<char>(native.data() + slash + 1, native.size() - slash - 1));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// "<name>.temp" (the fixed temporary of earlier versions) or "<name>.<16 hex digits>.temp".
bool is_temporary_of(array_const_ref<char> candidate, array_const_ref<char> name) {
    static const char suffix[] = ".temp";
    const int32_t n = name.size();
    if (candidate.size() < n + 5 || !array_const_ref<char>::equals(array_const_ref<char>(candidate.data(), n), name))
        return false;
    const array_const_ref<char> rest(candidate.data() + n, candidate.size() - n);
    if (rest == array_const_ref<char>(suffix)) return true;
    if (rest.size() != 1 + 16 + 5 || rest[0] != '.') return false;
    for (int32_t i = 1; i <= 16; ++i)
        if (!is_hex_digit(rest[i])) return false;
    return array_const_ref<char>::equals(array_const_ref<char>(rest.data() + 17, 5), suffix);
}

// Removes what earlier saves of the target left behind; a temporary in use is kept.
void remove_stale_temporaries(array_const_ref<char> target) {
    string folder;
    string name;
    split(target, folder, name);
    array<fs::folder::entry, 0> entries;
    fs::folder::enumerate_result listed = fs::folder::enumerate_result::general_error;
    fs::folder::enumerate(entries, folder.empty() ? array_const_ref<char>(".") : folder.view(),
                          fs::folder::listing_callback(), &listed);
    for (const fs::folder::entry& e : entries) {
        if (e.type != fs::folder::entry::file) continue;
        fs::path one;
        one.components.push_back(e.name);
        string entry_name;
        one.to_native(entry_name);
        if (!is_temporary_of(entry_name, name)) continue;
        string full(folder);
        if (!full.empty() && full.back() != '/') full.push_back('/');
        full.append(entry_name);
        fs::file::remove(full);
    }
}

// A temporary file beside the target, created exclusively and held open (and locked).
class temporary_file {
public:
    explicit temporary_file(array_const_ref<char> target) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            uint64_t suffix = 0;
            zel::random::platform_seed(&suffix, sizeof(suffix));
            fixed_hex_string digits;
            digits.append_hex64(suffix);
            name_.assign(target);
            name_.push_back('.');
            for (int32_t pad = digits.size(); pad < 16; ++pad) name_.push_back('0');
            name_.append(digits.view());
            name_.append(".temp");
            fs::file::open_result opened = fs::file::open_result::general_error;
            fs::file::open(handle_, name_, mode_write_new, &opened);
            if (opened == fs::file::open_result::success) return;
            // A name that is taken is not this save's to remove; neither is a fresh temporary that a
            // sweep of another save locked before this one could (the sweep removes it). Both are
            // retried under a new name.
            name_.clear();
            if (opened != fs::file::open_result::already_exists && opened != fs::file::open_result::sharing_violation)
                return;
        }
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    // Unless it was renamed into place, the temporary goes.
    ~temporary_file() {
        if (handle_.valid()) fs::file::close(handle_);
        if (!renamed_ && !name_.empty()) fs::file::remove(name_);
    }

    bool valid() const noexcept { return handle_.valid(); }
    handle& file() noexcept { return handle_; }

    // Forces the content to the disk, renames the file over the target while it is still held, and
    // closes it.
    bool commit(array_const_ref<char> target) {
        fs::file::flush(handle_);
        if (fs::file::rename_over(name_, target) != fs::file::transfer_result::success) return false;
        renamed_ = true;
        return fs::file::close(handle_) == 0;
    }

private:
    string name_;
    handle handle_;
    bool renamed_ = false;
};

class save_work final : public message {
public:
    save_work(shared_ptr<background_work_context<bool>> context, string target, deserializer2 source)
        : context_(std::move(context)), target_(std::move(target)), source_(std::move(source)) {}

    void handle() override {
        if (!context_->wanted()) return;
        bool ok = false;
        try {
            ok = run();
        } catch (...) {
            ok = false;
        }
        const std::lock_guard<std::mutex> guard(context_->lock);
        context_->result = ok;
    }

private:
    bool run() {
        temporary_file temporary(target_);
        if (!temporary.valid()) return false;
        array<unsigned char, 0> buffer;
        buffer.resize(chunk_size);
        for (;;) {
            if (!context_->wanted()) return false;
            const int32_t got = source_ ? source_->read(array_ref<unsigned char>(buffer.data(), chunk_size)) : 0;
            if (got < 0) return false;
            if (got == 0) break;
            if (fs::file::write(temporary.file(), buffer.data(), got) != got) return false;
        }
        if (!temporary.commit(target_)) return false;
        remove_stale_temporaries(target_);
        return true;
    }

    shared_ptr<background_work_context<bool>> context_;
    string target_;
    deserializer2 source_;
};

// Writes the content into a temporary beside the target and renames it into place.
template <typename Write>
bool save_with(array_const_ref<char> target, Write&& write) {
    try {
        {
            temporary_file temporary(target);
            if (!temporary.valid()) return false;
            if (!write(temporary.file())) return false;
            if (!temporary.commit(target)) return false;
        }
        remove_stale_temporaries(target);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- the enciphered container ----------------------------------------------------------------------

constexpr char container_marker[12] = {'z', 'e', 'l', '-', 'e', 'n', 'c', '-', 'f', 'i', 'l', 'e'};
constexpr int32_t container_sector_size = 512;
constexpr int32_t marker_offset = 64;
constexpr int32_t version_offset = 76;
constexpr int32_t size_offset = 78;
constexpr int32_t sector_size_offset = 86;
constexpr int32_t data_keys_offset = 256;
constexpr int32_t crc_offset = 508;

// The header's parameters in memory; wiped when it goes.
struct encrypted_header {
    unsigned char salt[hidden::salt_bytes];
    uint16_t version = 0;
    int64_t size = 0;
    int32_t sector_size = 0;
    unsigned char data_keys[hidden::key_bytes];

    encrypted_header() = default;
    encrypted_header(const encrypted_header&) = delete;
    encrypted_header& operator=(const encrypted_header&) = delete;
    ~encrypted_header() { explicit_bzero(this, sizeof *this); }
};

// A fixed-size buffer wiped when it goes.
template <int32_t N>
struct wiped_bytes {
    unsigned char bytes[N] = {};
    wiped_bytes() = default;
    wiped_bytes(const wiped_bytes&) = delete;
    wiped_bytes& operator=(const wiped_bytes&) = delete;
    ~wiped_bytes() { explicit_bzero(bytes, N); }
    unsigned char* data() { return bytes; }
};

using xts = block_cipher_mode_of_operation::xts_aes;

// Builds an XTS context; the 64 key bytes always have a valid length.
void set_keys(xts& context, xts::direction d, const unsigned char* keys) {
    if (!context.set_key(d, array_const_ref<unsigned char>(keys, hidden::key_bytes)))
        throw_general_exception("xts key");
}

bool write_container(handle& h, key_derivation_function::random_key key, array_const_ref<unsigned char> bytes) {
    encrypted_header header;
    random::fill_secure(array_ref<unsigned char>(header.salt, hidden::salt_bytes));
    header.version = 1;
    header.size = bytes.size();
    header.sector_size = container_sector_size;
    random::fill_secure(array_ref<unsigned char>(header.data_keys, hidden::key_bytes));

    {
        wiped_bytes<hidden::header_bytes> block;
        unsigned char* b = block.data();
        std::memcpy(b, header.salt, hidden::salt_bytes);
        std::memcpy(b + marker_offset, container_marker, sizeof container_marker);
        zel::bytes::store_be(array_ref<unsigned char>(b, hidden::header_bytes), version_offset, header.version, 2);
        crypto_detail::store_be64(b + size_offset, static_cast<uint64_t>(header.size));
        crypto_detail::store_be32(b + sector_size_offset, static_cast<uint32_t>(header.sector_size));
        std::memcpy(b + data_keys_offset, header.data_keys, hidden::key_bytes);
        wiped_bytes<hidden::key_bytes> header_keys;
        hidden::derive_header_keys(key, header.salt, header_keys.data());
        hidden::seal_header(b, header_keys.data());
        if (fs::file::write(h, b, hidden::header_bytes) != hidden::header_bytes) return false;
    }

    xts cipher;
    set_keys(cipher, xts::direction::encrypt, header.data_keys);
    hash::crc32 crc;
    uint64_t tweak = 0;
    wiped_bytes<container_sector_size> sector;
    unsigned char* s = sector.data();
    const auto write_sector = [&]() {
        cipher.process_unit(tweak++, array_ref<unsigned char>(s, container_sector_size));
        return fs::file::write(h, s, container_sector_size) == container_sector_size;
    };
    const unsigned char* p = bytes.data();
    int32_t left = bytes.size();
    for (; left >= container_sector_size; left -= container_sector_size, p += container_sector_size) {
        std::memcpy(s, p, container_sector_size);
        crc.put(s, container_sector_size);
        if (!write_sector()) return false;
    }
    if (container_sector_size - left < 4) {
        // No room for the check value: the rest fills a sector of its own, padded with zero bytes.
        std::memset(s, 0, container_sector_size);
        std::memcpy(s, p, static_cast<size_t>(left));
        crc.put(s, container_sector_size);
        if (!write_sector()) return false;
        left = 0;
    }
    std::memset(s, 0, container_sector_size);
    if (left > 0) std::memcpy(s, p, static_cast<size_t>(left));
    crc.put(s, container_sector_size - 4);
    crypto_detail::store_be32(s + container_sector_size - 4, crc.finish());
    if (!write_sector()) return false;
    fs::file::set_end(h);
    fs::file::flush(h);
    return true;
}

template <typename Bytes>
bool read_container(array_const_ref<char> native_path, key_derivation_function::random_key key, Bytes& out) {
    out.clear();
    // On every failure the output (which may hold deciphered bytes) is wiped and emptied.
    struct wipe_on_failure {
        Bytes& out;
        bool ok = false;
        ~wipe_on_failure() {
            if (ok) return;
            if (out.size() > 0) explicit_bzero(out.data(), static_cast<size_t>(out.size()));
            out.clear();
        }
    } guard{out};
    if (key.bytes.size() < minimum_key_bytes) return false;
    try {
        handle h;
        fs::file::open_result opened = fs::file::open_result::general_error;
        fs::file::open(h, native_path, mode_read_shared, &opened);
        if (!h.valid()) return false;

        encrypted_header header;
        {
            wiped_bytes<hidden::header_bytes> block;
            unsigned char* b = block.data();
            if (fs::file::read(h, b, hidden::header_bytes) != hidden::header_bytes) return false;
            std::memcpy(header.salt, b, hidden::salt_bytes);
            wiped_bytes<hidden::key_bytes> header_keys;
            hidden::derive_header_keys(key, header.salt, header_keys.data());
            if (!hidden::open_header(b, header_keys.data())) return false;
            if (std::memcmp(b + marker_offset, container_marker, sizeof container_marker) != 0) return false;
            header.version = static_cast<uint16_t>(
                zel::bytes::load_be(array_const_ref<unsigned char>(b, hidden::header_bytes), version_offset, 2));
            if (header.version != 1) return false;
            header.size = static_cast<int64_t>(crypto_detail::load_be64(b + size_offset));
            if (header.size < 0) return false;
            header.sector_size = static_cast<int32_t>(crypto_detail::load_be32(b + sector_size_offset));
            if (header.sector_size < 16) return false;
            std::memcpy(header.data_keys, b + data_keys_offset, hidden::key_bytes);
        }

        const int64_t sector_size = header.sector_size;
        if (header.size > INT64_MAX - sector_size - 3) return false;
        const int64_t sectors = (header.size + 4 + sector_size - 1) / sector_size;
        const int64_t total = sectors * sector_size;
        if (total >= INT32_MAX) return false;
        out.resize(static_cast<int32_t>(total));
        if (fs::file::read(h, out.data(), out.size()) != out.size()) return false;

        xts cipher;
        set_keys(cipher, xts::direction::decrypt, header.data_keys);
        auto* bytes = reinterpret_cast<unsigned char*>(out.data());
        for (int64_t i = 0; i < sectors; ++i)
            cipher.process_unit(static_cast<uint64_t>(i),
                                array_ref<unsigned char>(bytes + i * sector_size, header.sector_size));
        hash::crc32 crc;
        crc.put(bytes, out.size() - 4);
        if (crc.finish() != crypto_detail::load_be32(bytes + out.size() - 4)) return false;
        explicit_bzero(bytes + header.size, static_cast<size_t>(total - header.size));
        out.resize(static_cast<int32_t>(header.size));
        fs::file::close(h);
        guard.ok = true;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool read_all(array_const_ref<char> native_path, array<unsigned char, 0>& out) { return read_whole(native_path, out); }

bool read_all_text(array_const_ref<char> native_path, string& out) { return read_whole(native_path, out); }

bool write_all(array_const_ref<char> native_path, array_const_ref<unsigned char> bytes) {
    try {
        handle h;
        fs::file::open_result opened = fs::file::open_result::general_error;
        fs::file::open(h, native_path, mode_write, &opened);
        if (!h.valid()) return false;
        if (fs::file::write(h, bytes.data(), bytes.size()) != bytes.size()) return false;
        fs::file::set_end(h);
        fs::file::flush(h);
        return fs::file::close(h) == 0;
    } catch (...) {
        return false;
    }
}

bool save_atomically(array_const_ref<char> target, array_const_ref<unsigned char> bytes) {
    return save_with(target, [&](handle& h) { return fs::file::write(h, bytes.data(), bytes.size()) == bytes.size(); });
}

bool save_atomically_encrypted(array_const_ref<char> target, key_derivation_function::random_key key,
                               array_const_ref<unsigned char> bytes) {
    if (key.bytes.size() < minimum_key_bytes) return false;
    return save_with(target, [&](handle& h) { return write_container(h, key, bytes); });
}

bool write_all_encrypted(array_const_ref<char> native_path, key_derivation_function::random_key key,
                         array_const_ref<unsigned char> bytes) {
    if (key.bytes.size() < minimum_key_bytes) return false;
    try {
        handle h;
        fs::file::open_result opened = fs::file::open_result::general_error;
        fs::file::open(h, native_path, mode_write, &opened);
        if (!h.valid()) return false;
        if (!write_container(h, key, bytes)) return false;
        return fs::file::close(h) == 0;
    } catch (...) {
        return false;
    }
}

bool read_all_encrypted(array_const_ref<char> native_path, key_derivation_function::random_key key,
                        array<unsigned char, 0>& out) {
    return read_container(native_path, key, out);
}

bool read_all_text_encrypted(array_const_ref<char> native_path, key_derivation_function::random_key key, string& out) {
    return read_container(native_path, key, out);
}

bool read_all_text_encrypted(const filesystem2::path& file, key_derivation_function::random_key key, string& out) {
    out.clear();
    string native;
    if (!file.to_native(native)) return false;
    return read_container(native, key, out);
}

namespace hidden {

void derive_header_keys(key_derivation_function::random_key key, const unsigned char* salt,
                        unsigned char* header_keys) {
    key_derivation_function::pbkdf2 kdf(key, array_const_ref<unsigned char>(salt, salt_bytes), header_key_iterations);
    kdf.read(array_ref<unsigned char>(header_keys, key_bytes));
}

void seal_header(unsigned char* block, const unsigned char* header_keys) {
    hash::crc32 crc;
    crc.put(block + 64, crc_offset - 64);
    crypto_detail::store_be32(block + crc_offset, crc.finish());
    xts cipher;
    set_keys(cipher, xts::direction::encrypt, header_keys);
    cipher.process_unit(0, array_ref<unsigned char>(block + 64, header_bytes - 64));
}

bool open_header(unsigned char* block, const unsigned char* header_keys) {
    xts cipher;
    set_keys(cipher, xts::direction::decrypt, header_keys);
    cipher.process_unit(0, array_ref<unsigned char>(block + 64, header_bytes - 64));
    hash::crc32 crc;
    crc.put(block + 64, crc_offset - 64);
    return crc.finish() == crypto_detail::load_be32(block + crc_offset);
}

}  // namespace hidden

namespace hidden {

background_work_handle<bool> atomic_save_async(string target, deserializer2 source) {
    return background_work_handle<bool>::launch([&](shared_ptr<background_work_context<bool>> context) {
        return auto_ptr<message>(new save_work(std::move(context), std::move(target), std::move(source)));
    });
}

}  // namespace hidden

}  // namespace zel::file_contents
