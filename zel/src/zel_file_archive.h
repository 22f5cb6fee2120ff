#pragma once
// The gzip-compressed tar archive writer: entries (files on disk, byte streams, bytes or texts in
// memory) are added while the writer is idle; one call runs the whole job on the calling thread,
// streaming through two fixed 16384-byte buffers. Failures never leave the job: they end up on an
// error stack that the owner reads afterwards, and a job that fails deletes the archive it began.
// State changes are announced by posting the owner's message from the notification holder.
//
// The writer and its entries belong to the calling thread; the progress (current entry and byte
// counts) may be read from any thread while the job runs.

#include <cstdint>
#include <mutex>

#include "zel_array.h"
#include "zel_error.h"
#include "zel_filesystem2_common.h"
#include "zel_message.h"
#include "zel_optional.h"
#include "zel_shared_ptr.h"
#include "zel_stream.h"

namespace zel::file_archive::tar {

// The largest entry size (eleven octal digits) and the longest entry name in UTF-8 bytes.
inline constexpr int64_t max_entry_size = 8589934591;
inline constexpr int32_t max_name_bytes = 99;

// Where an entry's bytes come from.
class source {
public:
    enum kind_value : uint8_t { file = 0, stream = 1, bytes = 2, text = 3, empty = 4 };

    source() = default;
    source(source&&) noexcept = default;
    source& operator=(source&&) noexcept = default;

    static source from_file(filesystem2::path p);
    static source from_stream(deserializer2 s);
    static source from_bytes(array<unsigned char, 0> b);
    static source from_text(string t);

    kind_value kind() const noexcept { return kind_; }
    const filesystem2::path& file_path() const noexcept { return file_; }
    const deserializer2& stream_ref() const noexcept { return stream_; }
    const array<unsigned char, 0>& bytes_ref() const noexcept { return bytes_; }
    const string& text_ref() const noexcept { return text_; }

private:
    friend class writer;
    kind_value kind_ = empty;
    filesystem2::path file_;
    deserializer2 stream_;
    array<unsigned char, 0> bytes_;
    string text_;
};

// A data source of the job: reads until 0; a source that fails records an error instead of throwing.
class writer_input_source {
public:
    virtual ~writer_input_source() = default;
    virtual int32_t read(array_ref<unsigned char> bytes) = 0;
    error_stack errors;
};

// The output of the job.
class writer_output_sink {
public:
    virtual ~writer_output_sink() = default;
    virtual void write(array_const_ref<unsigned char> bytes) = 0;
    virtual void flush() {}
    error_stack errors;
    bool complete = false;
};

class writer {
public:
    enum state_value : int32_t { idle = 0, running = 1, done = 2, failed = 3 };

    struct entry {
        filesystem2::path name;  // the name inside the archive
        tar::source source;
        int64_t size = 0;  // filled in by the job
    };

    struct shared_info {
        std::mutex lock;  // guards the four progress fields
        filesystem2::path current_entry;
        int64_t total_bytes = 0;     // uncompressed length of the whole archive
        int64_t consumed_bytes = 0;  // uncompressed bytes handed to the compressor
        int64_t written_bytes = 0;   // compressed bytes handed to the file
        array<entry, 0> entries;
        optional<filesystem2::path> target;
        int32_t overwrite = 0;
        error_stack errors;
    };

    struct progress {
        filesystem2::path current_entry;
        int64_t total_bytes = 0;
        int64_t consumed_bytes = 0;
        int64_t written_bytes = 0;
    };

    writer() = default;
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;

    // Moves the name and the source into a new last entry; once the job has left the idle state
    // nothing is added and the source stays with the caller.
    void add(filesystem2::path name, tar::source&& src);

    // The owner sets its message here; it is posted, with the holder as target, on state changes.
    message::holder& notification() noexcept { return notification_; }

    // Runs the whole job on the calling thread (only from the idle state). overwrite 1 replaces an
    // existing target; any other value fails when the target exists. Without a target the job fails.
    void start(optional<filesystem2::path> target, int32_t overwrite);

    // Appends copies of the job's errors when it failed.
    error_stack& errors(error_stack& out) const;

    int32_t state() const noexcept { return state_; }
    progress snapshot() const;

private:
    void set_state(int32_t state);
    void run_job();

    int32_t state_ = idle;
    message::holder notification_;
    shared_ptr<shared_info> shared_;
};

}  // namespace zel::file_archive::tar
