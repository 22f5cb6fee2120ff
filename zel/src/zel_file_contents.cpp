#include "zel_file_contents.h"

#include <climits>
#include <exception>

#include "zel_filesystem2_platform.h"
#include "zel_hidden.h"
#include "zel_number.h"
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

// A temporary file beside the target, created exclusively and held open.
class temporary_file {
public:
    explicit temporary_file(array_const_ref<char> target) {
        for (int attempt = 0; attempt < 8 && !handle_.valid(); ++attempt) {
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
            if (opened != fs::file::open_result::already_exists) break;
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
    try {
        {
            temporary_file temporary(target);
            if (!temporary.valid()) return false;
            if (fs::file::write(temporary.file(), bytes.data(), bytes.size()) != bytes.size()) return false;
            if (!temporary.commit(target)) return false;
        }
        remove_stale_temporaries(target);
        return true;
    } catch (...) {
        return false;
    }
}

namespace hidden {

background_work_handle<bool> atomic_save_async(string target, deserializer2 source) {
    return background_work_handle<bool>::launch([&](shared_ptr<background_work_context<bool>> context) {
        return auto_ptr<message>(new save_work(std::move(context), std::move(target), std::move(source)));
    });
}

}  // namespace hidden

}  // namespace zel::file_contents
