#pragma once
// The persistent incident file: log entries written synchronously, in the committing thread, to one
// process-wide ring file of at most 2 MiB, so that they survive a crash. Nothing is written while the
// file's path is empty, which it is until set_path names a file.
//
// File format: bytes 0-7 hold the offset where the next text goes, as 8 upper-case hexadecimal digits
// ("00000008" for an empty ring); from offset 8 on, rendered entries one after the other. When the text
// reaches offset 0x200000 it goes on at offset 8 over the oldest text; after such a wrap the file keeps
// the size 0x200000 and the oldest text starts at the header's offset. An unreadable or inconsistent
// header restarts the ring at offset 8.
//
// One lock serialises the writers of the process; every write opens, writes, flushes and closes the
// file. Failures of the file are swallowed: writing never disturbs the committing code.

#include <cstdint>

#include "zel_array.h"
#include "zel_filesystem2_common.h"
#include "zel_filesystem2_platform.h"
#include "zel_incident.h"

namespace zel::incident::persistent_file {

inline constexpr int32_t file_limit = 0x200000;
inline constexpr int32_t header_size = 8;
// The longest text one write keeps (its last bytes).
inline constexpr int32_t text_limit = file_limit - header_size;

// Names the file (an empty path stops the writing) and lets committed entries that a filter marks
// `persist` reach it. Any thread.
void set_path(const filesystem2::path& file_path);
// The current path.
filesystem2::path current_path();

// Renders the entry (entry::format, no previous entry, time shown) and appends it to the ring. Never
// throws.
void write(const entry& e) noexcept;

// Appends the text to the ring in the open file (see the format above); a text longer than
// text_limit keeps its last text_limit bytes. Failures of the file layer are thrown.
void append_to_ring(const filesystem2::file::handle& file, array_const_ref<char> text);

// A piece of work on the open file, run under the process-wide lock.
class processor {
public:
    virtual ~processor();

    // Takes the lock; when the path is set and this thread is not already running a processor, calls
    // prepare, opens the file (creating it and the missing folders above it) and calls process_file.
    // Every exception is swallowed after the lock is released.
    void run() noexcept;

protected:
    // Runs once the lock is held and the path is known; does nothing by default.
    virtual void prepare();
    // Does the work; the file is closed afterwards in any case.
    virtual void process_file(filesystem2::file::handle&& file) = 0;
};

}  // namespace zel::incident::persistent_file
