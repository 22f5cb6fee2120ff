#pragma once
// Services of the platform layer for the desktop code above: the per-user base folders (the XDG base
// directories), a UUID from the system's random source, and the upper-case text form of a UUID.
// All functions are reentrant.

#include <cstdint>

#include "zel_array.h"
#include "zel_error.h"
#include "zel_location.h"
#include "zel_uuid.h"

namespace zel::win {

// The per-user base folders.
enum class known_folder : int32_t {
    data_home = 0,    // application data: $XDG_DATA_HOME, else $HOME/.local/share
    config_home = 1,  // settings: $XDG_CONFIG_HOME, else $HOME/.config
    cache_home = 2,   // caches: $XDG_CACHE_HOME, else $HOME/.cache
};

// Appends the folder's path (UTF-8, no trailing separator added) and returns true. The variable is
// used when it holds an absolute path; otherwise the folder lies below the home folder ($HOME when it
// is absolute, else the user's entry in the password database). On failure (an unknown folder, no home
// folder) the out string is unchanged, the result is false and, when an error stack is given, one
// entry is pushed onto it: the error number in the POSIX domain, the caller's location and the
// failing call as its note.
bool known_folder_path(string& out, known_folder folder, error_stack* errors,
                       const location& where = location::current());

// A random (version 4, RFC 4122 variant) UUID drawn from the system's random source.
uuid create_uuid();

// Appends the 36-character upper-case form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (data1, data2,
// data3, then the eight bytes of data4).
void append_uuid_text(string& out, const uuid& id);

}  // namespace zel::win
