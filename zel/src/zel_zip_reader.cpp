#include "zel_zip_reader.h"

#include <cstring>

#include "zel_filesystem2_platform.h"
#include "zel_filesystem2_stream.h"
#include "zel_inflate.h"

namespace zel {
namespace {

constexpr int64_t max_compressed = 2147483648;

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The traditional PKWARE encryption of the ZIP application note.
class traditional_keys {
public:
    explicit traditional_keys(array_const_ref<char> password) {
        for (char c : password) update(static_cast<uint8_t>(c));
    }
    ~traditional_keys() { keys_[0] = keys_[1] = keys_[2] = 0; }
    uint8_t decrypt(uint8_t c) {
        const uint32_t temp = (keys_[2] | 2) & 0xFFFF;
        const uint8_t plain = static_cast<uint8_t>(c ^ ((temp * (temp ^ 1)) >> 8));
        update(plain);
        return plain;
    }

private:
    static uint32_t crc_byte(uint32_t crc, uint8_t b) {
        static const auto table = [] {
            struct t {
                uint32_t v[256];
            } out{};
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                out.v[n] = c;
            }
            return out;
        }();
        return table.v[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    void update(uint8_t c) {
        keys_[0] = crc_byte(keys_[0], c);
        keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
        keys_[2] = crc_byte(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
    }

    uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool zip_reader::read_exact(void* out, int32_t n) {
    auto* p = static_cast<unsigned char*>(out);
    int32_t done = 0;
    while (done < n) {
        const int32_t got = source_->read(array_ref<unsigned char>(p + done, n - done));
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

bool zip_reader::seek_to(int64_t position) { return source_->seekable()->seek_set(position) == position; }

void zip_reader::set_password(array_const_ref<char> password) {
    password_.clear();
    password_.append(password);
}

void zip_reader::close() {
    end_.reset();
    entries_.clear();
    password_ = string();  // the old block is wiped as it is released
    source_ = nullptr;
    source_size_ = 0;
}

bool zip_reader::open(deserializer& source) {
    close();
    if (source.seekable() == nullptr) return false;
    source_ = &source;
    try {
        source_size_ = source.seekable()->seek_end(0);
        if (source_size_ < 4) {
            close();
            return false;
        }
        // The last end-record signature, scanning back in blocks; a match at offset 0 does not count.
        int64_t record = -1;
        unsigned char block[4096 + 3];
        for (int64_t block_end = source_size_; block_end > 1 && record < 0;) {
            const int64_t block_start = block_end - 4096 > 1 ? block_end - 4096 : 1;
            const int64_t read_end = block_end + 3 < source_size_ ? block_end + 3 : source_size_;
            const int32_t n = static_cast<int32_t>(read_end - block_start);
            if (!seek_to(block_start) || !read_exact(block, n)) break;
            for (int32_t i = n - 4; i >= 0 && record < 0; --i) {
                if (block_start + i + 4 > source_size_ || block_start + i >= block_end) continue;
                if (block[i] == 0x50 && block[i + 1] == 0x4B && block[i + 2] == 0x05 && block[i + 3] == 0x06)
                    record = block_start + i;
            }
            block_end = block_start;
        }
        unsigned char fixed[18];
        if (record < 0 || !seek_to(record + 4) || !read_exact(fixed, 18)) {
            close();
            return false;
        }
        auto_ptr<end_record> end(new end_record());
        end->disk = u16(fixed);
        end->directory_disk = u16(fixed + 2);
        end->entries_on_disk = u16(fixed + 4);
        end->entries_total = u16(fixed + 6);
        end->directory_size = u32(fixed + 8);
        end->directory_offset = u32(fixed + 12);
        const uint16_t comment_length = u16(fixed + 16);
        end->comment.resize(comment_length);
        if (!read_exact(end->comment.data(), comment_length) || end->disk != 0 || end->directory_disk != 0 ||
            end->entries_on_disk != end->entries_total) {
            close();
            return false;
        }
        if (!seek_to(end->directory_offset)) {
            close();
            return false;
        }
        array<entry, 0> list;
        for (uint32_t i = 0; i < end->entries_total; ++i) {
            unsigned char h[46];
            if (!read_exact(h, 46) || u32(h) != 0x02014B50u) {
                close();
                return false;
            }
            entry e;
            e.version_made_by = u16(h + 4);
            e.version_needed = u16(h + 6);
            e.flags = u16(h + 8);
            e.method = u16(h + 10);
            e.time = u16(h + 12);
            e.date = u16(h + 14);
            e.crc32 = u32(h + 16);
            e.compressed_size = u32(h + 20);
            e.uncompressed_size = u32(h + 24);
            const uint16_t name_length = u16(h + 28);
            const uint16_t extra_length = u16(h + 30);
            const uint16_t entry_comment_length = u16(h + 32);
            e.disk_start = u16(h + 34);
            e.internal_attributes = u16(h + 36);
            e.external_attributes = u32(h + 38);
            e.local_header_offset = u32(h + 42);
            e.name.resize(name_length);
            string extra;
            extra.resize(extra_length);
            e.comment.resize(entry_comment_length);
            if (!read_exact(e.name.data(), name_length) || !read_exact(extra.data(), extra_length) ||
                !read_exact(e.comment.data(), entry_comment_length)) {
                close();
                return false;
            }
            list.push_back(std::move(e));
        }
        end_ = std::move(end);
        entries_.move_assign(list);
        return true;
    } catch (...) {
        close();
        return false;
    }
}

bool zip_reader::open_file(array_const_ref<char> native_path) {
    filesystem2::file::handle h;
    filesystem2::file::open_result opened = filesystem2::file::open_result::general_error;
    filesystem2::file::open(h, native_path, 22, &opened);
    if (!h.valid()) return false;
    deserializer2 file = filesystem2::file::make_deserializer(std::move(h));
    if (!open(*file.get())) return false;
    owned_source_ = std::move(file);
    source_ = owned_source_.get();
    return true;
}

bool zip_reader::extract(const entry& e, serializer& sink) {
    if (source_ == nullptr || source_->seekable() == nullptr) return false;
    // Larger entries cannot be held in one byte array.
    if (e.compressed_size > max_compressed ||
        e.compressed_size > static_cast<uint32_t>(array<unsigned char, 0>::capacity_limit))
        return false;
    const optional<int64_t> room = sink.remaining();
    if (room && *room < e.uncompressed_size) return false;
    if (e.method != 0 && e.method != 8) return false;
    if (e.encrypted() && password_.empty()) return false;
    try {
        unsigned char h[30];
        if (!seek_to(e.local_header_offset) || !read_exact(h, 30) || u32(h) != 0x04034B50u) return false;
        local_header local;
        local.version_needed = u16(h + 4);
        local.flags = u16(h + 6);
        local.method = u16(h + 8);
        local.time = u16(h + 10);
        local.date = u16(h + 12);
        local.crc32 = u32(h + 14);
        local.compressed_size = u32(h + 18);
        local.uncompressed_size = u32(h + 22);
        const uint16_t name_length = u16(h + 26);
        const uint16_t extra_length = u16(h + 28);
        local.name.resize(name_length);
        if (!read_exact(local.name.data(), name_length)) return false;
        const int64_t data_start = e.local_header_offset + 30 + name_length + extra_length;
        // The data must lie within the archive before anything is allocated for it.
        if (data_start + e.compressed_size > source_size_ || !seek_to(data_start)) return false;

        // The buffer is wiped when it is released.
        array<unsigned char, 0> data;
        data.resize(static_cast<int32_t>(e.compressed_size));
        if (!read_exact(data.data(), data.size())) return false;

        array_const_ref<unsigned char> input = data;
        if (e.encrypted()) {
            if (data.size() < 12) return false;
            traditional_keys keys(password_);
            for (unsigned char& b : data) b = keys.decrypt(b);
            input = array_const_ref<unsigned char>(data.data() + 12, data.size() - 12);
        }

        inflate::output_window out(sink, e.uncompressed_size);
        bool ok = false;
        if (e.method == 0) {
            ok = input.size() <= static_cast<int32_t>(e.uncompressed_size);
            for (int32_t i = 0; ok && i < input.size(); ++i) ok = out.put(input[i]);
            ok = ok && out.flush();
        } else {
            ok = inflate::decode(input, out);
        }
        return ok && out.total() == e.uncompressed_size && out.crc() == e.crc32;
    } catch (...) {
        return false;
    }
}

bool zip_reader::is_safe_name(array_const_ref<char> name) {
    const int32_t n = name.size();
    if (n == 0 || is_separator(name[0])) return false;
    if (n >= 2 && name[1] == ':') return false;
    int32_t start = 0;
    for (int32_t i = 0; i <= n; ++i) {
        if (i < n) {
            if (name[i] == 0) return false;
            if (!is_separator(name[i])) continue;
        }
        const int32_t length = i - start;
        if (length == 0) {
            if (i == n) break;  // a trailing separator names a folder
            return false;
        }
        if (name[start] == '.' && (length == 1 || (length == 2 && name[start + 1] == '.'))) return false;
        start = i + 1;
    }
    return true;
}

bool zip_reader::extract_to_folder(const entry& e, const filesystem2::path& folder) {
    if (!is_safe_name(e.name)) return false;
    filesystem2::path target = folder;
    filesystem2::path relative;
    relative.parse_utf8(e.name);
    for (const wstring& c : relative.components) target.components.push_back(c);
    if (!target.is_valid() || !target.is_inside(folder)) return false;
    const bool is_folder = is_separator(e.name[e.name.size() - 1]);
    if (is_folder) return filesystem2::folder::create_all(target) == filesystem2::folder::create_all_result::success;
    if (filesystem2::create_parent_folders(target) != filesystem2::folder::create_all_result::success) return false;
    string native;
    if (!target.to_native(native)) return false;
    filesystem2::file::handle h;
    filesystem2::file::open_result opened = filesystem2::file::open_result::general_error;
    filesystem2::file::open(h, native, 25, &opened);
    if (!h.valid()) return false;
    bool ok = false;
    {
        filesystem2::file::borrowing_serializer out(h);
        ok = extract(e, out);
    }
    ok = filesystem2::file::close(h) == 0 && ok;
    if (!ok) filesystem2::file::remove(native);
    return ok;
}

}  // namespace zel
