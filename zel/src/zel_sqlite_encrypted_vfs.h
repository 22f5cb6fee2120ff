#pragma once
// Enciphered SQLite databases: a virtual file system that sits between SQLite and a base file system
// (the platform's "unix" one by default) and keeps every file SQLite opens through it (the database, its
// journal, temporary files) enciphered on disk.
//
// File format: a 512-byte header (a random 64-byte salt in the clear, then one XTS-AES-256 unit under keys
// derived from the object's key bytes and the salt holding an 18-byte marker, version 1, the file's random
// 64-byte data key and a CRC-32), followed by the SQLite image in 512-byte XTS-AES-256 sectors under the
// data key, image byte i at file offset 512 + i, the tweak of each sector being its number in the file.
//
// Rules the object enforces:
// - the key is machine-made random key material of at least file_contents::minimum_key_bytes bytes (a
//   database key): the header keys use 1000 PBKDF2 iterations, which is only sound for such keys; a
//   password a person chose is first turned into key bytes with a proper work factor;
// - one object serves one database: the first main database opened through it is the only one it
//   opens (its journal and temporary files go through it too); create one object, with a name of its
//   own, per database;
// - files offer version-1 methods only: no shared memory, so no WAL and no memory mapping; write-ahead
//   log files are refused, and the main database accepts only the DELETE and TRUNCATE journal modes;
// - the chunk-size and memory-map file controls are refused, since their sizes would not count the
//   header.
//
// No lock of its own: opens, closes and deletes through one object must not run on two threads at once.
// Key material (key bytes, salts, header keys, data keys, key schedules, header and sector buffers) is
// wiped before its memory is released.

#include <sqlite3.h>

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_key_derivation_function_pbkdf2.h"
#include "zel_optional.h"

namespace zel::sqlite {

class encrypted_vfs;

namespace encryption {

// The plain content of a header. Wiped when it goes.
struct header_fields {
    uint32_t version = 0;
    unsigned char salt[64] = {};
    unsigned char data_key[64] = {};

    header_fields() = default;
    header_fields(const header_fields&) = delete;
    header_fields& operator=(const header_fields&) = delete;
    ~header_fields();
};

inline constexpr int32_t header_bytes = 512;
inline constexpr int32_t sector_bytes = 512;

}  // namespace encryption

class encrypted_vfs {
public:
    // The salts seen by one object with their derived header keys, the name each was last opened under,
    // and the key bytes. Entries are never removed: a deleted file's entry is marked free and its salt
    // goes to the next new file, whose header key is then already derived.
    class key_table {
    public:
        static constexpr uint8_t derived = 1;  // the header key is set
        static constexpr uint8_t freed = 2;    // the file was deleted; its salt may be reused

        explicit key_table(array_const_ref<unsigned char> password);
        key_table(const key_table&) = delete;
        key_table& operator=(const key_table&) = delete;

        // The entry holding the salt (all 64 bytes compared), or -1.
        int32_t find(const unsigned char* salt) const;
        // The entry holding the salt, appended (no key, no name, no flags) when absent.
        int32_t find_or_append(const unsigned char* salt);
        // The salt of the first freed entry, taking it (its freed flag is cleared); false when none.
        bool take_freed_salt(unsigned char* salt);
        // Records the name the entry's file is open under.
        void set_name(int32_t entry, array_const_ref<char> name);
        // Marks the entry's file as gone: no name, freed.
        void release(int32_t entry);
        // Marks every entry whose name equals the given one as gone.
        void release_name(array_const_ref<char> name);

        int32_t size() const { return entries_.size(); }
        uint8_t flags(int32_t entry) const { return entries_[entry].flags; }
        array_const_ref<char> name(int32_t entry) const { return entries_[entry].name; }
        const unsigned char* salt(int32_t entry) const { return entries_[entry].salt; }
        // The entry's 64-byte header key; set_derived marks it filled.
        unsigned char* header_key(int32_t entry) { return entries_[entry].header_key; }
        void set_derived(int32_t entry) { entries_[entry].flags |= derived; }
        array_const_ref<unsigned char> password() const { return password_; }

    private:
        struct entry {
            unsigned char salt[64] = {};
            unsigned char header_key[64] = {};
            uint8_t flags = 0;
            string name;

            entry() = default;
            entry(entry&& other) noexcept;
            entry& operator=(entry&& other) noexcept;
            ~entry();
        };

        array<entry, 0> entries_;  // released blocks are wiped by the array
        array<unsigned char, 0> password_;
    };

    // A new object over the base file system of that name (none: SQLite's default), or null when SQLite
    // knows no such base, when the own name is empty or already registered, or when the key is shorter
    // than file_contents::minimum_key_bytes. The object is not registered yet.
    static auto_ptr<encrypted_vfs> create(key_derivation_function::random_key password, array_const_ref<char> own_name,
                                          const optional<string>& base_name = optional<string>());

    // The registration record (null for a null object). Register it with sqlite3_vfs_register (not as the
    // default) before opening connections by the own name; unregister it with sqlite3_vfs_unregister after
    // the last connection is closed, before the object goes.
    static sqlite3_vfs* vfs(encrypted_vfs* object);

    encrypted_vfs(const encrypted_vfs&) = delete;
    encrypted_vfs& operator=(const encrypted_vfs&) = delete;
    // Wipes the key table. A record still registered is unregistered first.
    ~encrypted_vfs();

    key_table& keys() { return keys_; }
    sqlite3_vfs* base() const { return base_; }
    array_const_ref<char> name() const { return name_; }

    struct file;

private:
    encrypted_vfs(sqlite3_vfs* base, array_const_ref<char> name, array_const_ref<unsigned char> password);

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* out, int flags, int* out_flags);
    static int remove(sqlite3_vfs* vfs, const char* name, int sync_dir);

    sqlite3_vfs* base_;
    string name_;
    key_table keys_;
    sqlite3_vfs record_;
    string main_database_;  // the one database this object serves, once opened
};

namespace encryption {

// Writes the header of the fields into the 512-byte buffer (the header key comes from the table) and
// returns a view of it.
array_const_ref<unsigned char> write_header(const header_fields& fields, unsigned char* out,
                                            encrypted_vfs::key_table& keys);
// Deciphers the 512-byte header in place and checks its CRC-32, marker and version (1); on success the
// fields hold version, salt and data key.
bool read_header(header_fields& out, unsigned char* header, encrypted_vfs::key_table& keys);
// The header key of the salt (64 bytes), derived once per salt and kept in the table. The view is valid
// until the table next grows.
array_const_ref<unsigned char> derive_key(encrypted_vfs::key_table& keys, array_const_ref<unsigned char> salt);

}  // namespace encryption

}  // namespace zel::sqlite
