#pragma once
// A read-only reader of ZIP archives: it opens an archive from a seekable byte source or a file,
// reads the central directory into a list of entries, and extracts one entry at a time into a byte
// sink with the DEFLATE decoder of zel_inflate.h, checking the entry's CRC-32 and size. Entries may be
// stored or deflated and protected with the traditional PKWARE encryption. Every failure is an answer
// of false. A reader belongs to one thread.
//
// Archives come from outside: extraction into a folder refuses entry names that are absolute, carry
// a drive, contain ".." or are otherwise not a plain relative path.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_filesystem2_common.h"
#include "zel_stream.h"

namespace zel {

class zip_reader {
public:
    struct end_record {
        uint16_t disk = 0;
        uint16_t directory_disk = 0;
        uint16_t entries_on_disk = 0;
        uint16_t entries_total = 0;
        uint32_t directory_size = 0;
        uint32_t directory_offset = 0;
        string comment;
    };

    struct entry {
        uint16_t version_made_by = 0;
        uint16_t version_needed = 0;
        uint16_t flags = 0;   // bit 0: encrypted
        uint16_t method = 0;  // 0 stored, 8 deflated
        uint16_t time = 0;
        uint16_t date = 0;
        uint32_t crc32 = 0;
        uint32_t compressed_size = 0;
        uint32_t uncompressed_size = 0;
        uint16_t disk_start = 0;
        uint16_t internal_attributes = 0;
        uint32_t external_attributes = 0;
        uint32_t local_header_offset = 0;
        string name;  // as stored
        string comment;

        bool encrypted() const noexcept { return (flags & 1) != 0; }
    };

    struct local_header {
        uint16_t version_needed = 0;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint16_t time = 0;
        uint16_t date = 0;
        uint32_t crc32 = 0;
        uint32_t compressed_size = 0;
        uint32_t uncompressed_size = 0;
        string name;
    };

    zip_reader() = default;
    ~zip_reader() { close(); }
    zip_reader(const zip_reader&) = delete;
    zip_reader& operator=(const zip_reader&) = delete;

    // Reads the end record and the central directory of an archive in a seekable source, which must
    // outlive the reader's use of it. A single-disk archive only; on failure the reader is closed.
    bool open(deserializer& source);
    // Opens the file (mode 22) and keeps it while the archive is open.
    bool open_file(array_const_ref<char> native_path);
    // Drops the entries, wipes the password and forgets the source.
    void close();

    const array<entry, 0>& entries() const noexcept { return entries_; }
    const end_record* end() const noexcept { return end_.get(); }
    // The password of encrypted entries (bytes; empty means none).
    void set_password(array_const_ref<char> password);

    // Writes the entry's bytes to the sink; true only when all were written and both the size and
    // the CRC-32 match the directory. The output never grows past the entry's uncompressed size.
    bool extract(const entry& e, serializer& sink);

    // True for a name that may be created below a folder: not empty, relative (no leading separator,
    // no drive), no "." or ".." component, no empty component inside, no NUL byte.
    static bool is_safe_name(array_const_ref<char> name);
    // Extracts the entry below the folder: a name ending in '/' makes a folder, any other a file made
    // with mode 25 (the parent folders first). Refuses unsafe names. A failed extraction removes the
    // file it began.
    bool extract_to_folder(const entry& e, const filesystem2::path& folder);

private:
    bool read_exact(void* out, int32_t n);
    bool seek_to(int64_t position);

    deserializer* source_ = nullptr;
    int64_t source_size_ = 0;
    auto_ptr<end_record> end_;
    array<entry, 0> entries_;
    string password_;
    deserializer2 owned_source_;
};

}  // namespace zel
