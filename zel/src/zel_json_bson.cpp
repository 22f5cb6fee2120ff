#include "zel_json_bson.h"

#include <cstring>

#include "zel_array_map.h"
#include "zel_file_contents.h"
#include "zel_nesting_limit.h"
#include "zel_number.h"

namespace zel::json {

namespace {

// ---- writing --------------------------------------------------------------------------------

bool write_document(byte_array& out, const dict& entries);
bool write_document(byte_array& out, const array& items);

void append_key(byte_array& out, unsigned char type, array_const_ref<char> key) {
    out.push_back(type);
    out.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(key.data()), key.size()));
    out.push_back(0);
}

bool write_element(byte_array& out, array_const_ref<char> key, const object& value) {
    switch (value.type()) {
        case kind::string: {
            const string& text = value.string_value();
            append_key(out, 0x02, key);
            out.append_uint32_le(static_cast<uint32_t>(text.size() + 1));
            out.append(
                array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
            out.push_back(0);
            return true;
        }
        case kind::array:
            append_key(out, 0x04, key);
            return write_document(out, value.array_value());
        case kind::dict:
            append_key(out, 0x03, key);
            return write_document(out, value.dict_value());
        case kind::boolean:
            append_key(out, 0x08, key);
            out.push_back(value.bool_value() ? 1 : 0);
            return true;
        case kind::integer: {
            const int64_t n = value.int_value();
            if (n >= INT32_MIN && n <= INT32_MAX) {
                append_key(out, 0x10, key);
                out.append_uint32_le(static_cast<uint32_t>(n));
            } else {
                append_key(out, 0x12, key);
                out.append_uint64_le(static_cast<uint64_t>(n));
            }
            return true;
        }
        case kind::floating: {
            const double d = value.double_value();
            uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof(bits));
            append_key(out, 0x01, key);
            out.append_uint64_le(bits);
            return true;
        }
        default:
            append_key(out, 0x0A, key);
            return true;
    }
}

// Writes the size placeholder, calls write_content, appends the terminator and stores the size.
template <typename Content>
bool write_framed(byte_array& out, Content&& write_content) {
    const int32_t start = out.size();
    out.append_uint32_le(0);
    if (!write_content()) return false;
    out.push_back(0);
    const uint32_t size = static_cast<uint32_t>(out.size() - start);
    for (int32_t i = 0; i < 4; ++i) out[start + i] = static_cast<unsigned char>(size >> (8 * i));
    return true;
}

bool write_document(byte_array& out, const dict& entries) {
    return write_framed(out, [&] {
        for (const dict_entry& entry : entries) {
            if (std::memchr(entry.key.data(), 0, static_cast<std::size_t>(entry.key.size())) != nullptr) return false;
            if (!write_element(out, entry.key.view(), entry.value)) return false;
        }
        return true;
    });
}

bool write_document(byte_array& out, const array& items) {
    return write_framed(out, [&] {
        for (int32_t i = 0; i < items.size(); ++i) {
            fixed_string index;
            index.append_int(i);
            if (!write_element(out, index.view(), items[i])) return false;
        }
        return true;
    });
}

// ---- reading --------------------------------------------------------------------------------

uint64_t load_le(const unsigned char* p, int32_t bytes) noexcept {
    uint64_t v = 0;
    for (int32_t i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Reads one document at p, which must end by limit, into the container (a dictionary or an
// array value); p moves past the document.
bool read_document(const unsigned char*& p, const unsigned char* limit, object& container, int32_t depth) {
    if (depth > max_nesting_depth) return false;
    if (limit - p < 4) return false;
    const int32_t size = static_cast<int32_t>(load_le(p, 4));
    if (size < 5 || limit - p < size) return false;
    const unsigned char* q = p + 4;
    const unsigned char* const content_end = p + size - 1;
    if (*content_end != 0) return false;
    p += size;

    // Dictionary entries are appended as read and put into key order once at the end, also when
    // the read fails half-way.
    struct sorted_on_exit {
        dict* entries;
        int32_t sorted_count;
        ~sorted_on_exit() {
            if (entries != nullptr) sort_appended_keep_last(*entries, sorted_count);
        }
    };
    dict* const entries = container.is_dict() ? &container.dict_value() : nullptr;
    const sorted_on_exit sorted{entries, entries != nullptr ? entries->size() : 0};

    while (q < content_end) {
        const unsigned char type = *q++;
        const void* nul = std::memchr(q, 0, static_cast<std::size_t>(content_end - q));
        if (nul == nullptr) return false;
        const unsigned char* const key_end = static_cast<const unsigned char*>(nul);
        const array_const_ref<char> key(reinterpret_cast<const char*>(q), static_cast<int32_t>(key_end - q));
        q = key_end + 1;
        const std::ptrdiff_t left = content_end - q;

        object item;
        switch (type) {
            case 0x01: {
                if (left < 8) return false;
                const uint64_t bits = load_le(q, 8);
                double d;
                std::memcpy(&d, &bits, sizeof(d));
                item.set_double(d);
                q += 8;
                break;
            }
            case 0x02: {
                if (left < 4) return false;
                const int32_t length = static_cast<int32_t>(load_le(q, 4));
                if (length < 1 || left - 4 < length || q[4 + length - 1] != 0) return false;
                item.emplace_string().assign(array_const_ref<char>(reinterpret_cast<const char*>(q + 4), length - 1));
                q += 4 + length;
                break;
            }
            case 0x03:
                item.emplace_dict();
                if (!read_document(q, content_end, item, depth + 1)) return false;
                break;
            case 0x04:
                item.emplace_array();
                if (!read_document(q, content_end, item, depth + 1)) return false;
                break;
            case 0x07: {
                if (left < 12) return false;
                static const char digits[] = "0123456789ABCDEF";
                string& hex = item.emplace_string();
                hex.reserve(24);
                for (int32_t i = 0; i < 12; ++i) {
                    hex.push_back(digits[q[i] >> 4]);
                    hex.push_back(digits[q[i] & 0x0F]);
                }
                q += 12;
                break;
            }
            case 0x08:
                if (left < 1) return false;
                item.emplace_bool() = *q != 0;
                q += 1;
                break;
            case 0x09:
                if (left < 8) return false;
                item.set_int64(static_cast<int64_t>(load_le(q, 8)) / 1000);
                q += 8;
                break;
            case 0x0A:
                break;
            case 0x10:
                if (left < 4) return false;
                item.set_int64(static_cast<int32_t>(load_le(q, 4)));
                q += 4;
                break;
            case 0x12:
                if (left < 8) return false;
                item.set_int64(static_cast<int64_t>(load_le(q, 8)));
                q += 8;
                break;
            default:
                return false;
        }
        if (container.is_array()) {
            container.array_value().push_back(std::move(item));
        } else {
            entries->push_back(dict_entry{string(key), std::move(item)});
        }
    }
    return true;
}

}  // namespace

bool to_bson(byte_array& out, const object& value) {
    if (!value.is_dict()) return false;
    const int32_t start = out.size();
    if (write_document(out, value.dict_value())) return true;
    out.resize(start);
    return false;
}

bool from_bson(array_const_ref<unsigned char> bytes, object& value) {
    value.reset();
    value.emplace_dict();
    const unsigned char* p = bytes.data();
    return read_document(p, p + bytes.size(), value, 1);
}

bool write_bson_file(array_const_ref<char> native_path, const object& value) {
    byte_array bytes;
    if (!to_bson(bytes, value)) return false;
    return file_contents::save_atomically(native_path, bytes.view());
}

bool read_bson_file(array_const_ref<char> native_path, object& value) {
    byte_array bytes;
    if (!file_contents::read_all(native_path, bytes)) return false;
    return from_bson(bytes.view(), value);
}

}  // namespace zel::json
