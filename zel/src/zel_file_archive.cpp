#include "zel_file_archive.h"

#include <string.h>

#include <cstring>
#include <exception>

#include "zel_charset.h"
#include "zel_filesystem2_platform.h"
#include "zel_format.h"
#include "zel_hidden.h"
#include "zel_time_platform.h"
#include "zel_zlib.h"

namespace zel::file_archive::tar {
namespace {

constexpr int32_t buffer_size = 16384;
constexpr int32_t block = 512;

// Paths in notes read as this platform writes them ('/' between components); a root the platform
// has not got falls back to the portable rendering.
string path_text(const filesystem2::path& p) {
    string out;
    if (!p.to_native(out)) p.to_string(out);
    return out;
}

int64_t padded(int64_t size) { return (size + block - 1) / block * block; }

// ---- sources ------------------------------------------------------------------------------

class file_input final : public writer_input_source {
public:
    explicit file_input(const filesystem2::path& p) {
        filesystem2::file::open_result opened = filesystem2::file::open_result::general_error;
        handle_ = filesystem2::file::open_path(p, 22, &opened);
        if (!handle_.valid())
            errors.push(static_cast<int32_t>(opened), filesystem2::file::open_result_domain(), location::current(),
                        path_text(p));
    }
    int32_t read(array_ref<unsigned char> bytes) override {
        return filesystem2::file::read(handle_, bytes.data(), bytes.size());
    }

private:
    filesystem2::file::handle handle_;
};

class stream_input final : public writer_input_source {
public:
    explicit stream_input(deserializer& stream) : stream_(stream) {}
    int32_t read(array_ref<unsigned char> bytes) override { return stream_.read(bytes); }

private:
    deserializer& stream_;
};

class memory_input final : public writer_input_source {
public:
    explicit memory_input(array_const_ref<unsigned char> bytes) : rest_(bytes) {}
    int32_t read(array_ref<unsigned char> bytes) override {
        const int32_t n = bytes.size() < rest_.size() ? bytes.size() : rest_.size();
        if (n > 0) std::memcpy(bytes.data(), rest_.data(), static_cast<std::size_t>(n));
        rest_ = array_const_ref<unsigned char>(rest_.data() + n, rest_.size() - n);
        return n;
    }

private:
    array_const_ref<unsigned char> rest_;
};

// ---- the archive file ---------------------------------------------------------------------

class file_output final : public writer_output_sink {
public:
    file_output(const filesystem2::path& target, int32_t overwrite) : target_text_(path_text(target)) {
        filesystem2::file::open_result opened = filesystem2::file::open_result::general_error;
        if (target.to_native(native_)) {
            filesystem2::file::open(handle_, native_, overwrite == 1 ? 13 : 12, &opened);
        }
        if (!handle_.valid())
            errors.push(static_cast<int32_t>(opened), filesystem2::file::open_result_domain(), location::current(),
                        target_text_);
    }
    ~file_output() override {
        if (!handle_.valid()) return;
        filesystem2::file::close(handle_);
        if (!complete) filesystem2::file::remove(native_);
    }
    void write(array_const_ref<unsigned char> bytes) override {
        const int32_t written = filesystem2::file::write(handle_, bytes.data(), bytes.size());
        if (written < bytes.size()) {
            string note(target_text_);
            note.append("\nPartial write; possibly out of disk space.");
            errors.push(generic_error::subcomponent_failure, generic_error::domain(), location::current(), note);
        }
    }
    void flush() override { filesystem2::file::flush(handle_); }

private:
    string target_text_;
    string native_;
    filesystem2::file::handle handle_;
};

// ---- header -------------------------------------------------------------------------------

void put_octal(unsigned char* field, int32_t digits, uint64_t value) {
    static const char octal[] = "01234567";
    for (int32_t i = digits - 1; i >= 0; --i) {
        field[i] = static_cast<unsigned char>(octal[value & 7]);
        value >>= 3;
    }
}

void build_header(unsigned char* header, const string& name, int64_t size, int64_t mtime) {
    hidden::zero_fill_512(header);
    std::memcpy(header, name.data(), static_cast<std::size_t>(name.size()));
    std::memcpy(header + 100, "0000600", 8);
    std::memcpy(header + 108, "0000000", 8);
    std::memcpy(header + 116, "0000000", 8);
    put_octal(header + 124, 11, static_cast<uint64_t>(size));
    put_octal(header + 136, 11, static_cast<uint64_t>(mtime));
    std::memset(header + 148, ' ', 8);
    header[156] = '0';
    uint32_t sum = 0;
    for (int32_t i = 0; i < block; ++i) sum += header[i];
    put_octal(header + 148, 7, sum);
}

// ---- the job ------------------------------------------------------------------------------

class job_failed {};

class job {
public:
    job(writer::shared_info& shared, writer_output_sink& sink)
        : shared_(shared), sink_(sink), compressor_(zlib::settings{1, 6}) {
        in_.resize(buffer_size);
        out_.resize(buffer_size);
    }
    ~job() {
        hidden::zero_fill_16384(in_.data());
        hidden::zero_fill_16384(out_.data());
    }

    void run() {
        int64_t now = time::now_unix().seconds;
        mtime_ = now < 0 ? 0 : (now > max_entry_size ? max_entry_size : now);
        compute_sizes();
        for (writer::entry& e : shared_.entries) write_entry(e);
        static const unsigned char zeros[1024] = {};
        add_consumed(1024);
        feed(array_const_ref<unsigned char>(zeros, 1024));
        for (;;) {
            array_ref<unsigned char> room(out_.data() + out_len_, buffer_size - out_len_);
            const int32_t state = compressor_.finish(room);
            out_len_ = buffer_size - room.size();
            if (state == zlib::deflate_stream::error) compressor_failed();
            drain();
            if (state == zlib::deflate_stream::finished) break;
        }
        sink_.flush();
        sink_.complete = true;
    }

private:
    [[noreturn]] void fail() { throw job_failed(); }

    void add_error(int32_t code, const string& note) {
        shared_.errors.push(code, generic_error::domain(), location::current(), note);
    }

    void add_consumed(int64_t n) {
        const std::lock_guard<std::mutex> guard(shared_.lock);
        shared_.consumed_bytes += n;
    }

    void compute_sizes() {
        int64_t total = 1024;
        for (writer::entry& e : shared_.entries) {
            const source& s = e.source;
            int64_t size = 0;
            switch (s.kind()) {
                case source::file: {
                    string native;
                    if (!e.source.file_path().to_native(native)) fail();
                    const filesystem2::file::size_result r = filesystem2::file::size_of(native);
                    if (r.code != filesystem2::file::size_result::success) fail();
                    size = r.size();
                    break;
                }
                case source::stream:
                    size = s.stream_ref()->remaining().value();
                    break;
                case source::bytes:
                    size = s.bytes_ref().size();
                    break;
                case source::text:
                    size = s.text_ref().size();
                    break;
                default:
                    fail();
            }
            if (size > max_entry_size || size < 0) {
                string note = path_text(e.name);
                format::format(note, "\nThe archive entry is too long (%{} bytes; the limit is %{} bytes)", size,
                               max_entry_size);
                add_error(generic_error::syntax_error, note);
                fail();
            }
            e.size = size;
            total += block + padded(size);
        }
        const std::lock_guard<std::mutex> guard(shared_.lock);
        shared_.total_bytes = total;
    }

    void write_entry(writer::entry& e) {
        {
            const std::lock_guard<std::mutex> guard(shared_.lock);
            shared_.current_entry = e.name;
            shared_.consumed_bytes += block;
        }
        wstring wide;
        e.name.append_components(wide, e.name.components.size());
        string name;
        utf8::append_from_utf16(
            name, array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(wide.data()), wide.size() * 2));
        for (char& c : name)
            if (c == '\\') c = '/';
        if (name.size() > max_name_bytes) {
            string note = path_text(e.name);
            format::format(note, "\nThe archive entry name is too long  (%{} bytes; the limit is %{} bytes)",
                           name.size(), max_name_bytes);
            add_error(generic_error::syntax_error, note);
            fail();
        }

        auto_ptr<writer_input_source> input;
        switch (e.source.kind()) {
            case source::file:
                input.reset(new file_input(e.source.file_path()));
                break;
            case source::stream:
                input.reset(new stream_input(*e.source.stream_ref().get()));
                break;
            case source::bytes:
                input.reset(new memory_input(e.source.bytes_ref()));
                break;
            default:
                input.reset(new memory_input(array_const_ref<unsigned char>(
                    reinterpret_cast<const unsigned char*>(e.source.text_ref().data()), e.source.text_ref().size())));
                break;
        }

        build_header(in_.data(), name, e.size, mtime_);
        int32_t pending = block;
        int64_t total = 0;
        bool ended = false;
        for (;;) {
            if (!ended && pending < buffer_size && input->errors.empty()) {
                const int32_t got = input->read(array_ref<unsigned char>(in_.data() + pending, buffer_size - pending));
                if (got > 0) {
                    pending += got;
                    total += got;
                    add_consumed(got);
                } else {
                    ended = true;
                }
            }
            if (!input->errors.empty()) {
                shared_.errors.append_copies(input->errors);
                fail();
            }
            // A source that delivers more than its size never ends the entry early.
            if (total > e.size || (ended && pending == 0)) {
                if (total != e.size) {
                    string note = path_text(e.name);
                    note.append("\nInput data size mismatch.");
                    add_error(generic_error::subcomponent_failure, note);
                    fail();
                }
                break;
            }
            if (pending == 0) continue;
            array_const_ref<unsigned char> in(in_.data(), pending);
            const int32_t consumed = compress(in);
            pending -= consumed;
            if (pending > 0 && consumed > 0)
                std::memmove(in_.data(), in_.data() + consumed, static_cast<std::size_t>(pending));
        }
        const int32_t padding = static_cast<int32_t>(padded(e.size) - e.size);
        if (padding > 0) {
            static const unsigned char zeros[block] = {};
            add_consumed(padding);
            feed(array_const_ref<unsigned char>(zeros, padding));
        }
    }

    // Hands bytes to the compressor once, draining when it made no progress or its output is full;
    // returns how many bytes it took.
    int32_t compress(array_const_ref<unsigned char> bytes) {
        array_const_ref<unsigned char> in = bytes;
        array_ref<unsigned char> room(out_.data() + out_len_, buffer_size - out_len_);
        const int32_t room_before = room.size();
        if (compressor_.deflate(room, in) == zlib::deflate_stream::error) compressor_failed();
        const int32_t taken = bytes.size() - in.size();
        out_len_ = buffer_size - room.size();
        if ((taken == 0 && room.size() == room_before) || out_len_ == buffer_size) drain();
        return taken;
    }

    void feed(array_const_ref<unsigned char> bytes) {
        while (!bytes.empty()) {
            const int32_t taken = compress(bytes);
            bytes = array_const_ref<unsigned char>(bytes.data() + taken, bytes.size() - taken);
        }
    }

    [[noreturn]] void compressor_failed() {
        compressor_.init_errors(shared_.errors);
        fail();
    }

    void drain() {
        if (out_len_ == 0 || !sink_.errors.empty() || sink_.complete) return;
        sink_.write(array_const_ref<unsigned char>(out_.data(), out_len_));
        if (!sink_.errors.empty()) {
            shared_.errors.append_copies(sink_.errors);
            fail();
        }
        {
            const std::lock_guard<std::mutex> guard(shared_.lock);
            shared_.written_bytes += out_len_;
        }
        out_len_ = 0;
    }

    writer::shared_info& shared_;
    writer_output_sink& sink_;
    zlib::deflate_stream compressor_;
    array<unsigned char, 0> in_;
    array<unsigned char, 0> out_;
    int32_t out_len_ = 0;
    int64_t mtime_ = 0;
};

}  // namespace

source source::from_file(filesystem2::path p) {
    source s;
    s.kind_ = file;
    s.file_ = std::move(p);
    return s;
}
source source::from_stream(deserializer2 d) {
    source s;
    s.kind_ = stream;
    s.stream_ = std::move(d);
    return s;
}
source source::from_bytes(array<unsigned char, 0> b) {
    source s;
    s.kind_ = bytes;
    s.bytes_ = std::move(b);
    return s;
}
source source::from_text(string t) {
    source s;
    s.kind_ = text;
    s.text_ = std::move(t);
    return s;
}

void writer::add(filesystem2::path name, tar::source&& src) {
    if (state_ != idle) return;
    if (!shared_) shared_ = make_shared<shared_info>();
    entry e;
    e.name = std::move(name);
    e.source = std::move(src);
    src.kind_ = source::empty;
    shared_->entries.push_back(std::move(e));
}

void writer::set_state(int32_t state) {
    state_ = state;
    notification_.post();
}

void writer::start(optional<filesystem2::path> target, int32_t overwrite) {
    if (state_ != idle) return;
    set_state(running);
    if (!shared_) shared_ = make_shared<shared_info>();
    shared_->target = std::move(target);
    shared_->overwrite = overwrite;
    bool ok = false;
    if (shared_->target) {
        try {
            run_job();
            ok = true;
        } catch (const job_failed&) {
        } catch (const exception& e) {
            string text;
            e.append_message(text);
            shared_->errors.push(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                                 text);
        } catch (const std::exception& e) {
            shared_->errors.push(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                                 array_const_ref<char>(e.what()));
        }
    }
    if (!ok) {
        string note("Failed to create archive.");
        if (shared_->target) {
            note.push_back('\n');
            note.append(path_text(*shared_->target));
        }
        shared_->errors.push(generic_error::subcomponent_failure, generic_error::domain(), location::current(), note);
    }
    set_state(shared_->errors.empty() ? done : failed);
}

void writer::run_job() {
    file_output sink(*shared_->target, shared_->overwrite);
    if (!sink.errors.empty()) {
        shared_->errors.append_copies(sink.errors);
        throw job_failed();
    }
    job j(*shared_, sink);
    j.run();
}

error_stack& writer::errors(error_stack& out) const {
    if (state_ == failed && shared_) out.append_copies(shared_->errors);
    return out;
}

writer::progress writer::snapshot() const {
    progress p;
    if (!shared_) return p;
    const std::lock_guard<std::mutex> guard(shared_->lock);
    p.current_entry = shared_->current_entry;
    p.total_bytes = shared_->total_bytes;
    p.consumed_bytes = shared_->consumed_bytes;
    p.written_bytes = shared_->written_bytes;
    return p;
}

}  // namespace zel::file_archive::tar
