#pragma once
// The socket hub's copy of the system's hosts file: name-to-address entries consulted before any other
// resolution of an A or AAAA query. The file is read again only when its last-modified time changed.
// Runs on the hub's thread; no locking.

#include <cstdint>

#include "zel_array.h"
#include "zel_net_address.h"

namespace zel::network {

namespace system::dns {
// Appends the path of the system's hosts file ("/etc/hosts").
void hosts_file_path(string& out);
}  // namespace system::dns

class hosts_file_reader {
public:
    enum result : int32_t { loaded = 0, unchanged = 1, failed = 2 };

    // Files of this many bytes or more are refused.
    static constexpr int64_t size_limit = 0xA00000;

    // Loads the file at `path` into `table` when it changed since the last load (or the path changed);
    // an empty path empties the table. A failure leaves the table as it was.
    int32_t reload(array<address>& table, array_const_ref<char> path);

    // The entries of a hosts file's bytes, in file order: one per line with an address and a name (the
    // line's first name).
    static void parse(array_const_ref<char> bytes, array<address>& table);

private:
    string path_;
    int64_t last_modified_ = 0;
};

}  // namespace zel::network
