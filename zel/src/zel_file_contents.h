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
#include "zel_filesystem2_common.h"
#include "zel_key_derivation_function_pbkdf2.h"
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

// Enciphered files. The content is kept in a container: a 512-byte header holding a random salt and,
// enciphered under keys derived from the caller's key bytes (PBKDF2-HMAC-SHA-512, 1000 iterations), the
// file's own random data keys, the content's size and its sector size; then the content in 512-byte
// XTS-AES-256 sectors whose last 4 plaintext bytes hold a CRC-32 of everything before them. A wrong key, a
// damaged or truncated file and a file of another kind are all reported as false before any content is
// returned.
//
// The key is machine-made random key material of at least minimum_key_bytes bytes (a key store's key, a
// database key): the low iteration count is only sound for such keys. A password a person chose never
// goes here directly; derive key bytes from it first with a proper work factor (Argon2, or PBKDF2 with
// key_derivation_function::pbkdf2::minimum_password_iteration_count iterations). A shorter key is refused.
// Every buffer that held key material or plaintext of this layer is wiped before it is released.
inline constexpr int32_t minimum_key_bytes = 16;

// Creates or truncates the file and writes the container; true when it is written, forced to the disk
// and the file closed.
bool write_all_encrypted(array_const_ref<char> native_path, key_derivation_function::random_key key,
                         array_const_ref<unsigned char> bytes);
// The plaintext of a container; false, with an empty output, when the file is missing or unreadable, the
// key is wrong, or the file is damaged.
bool read_all_encrypted(array_const_ref<char> native_path, key_derivation_function::random_key key,
                        array<unsigned char, 0>& out);
bool read_all_text_encrypted(array_const_ref<char> native_path, key_derivation_function::random_key key, string& out);
// The same for a parsed path (rendered to its native text; a drive or UNC root gives false).
bool read_all_text_encrypted(const filesystem2::path& file, key_derivation_function::random_key key, string& out);
// Replaces the target with a container of the bytes atomically, as save_atomically does.
bool save_atomically_encrypted(array_const_ref<char> target, key_derivation_function::random_key key,
                               array_const_ref<unsigned char> bytes);

namespace hidden {

// The header primitives shared with the enciphered database files. A header block is 512 bytes: the
// salt in bytes 0-63, then one 448-byte XTS data unit (tweak 0) whose last 4 plaintext bytes (508-511)
// hold the big-endian CRC-32 of plaintext bytes 64-507.
constexpr int32_t header_bytes = 512;
constexpr int32_t salt_bytes = 64;
constexpr int32_t key_bytes = 64;  // K1 then K2 of XTS-AES-256
constexpr int32_t header_key_iterations = 1000;

// PBKDF2-HMAC-SHA-512 of the key bytes and the 64-byte salt, 1000 iterations, 64 bytes of output.
void derive_header_keys(key_derivation_function::random_key key, const unsigned char* salt, unsigned char* header_keys);
// Stores the CRC-32 at 508 and enciphers bytes 64-511 in place under the 64 header-key bytes.
void seal_header(unsigned char* block, const unsigned char* header_keys);
// Deciphers bytes 64-511 in place and answers whether the CRC-32 at 508 matches.
bool open_header(unsigned char* block, const unsigned char* header_keys);

// Saves everything the source yields atomically over the target on a pool thread, in chunks of
// 4194304 bytes; the result (true: the target holds the stream's bytes) is in the handle once its
// notification arrives. The source must not be used by anyone else afterwards; an empty source
// counts as empty content. A source reporting a negative count fails the save.
background_work_handle<bool> atomic_save_async(string target, deserializer2 source);

}  // namespace hidden

}  // namespace zel::file_contents
