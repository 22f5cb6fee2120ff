#pragma once
// File-system paths and the result codes of file and folder operations. A path is parsed from
// text into a root and components; whether it is usable is a separate question (is_valid), asked
// before anything touches the disk. Names that arrive from outside must pass is_valid.
//
// Roots: empty (relative), "\" (the file-system root, "/" on this platform), a drive root such as
// C:\ or a UNC root \\server\ (both parse and compare, but the platform layer refuses them).
// Separators on input are '\' and '/'; the rendered forms use '\', the native form '/'.
// Text comparison of roots and components ignores letter case.

#include <cstdint>

#include "zel_array.h"
#include "zel_error.h"

namespace zel::filesystem2 {

class path {
public:
    wstring root;
    array<wstring, 0> components;  // as written: ".", ".." and empty segments stay

    // Replaces root and components with those parsed from the text. Never fails.
    void parse(array_const_ref<char16_t> text);
    // The same for a UTF-8 text (a native path of this platform, for example).
    void parse_utf8(array_const_ref<char> text);

    bool is_valid() const;
    // The root is a well-formed UNC root.
    bool is_unc_root() const;
    // Compares the roots only.
    bool root_equals(const path& other) const;
    // Equal roots, equal component counts and equal components, ignoring case.
    bool equals(const path& other) const;
    // The components of b are a leading part of those of a. Both lists are first resolved: "." and
    // empty components are dropped and ".." removes the component before it; a ".." that would
    // climb above the start of its list makes the answer false, so "base\..\..\x" never counts as
    // lying inside "base".
    static bool components_start_with(const array<wstring, 0>& a, const array<wstring, 0>& b);
    // This path lies inside (or is) the folder: equal roots and components_start_with.
    bool is_inside(const path& folder) const {
        return root_equals(folder) && components_start_with(components, folder.components);
    }

    // Append the root followed by the first `count` components, '\' between them: as UTF-8 text
    // (to_string) or UTF-16 (append_components).
    void to_string(string& out, int32_t count) const;
    void append_components(wstring& out, int32_t count) const;
    void to_string(string& out) const { to_string(out, components.size()); }
    // Append the root text: UTF-16 (root_wide), UTF-8 (append_root).
    void root_wide(wstring& out) const { out.append(root); }
    void append_root(string& out) const;

    // Appends the native text of the first `count` components: UTF-8, joined with '/', the root "\"
    // written as "/". False, with nothing appended, for a drive or UNC root, which this platform has
    // not got.
    bool to_native(string& out, int32_t count) const;
    bool to_native(string& out) const { return to_native(out, components.size()); }

    // The position of a segment's extension dot: the last '.', except that ".." and a name whose
    // only dot is its first unit (or that has none) give the segment's length.
    static int32_t extension_position(array_const_ref<char16_t> segment);
};

// Replaces the extension of one segment: file.txt with md or .md gives file.md, file with md gives
// file.md, file.txt with an empty extension gives "file.".
void replace_extension(wstring& name, array_const_ref<char16_t> extension);

// Case-insensitive comparison of UTF-16 texts (same length, equal units after lower-casing).
bool equals_ignore_case(array_const_ref<char16_t> a, array_const_ref<char16_t> b);
// The character rules of names: 1 to 256 units, no white space at either end, no control unit,
// none of " * / : < > ? \ | and 127.
bool is_valid_component_name(array_const_ref<char16_t> name);
// At least one unit, no white space at either end, no control unit, none of
// " + , / : ; < = > ? [ \ ] | and 127.
bool is_valid_unc_server_name(array_const_ref<char16_t> name);

// What a path names.
enum class item_kind : int32_t { error = 0, not_found = 1, file = 2, folder = 3 };
array_const_ref<char> to_text(item_kind kind);  // "Error", "Not Found", "File", "Folder"

namespace file {

// The outcome of opening a file; its error domain is "FILE-OPEN".
enum class open_result : int32_t {
    success = 0,
    general_error = 1,
    invalid_mode = 2,
    not_found = 3,
    already_exists = 4,
    access_denied = 5,
    sharing_violation = 6,
};
// "Success", "General Error", "Invalid Mode", "Not Found", "Already Exists", "Access Denied",
// "Sharing Violation"; "!!!" for any other code.
array_const_ref<char> to_text(open_result code);
// The error domain "FILE-OPEN" of open results: the message of a code is its text above. An open
// failure enters an error stack as {code, this domain}.
const error_domain& open_result_domain() noexcept;

// Copy and move.
enum class transfer_result : int32_t {
    success = 0,
    general_error = 1,
    not_found = 2,
    already_exists = 3,
    access_denied = 4,
    sharing_violation = 5,
};
// Deleting a file.
enum class remove_result : int32_t {
    success = 0,
    general_error = 1,
    not_found = 2,
    access_denied = 3,
    sharing_violation = 4,
};

// The size of a file by path: a code and, on success, the size.
struct size_result {
    enum code_type : int32_t {
        success = 0,
        general_error = 1,
        not_file = 2,
        not_found = 3,
        access_denied = 4,
        sharing_violation = 5,
    };
    int32_t code = general_error;
    int64_t size_value = 0;

    // The size; raises zel::general_exception "Precondition violation" unless the code is success.
    int64_t size() const;
    // The size in decimal on success, else the code's text ("!!!" outside the codes).
    void to_string(string& out) const;
};

}  // namespace file

namespace folder {

// One listed folder entry.
struct entry {
    enum type_value : int32_t { file = 1, folder = 2 };
    int32_t type = file;
    wstring name;      // the entry's own name
    int64_t size = 0;  // meaningful for files
};

// The decision a removal callback takes for one entry.
enum class remove_entry_action : int32_t {
    skip = 0,
    remove = 1,
    recurse = 2,
    recurse_and_remove_if_empty = 3,
};
// "Skip", "Remove", "Recurse", "Recurse And Remove If Empty"; "!!!" for any other value.
array_const_ref<char> to_text(remove_entry_action action);

// Creating one folder.
enum class create_result : int32_t {
    success = 0,
    general_error = 1,
    not_found = 2,
    already_exists = 3,
    access_denied = 4
};
// Creating a chain of folders.
enum class create_all_result : int32_t { success = 0, general_error = 1, access_denied = 2 };
// Removing an empty folder.
enum class remove_result : int32_t {
    success = 0,
    general_error = 1,
    not_found = 2,
    not_empty = 3,
    access_denied = 4,
    sharing_violation = 5,
};
// Listing a folder.
enum class enumerate_result : int32_t { success = 0, general_error = 1, not_found = 2, access_denied = 3 };
// Removing a folder with everything in it.
enum class remove_recurse_result : int32_t {
    success = 0,
    general_error = 1,
    not_found = 2,
    access_denied = 3,
    sharing_violation = 4,
};

// Removes a folder with everything in it: every file is deleted and every folder removed once it is
// empty (symbolic links are removed as entries, never followed), then the folder itself. An empty
// text gives general_error, a folder that does not exist not_found.
remove_recurse_result try_remove_recurse(array_const_ref<char16_t> folder_text);
remove_recurse_result try_remove_recurse_path(const path& folder_path);

}  // namespace folder

// Removes everything inside the folder (the folder stays); the number of entries not removed, 1 for
// a path with neither root nor components.
int32_t remove_recursively(const path& folder_path);

// Sets a file's last-modified time from whole seconds since 1970.
bool set_last_modified_seconds(const path& file_path, int64_t seconds);

}  // namespace zel::filesystem2
