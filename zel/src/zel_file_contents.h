#pragma once
// Files handled whole: read a file into memory, write a memory block as a file, and replace a file
// atomically so that readers never see a half-written version, on the calling thread or as background
// work whose result comes back to the caller's message loop. Paths are native texts (UTF-8).
//
// Every function answers false on failure and never throws. An atomic save writes a temporary file
// of its own beside the target (the target's name, a random part and ".temp", created exclusively and
// held locked while it is written), forces it to the disk, renames it over the target and forces the
// folder to the disk; a failed save removes its temporary and never touches the target. A successful
// save removes temporaries that earlier saves of the same target left behind, except those in use.

#include <cstdint>

#include "zel_array.h"
#include "zel_background_work.h"
#include "zel_stream.h"

namespace zel::file_contents {

// The file's bytes; false (and an empty output) when it cannot be opened or read whole, or when it
// holds 2147483647 bytes or more.
bool read_all(array_const_ref<char> native_path, array<unsigned char, 0>& out);
bool read_all_text(array_const_ref<char> native_path, string& out);

// Creates or truncates the file and writes the bytes; true when they are written, forced to the disk
// and the file closed.
bool write_all(array_const_ref<char> native_path, array_const_ref<unsigned char> bytes);

// Replaces the target with the bytes atomically.
bool save_atomically(array_const_ref<char> target, array_const_ref<unsigned char> bytes);

namespace hidden {

// Saves everything the source yields atomically over the target on a pool thread, in chunks of
// 4194304 bytes; the result (true: the target holds the stream's bytes) is in the handle once its
// notification arrives. The source must not be used by anyone else afterwards; an empty source
// counts as empty content. A source reporting a negative count fails the save.
background_work_handle<bool> atomic_save_async(string target, deserializer2 source);

}  // namespace hidden

}  // namespace zel::file_contents
