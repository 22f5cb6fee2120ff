#include "zel_incident_persistent_file.h"

#include <mutex>

#include "zel_number.h"

namespace zel::incident::persistent_file {

namespace {

// Open or create, read and write, others may read and write.
constexpr uint32_t open_mode = 63;

struct state {
    std::mutex lock;
    filesystem2::path path;

    static state& instance() {
        static state s;
        return s;
    }
};

// True while this thread runs a processor: a nested run is skipped.
thread_local bool busy = false;

bool is_empty(const filesystem2::path& p) noexcept { return p.root.empty() && p.components.empty(); }

void write_header(const filesystem2::file::handle& file, int32_t offset) {
    string header;
    format::format(header, "%{08X}", static_cast<uint32_t>(offset));
    filesystem2::file::write(file, header.data(), header.size());
}

class entry_writer final : public processor {
public:
    explicit entry_writer(const entry& e) : entry_(e) {}

private:
    void prepare() override { entry_.format(text_, nullptr, false); }
    void process_file(filesystem2::file::handle&& file) override { append_to_ring(file, text_.view()); }

    const entry& entry_;
    string text_;
};

}  // namespace

void set_path(const filesystem2::path& file_path) {
    state& s = state::instance();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.path = file_path;
    }
    if (!is_empty(file_path)) set_persistent_writer(&write);
}

filesystem2::path current_path() {
    state& s = state::instance();
    std::lock_guard<std::mutex> g(s.lock);
    return s.path;
}

void write(const entry& e) noexcept {
    entry_writer w(e);
    w.run();
}

void append_to_ring(const filesystem2::file::handle& file, array_const_ref<char> text) {
    namespace f = filesystem2::file;
    const int64_t size = f::size(file);
    int32_t pos = 0;
    bool fresh = size == 0;
    if (!fresh && (size < header_size || size > file_limit)) {
        f::set_end(file);
        fresh = true;
    } else if (!fresh) {
        char header[header_size];
        const int32_t got = f::read(file, header, header_size);
        int64_t value = 0;
        array_const_ref<char> rest;
        const bool valid = got == header_size &&
                           parse_hex_integer(value, INT32_MIN, INT32_MAX, array_const_ref<char>(header, got), &rest) &&
                           rest.empty() && value >= header_size && value <= size;
        if (valid) {
            pos = static_cast<int32_t>(value);
        } else {
            f::set_end(file);
            fresh = true;
        }
    }
    if (fresh) {
        write_header(file, header_size);
        pos = header_size;
    }

    int32_t n = text.size();
    const char* bytes = text.data();
    if (n > text_limit) {
        bytes += n - text_limit;
        n = text_limit;
    }
    if (pos + n > file_limit) {
        const int32_t first = file_limit - pos;
        if (first > 0) {
            f::seek(file, pos);
            f::write(file, bytes, first);
        }
        bytes += first;
        n -= first;
        pos = header_size;
    }
    f::seek(file, pos);
    f::write(file, bytes, n);
    const int32_t end = pos + n;
    f::seek(file, 0);
    write_header(file, end);
    f::flush(file);
}

processor::~processor() = default;

void processor::prepare() {}

void processor::run() noexcept {
    if (busy) return;
    state& s = state::instance();
    std::lock_guard<std::mutex> g(s.lock);
    if (is_empty(s.path)) return;
    busy = true;
    try {
        prepare();
        filesystem2::file::open_result result = filesystem2::file::open_result::success;
        filesystem2::file::handle file = filesystem2::file::open_path(s.path, open_mode, &result);
        if (!file.valid() && result == filesystem2::file::open_result::not_found &&
            filesystem2::create_parent_folders(s.path) == filesystem2::folder::create_all_result::success) {
            file = filesystem2::file::open_path(s.path, open_mode, &result);
        }
        if (file.valid()) process_file(std::move(file));
    } catch (...) {
        // A failing file must not disturb the committing code.
    }
    busy = false;
}

}  // namespace zel::incident::persistent_file
