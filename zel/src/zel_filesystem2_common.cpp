#include "zel_filesystem2_common.h"

#include <locale.h>
#include <wctype.h>

#include "zel_charset.h"
#include "zel_exception.h"
#include "zel_filesystem2_platform.h"
#include "zel_number.h"

namespace zel::filesystem2 {
namespace {

// The character classes come from one fixed locale, so the answers never depend on the locale
// of the process; without it only ASCII letters fold and classify.
locale_t character_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char16_t lower(char16_t u) {
    if (u >= 'A' && u <= 'Z') return static_cast<char16_t>(u + ('a' - 'A'));
    if (u < 0x80) return u;
    const locale_t locale = character_locale();
    return locale != nullptr ? static_cast<char16_t>(towlower_l(u, locale)) : u;
}

bool is_alpha(char16_t u) {
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return true;
    if (u < 0x80) return false;
    const locale_t locale = character_locale();
    return locale != nullptr && iswalpha_l(u, locale) != 0;
}

bool is_space(char16_t u) {
    if (u == ' ' || (u >= 9 && u <= 13)) return true;
    if (u < 0x80) return false;
    const locale_t locale = character_locale();
    return locale != nullptr && iswspace_l(u, locale) != 0;
}

bool is_separator(char16_t u) { return u == '\\' || u == '/'; }

bool is_dot(array_const_ref<char16_t> s) { return s.size() == 1 && s[0] == '.'; }
bool is_dot_dot(array_const_ref<char16_t> s) { return s.size() == 2 && s[0] == '.' && s[1] == '.'; }

bool has_forbidden_unit(array_const_ref<char16_t> name, const char* forbidden) {
    for (char16_t u : name) {
        if (u < 32 || u == 127) return true;
        for (const char* f = forbidden; *f != 0; ++f)
            if (u == static_cast<char16_t>(*f)) return true;
    }
    return false;
}

bool is_drive_root(const wstring& root) {
    return root.size() == 3 && root[1] == ':' && root[2] == '\\' && is_alpha(root[0]);
}

void append_utf8(string& out, array_const_ref<char16_t> text) {
    utf8::append_from_utf16(
        out, array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size() * 2));
}

// Resolves "." , empty components and ".." into views of the remaining components; false when a
// ".." climbs above the start.
bool resolve(const array<wstring, 0>& components, array<array_const_ref<char16_t>, 0>& out) {
    for (const wstring& c : components) {
        if (c.empty() || is_dot(c)) continue;
        if (is_dot_dot(c)) {
            if (out.empty()) return false;
            out.pop_back();
            continue;
        }
        out.push_back(c.view());
    }
    return true;
}

}  // namespace

bool equals_ignore_case(array_const_ref<char16_t> a, array_const_ref<char16_t> b) {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool is_valid_component_name(array_const_ref<char16_t> name) {
    if (name.size() < 1 || name.size() > 256) return false;
    if (is_space(name[0]) || is_space(name[name.size() - 1])) return false;
    return !has_forbidden_unit(name, "\"*/:<>?\\|");
}

bool is_valid_unc_server_name(array_const_ref<char16_t> name) {
    if (name.size() < 1) return false;
    if (is_space(name[0]) || is_space(name[name.size() - 1])) return false;
    return !has_forbidden_unit(name, "\"+,/:;<=>?[\\]|");
}

void path::parse(array_const_ref<char16_t> text) {
    const int32_t n = text.size();
    wstring new_root;
    array<wstring, 0> new_components;
    int32_t i = 0;
    if (n > 1 && text[1] == ':' && (n == 2 || is_separator(text[2]))) {
        const char16_t drive[3] = {text[0], ':', '\\'};
        new_root.append(drive, 3);
        i = n == 2 ? 2 : 3;
    } else if (n >= 3 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2])) {
        int32_t j = 2;
        while (j < n && !is_separator(text[j])) ++j;
        new_root.append(u"\\\\", 2);
        new_root.append(text.data() + 2, j - 2);
        new_root.push_back('\\');
        i = j < n ? j + 1 : j;
    } else if (n > 0 && is_separator(text[0])) {
        new_root.push_back('\\');
        i = 1;
    }
    while (i < n) {
        int32_t j = i;
        while (j < n && !is_separator(text[j])) ++j;
        new_components.emplace_back(array_const_ref<char16_t>(text.data() + i, j - i));
        i = j + 1;
    }
    root.move_assign(new_root);
    components.move_assign(new_components);
}

void path::parse_utf8(array_const_ref<char> text) {
    wstring wide;
    utf16::wide_byte_sink sink(wide);
    charset::decoder decoder(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
        charset::utf_8, 0xFFFD);
    utf16::append_from_decoder(sink, decoder);
    parse(wide);
}

bool path::is_unc_root() const {
    if (root.size() < 4 || root[0] != '\\' || root[1] != '\\' || root[root.size() - 1] != '\\') return false;
    return is_valid_unc_server_name(array_const_ref<char16_t>(root.data() + 2, root.size() - 3));
}

bool path::is_valid() const {
    if (root.empty() && components.empty()) return false;
    const bool root_ok = root.empty() || (root.size() == 1 && root[0] == '\\') || is_drive_root(root) || is_unc_root();
    if (!root_ok) return false;
    for (const wstring& c : components) {
        if (is_dot(c) || is_dot_dot(c)) continue;
        if (!is_valid_component_name(c)) return false;
    }
    if (!root.empty()) {
        int32_t counter = 0;
        for (int32_t i = components.size() - 1; i >= 0; --i) {
            const wstring& c = components[i];
            if (is_dot_dot(c)) {
                --counter;
            } else if (!is_dot(c) && counter < 0) {
                ++counter;
            }
        }
        if (counter < 0) return false;
    }
    return true;
}

bool path::root_equals(const path& other) const {
    if (root.empty() || other.root.empty()) return root.empty() && other.root.empty();
    const bool single = root.size() == 1 && root[0] == '\\';
    const bool other_single = other.root.size() == 1 && other.root[0] == '\\';
    if (single || other_single) return single && other_single;
    if (is_drive_root(root) && is_drive_root(other.root)) return lower(root[0]) == lower(other.root[0]);
    if (is_unc_root() && other.is_unc_root()) {
        return equals_ignore_case(array_const_ref<char16_t>(root.data() + 2, root.size() - 3),
                                  array_const_ref<char16_t>(other.root.data() + 2, other.root.size() - 3));
    }
    return false;
}

bool path::equals(const path& other) const {
    if (!root_equals(other) || components.size() != other.components.size()) return false;
    for (int32_t i = 0; i < components.size(); ++i)
        if (!equals_ignore_case(components[i], other.components[i])) return false;
    return true;
}

bool path::components_start_with(const array<wstring, 0>& a, const array<wstring, 0>& b) {
    array<array_const_ref<char16_t>, 0> ra;
    array<array_const_ref<char16_t>, 0> rb;
    if (!resolve(a, ra) || !resolve(b, rb)) return false;
    if (rb.size() > ra.size()) return false;
    for (int32_t i = 0; i < rb.size(); ++i)
        if (!equals_ignore_case(ra[i], rb[i])) return false;
    return true;
}

void path::to_string(string& out, int32_t count) const {
    append_root(out);
    for (int32_t i = 0; i < count && i < components.size(); ++i) {
        if (i != 0) out.push_back('\\');
        append_utf8(out, components[i]);
    }
}

void path::append_components(wstring& out, int32_t count) const {
    out.append(root);
    for (int32_t i = 0; i < count && i < components.size(); ++i) {
        if (i != 0) out.push_back('\\');
        out.append(components[i]);
    }
}

void path::append_root(string& out) const { append_utf8(out, root); }

bool path::to_native(string& out, int32_t count) const {
    if (!root.empty() && !(root.size() == 1 && root[0] == '\\')) return false;
    if (!root.empty()) out.push_back('/');
    for (int32_t i = 0; i < count && i < components.size(); ++i) {
        if (i != 0) out.push_back('/');
        append_utf8(out, components[i]);
    }
    return true;
}

int32_t path::extension_position(array_const_ref<char16_t> segment) {
    const int32_t n = segment.size();
    if (is_dot_dot(segment)) return n;
    for (int32_t i = n - 1; i > 0; --i)
        if (segment[i] == '.') return i;
    return n;
}

void replace_extension(wstring& name, array_const_ref<char16_t> extension) {
    int32_t p = path::extension_position(name);
    if (extension.empty() || extension[0] != '.') {
        if (p == name.size()) name.push_back('.');
        ++p;
    }
    name.replace(p, name.size() - p, extension);
}

array_const_ref<char> to_text(item_kind kind) {
    switch (kind) {
        case item_kind::error:
            return "Error";
        case item_kind::not_found:
            return "Not Found";
        case item_kind::file:
            return "File";
        case item_kind::folder:
            return "Folder";
    }
    return "!!!";
}

namespace file {

array_const_ref<char> to_text(open_result code) {
    switch (code) {
        case open_result::success:
            return "Success";
        case open_result::general_error:
            return "General Error";
        case open_result::invalid_mode:
            return "Invalid Mode";
        case open_result::not_found:
            return "Not Found";
        case open_result::already_exists:
            return "Already Exists";
        case open_result::access_denied:
            return "Access Denied";
        case open_result::sharing_violation:
            return "Sharing Violation";
    }
    return "!!!";
}

namespace {
class open_result_domain_type final : public error_domain {
public:
    array_const_ref<char> name() const noexcept override { return "FILE-OPEN"; }
    void message(string& out, int32_t code) const override { out.append(to_text(static_cast<open_result>(code))); }
};
const open_result_domain_type open_result_domain_instance;
}  // namespace

const error_domain& open_result_domain() noexcept { return open_result_domain_instance; }

int64_t size_result::size() const {
    if (code != success) throw_general_exception("Precondition violation");
    return size_value;
}

void size_result::to_string(string& out) const {
    switch (code) {
        case success: {
            fixed_string digits;
            digits.append_int64(size_value);
            out.append(digits.view());
            return;
        }
        case general_error:
            out.append("General Error");
            return;
        case not_file:
            out.append("Not File");
            return;
        case not_found:
            out.append("Not Found");
            return;
        case access_denied:
            out.append("Access Denied");
            return;
        case sharing_violation:
            out.append("Sharing Violation");
            return;
        default:
            out.append("!!!");
            return;
    }
}

}  // namespace file

namespace folder {

array_const_ref<char> to_text(remove_entry_action action) {
    switch (action) {
        case remove_entry_action::skip:
            return "Skip";
        case remove_entry_action::remove:
            return "Remove";
        case remove_entry_action::recurse:
            return "Recurse";
        case remove_entry_action::recurse_and_remove_if_empty:
            return "Recurse And Remove If Empty";
    }
    return "!!!";
}

remove_recurse_result try_remove_recurse(array_const_ref<char16_t> folder_text) {
    path p;
    p.parse(folder_text);
    if (p.root.empty() && p.components.empty()) return remove_recurse_result::general_error;
    const removal_callback everything([](const path&, const entry& e) {
        return e.type == entry::folder ? remove_entry_action::recurse_and_remove_if_empty : remove_entry_action::remove;
    });
    if (remove_tree(p, everything) != 0) return remove_recurse_result::general_error;
    string native;
    if (!p.to_native(native)) return remove_recurse_result::general_error;
    switch (remove(native)) {
        case remove_result::success:
            return remove_recurse_result::success;
        case remove_result::not_found:
            return remove_recurse_result::not_found;
        case remove_result::access_denied:
            return remove_recurse_result::access_denied;
        case remove_result::sharing_violation:
            return remove_recurse_result::sharing_violation;
        default:
            return remove_recurse_result::general_error;
    }
}

remove_recurse_result try_remove_recurse_path(const path& folder_path) {
    wstring text;
    folder_path.append_components(text, folder_path.components.size());
    return try_remove_recurse(text);
}

}  // namespace folder

int32_t remove_recursively(const path& folder_path) {
    if (folder_path.root.empty() && folder_path.components.empty()) return 1;
    return remove_tree(folder_path, folder::removal_callback());
}

bool set_last_modified_seconds(const path& file_path, int64_t seconds) {
    int64_t microseconds = 0;
    if (__builtin_mul_overflow(seconds, 1000000, &microseconds)) throw_general_exception("Timestamp overflow");
    return set_last_modified_of(file_path, microseconds);
}

}  // namespace zel::filesystem2
