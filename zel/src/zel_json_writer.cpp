#include "zel_json_writer.h"

#include "zel_convert_number.h"
#include "zel_format.h"
#include "zel_number.h"
#include "zel_unicode.h"

namespace zel {

namespace {

const char hex_digits[] = "0123456789ABCDEF";

void append_repeated(string& out, array_const_ref<char> unit, int32_t times) {
    for (int32_t i = 0; i < times; ++i) out.append(unit);
}

// Makes room for `extra` more characters by the growth rule, so that escaping text of ordinary
// length costs at most one reallocation.
void reserve_ahead(string& out, int64_t extra) {
    const int64_t room = static_cast<int64_t>(string::capacity_limit) - out.size();
    if (extra > room) extra = room;
    if (extra <= static_cast<int64_t>(out.capacity()) - out.size()) return;
    out.reserve(array_detail::grow_capacity(out.size(), static_cast<int32_t>(extra), string::capacity_limit));
}

void append_spaces(string& out, int64_t count) {
    for (int64_t i = 0; i < count; ++i) out.push_back(' ');
}

// The short escape of a control byte or quote character, or 0.
char short_escape(uint32_t c) noexcept {
    switch (c) {
        case 0x08:
            return 'b';
        case 0x09:
            return 't';
        case 0x0A:
            return 'n';
        case 0x0C:
            return 'f';
        case 0x0D:
            return 'r';
        case '"':
            return '"';
        case '\\':
            return '\\';
        default:
            return 0;
    }
}

void append_u_escape(string& out, uint32_t unit) {
    const char text[6] = {'\\',
                          'u',
                          hex_digits[(unit >> 12) & 15],
                          hex_digits[(unit >> 8) & 15],
                          hex_digits[(unit >> 4) & 15],
                          hex_digits[unit & 15]};
    out.append(array_const_ref<char>(text, 6));
}

// ---- the indent-unit writer -----------------------------------------------------------------

class text_writer {
public:
    text_writer(string& output, array_const_ref<char> indent_unit) noexcept
        : output_(output), indent_unit_(indent_unit) {}

    bool pretty() const noexcept { return !indent_unit_.empty(); }

    void value(const json::object& v, int32_t level) {
        switch (v.type()) {
            case json::kind::string:
                quoted(v.string_value().view());
                break;
            case json::kind::array:
                items(v.array_value(), level);
                break;
            case json::kind::dict:
                entries(v.dict_value(), level);
                break;
            case json::kind::boolean:
                output_.append(v.bool_value() ? "true" : "false");
                break;
            case json::kind::integer: {
                fixed_string digits;
                digits.append_int64(v.int_value());
                output_.append(digits.view());
                break;
            }
            case json::kind::floating:
                convert::append_double_text(output_, v.double_value());
                break;
            default:
                output_.append("null");
                break;
        }
    }

    void items(const json::array& a, int32_t level) {
        output_.push_back('[');
        for (int32_t i = 0; i < a.size(); ++i) {
            if (i > 0) output_.push_back(',');
            new_line(level + 1);
            value(a[i], level + 1);
        }
        new_line(level);
        output_.push_back(']');
    }

    void entries(const json::dict& d, int32_t level) {
        output_.push_back('{');
        for (int32_t i = 0; i < d.size(); ++i) {
            if (i > 0) output_.push_back(',');
            new_line(level + 1);
            quoted(d[i].key.view());
            output_.append(pretty() ? " : " : ":");
            value(d[i].value, level + 1);
        }
        new_line(level);
        output_.push_back('}');
    }

    void finish() {
        if (pretty()) output_.push_back('\n');
    }

private:
    void new_line(int32_t level) {
        if (!pretty()) return;
        output_.push_back('\n');
        append_repeated(output_, indent_unit_, level);
    }
    void quoted(array_const_ref<char> text) {
        output_.push_back('"');
        json::escape_text(output_, text);
        output_.push_back('"');
    }

    string& output_;
    array_const_ref<char> indent_unit_;
};

// ---- the formatter writer -------------------------------------------------------------------

// Writes the members of an array or dictionary of either value form; Write(item, level) writes
// one member.
template <typename Items, typename Write>
string& write_container(string& out, const Items& items, const json2::writer_context& context, int32_t level, char open,
                        char close, Write&& write) {
    const int64_t width = context.indent_width;
    out.push_back(open);
    for (int32_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (width != 0) {
            out.push_back('\n');
            append_spaces(out, (static_cast<int64_t>(level) + 1) * width);
        }
        write(items[i], level + 1);
    }
    if (width != 0) {
        out.push_back('\n');
        append_spaces(out, static_cast<int64_t>(level) * width);
    }
    out.push_back(close);
    if (level == 0 && width != 0) out.push_back('\n');
    return out;
}

void write_key(string& out, array_const_ref<char> key, const json2::writer_context& context) {
    context.formatters.string_formatter(out, key);
    out.push_back(':');
    if (context.indent_width != 0) out.push_back(' ');
}

}  // namespace

// ---- zel::json ------------------------------------------------------------------------------

string json::write_value_text(const object& value, array_const_ref<char> indent_unit) {
    string out;
    text_writer writer(out, indent_unit);
    writer.value(value, 0);
    writer.finish();
    return out;
}

string json::write_dict_text(const dict& entries, array_const_ref<char> indent_unit) {
    string out;
    text_writer writer(out, indent_unit);
    writer.entries(entries, 0);
    writer.finish();
    return out;
}

string& json::escape_text(string& out, array_const_ref<char> text) {
    reserve_ahead(out, static_cast<int64_t>(text.size()) * 9 / 8);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        uint32_t c = 0;
        int32_t n = utf8::decode_one(c, p, static_cast<int32_t>(end - p));
        if (n == 0) {
            c = 0xFFFD;
            n = 1;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            // An encoded surrogate or a value beyond Unicode: the whole sequence is one U+FFFD.
            c = 0xFFFD;
        }
        p += n;
        if (const char e = short_escape(c); e != 0) {
            const char pair[2] = {'\\', e};
            out.append(array_const_ref<char>(pair, 2));
        } else if (c < 0x20) {
            append_u_escape(out, c);
        } else if (c <= 0xFFFF) {
            const utf8::encoded_one bytes = utf8::encode_one(c);
            out.append(array_const_ref<char>(reinterpret_cast<const char*>(bytes.bytes), bytes.count));
        } else {
            const utf16::encoded_one units = utf16::encode_one(c);
            for (int32_t i = 0; i < units.count; ++i) append_u_escape(out, units.units[i]);
        }
    }
    return out;
}

string json::escaped_copy(array_const_ref<char> text) {
    string out;
    escape_text(out, text);
    return out;
}

string& json::object::write(string& out, const json2::writer_context& context, int32_t level) const {
    const auto& f = context.formatters;
    switch (type()) {
        case kind::string:
            return f.string_formatter(out, string_value().view());
        case kind::array:
            return array_value().write(out, context, level);
        case kind::dict:
            return dict_value().write(out, context, level);
        case kind::boolean:
            return f.bool_formatter(out, bool_value());
        case kind::integer:
            return f.int64_formatter(out, int_value());
        case kind::floating:
            return f.double_formatter(out, double_value());
        default:
            return f.null_formatter(out, nullptr);
    }
}

string& json::array::write(string& out, const json2::writer_context& context, int32_t level) const {
    return write_container(out, *this, context, level, '[', ']',
                           [&](const object& item, int32_t at) { item.write(out, context, at); });
}

string& json::dict::write(string& out, const json2::writer_context& context, int32_t level) const {
    return write_container(out, *this, context, level, '{', '}', [&](const dict_entry& entry, int32_t at) {
        write_key(out, entry.key.view(), context);
        entry.value.write(out, context, at);
    });
}

// ---- zel::json2 -----------------------------------------------------------------------------

string& json2::append_escaped_bytes(string& out, array_const_ref<char> text) {
    reserve_ahead(out, text.size());
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (const char e = short_escape(c); e != 0) {
            const char pair[2] = {'\\', e};
            out.append(array_const_ref<char>(pair, 2));
        } else if (c < 0x20) {
            append_u_escape(out, c);
        } else {
            out.push_back(byte);
        }
    }
    return out;
}

const json2::concrete_type_formatters& json2::concrete_type_formatters::default_instance() {
    static const concrete_type_formatters formatters{
        [](string& out, std::nullptr_t) -> string& {
            out.append("null");
            return out;
        },
        [](string& out, bool flag) -> string& {
            out.append(flag ? "true" : "false");
            return out;
        },
        [](string& out, double number) -> string& { return format::append_double(out, number, {}); },
        [](string& out, int64_t number) -> string& {
            fixed_string digits;
            digits.append_int64(number);
            out.append(digits.view());
            return out;
        },
        [](string& out, array_const_ref<char> text) -> string& {
            out.push_back('"');
            append_escaped_bytes(out, text);
            out.push_back('"');
            return out;
        },
    };
    return formatters;
}

string& json2::value::write(string& out, const writer_context& context, int32_t level) const {
    const auto& f = context.formatters;
    switch (type()) {
        case kind::dict:
            return dict_value().write(out, context, level);
        case kind::array:
            return array_value().write(out, context, level);
        case kind::string:
            return f.string_formatter(out, string_value().view());
        case kind::integer:
            return f.int64_formatter(out, int_value());
        case kind::floating:
            return f.double_formatter(out, double_value());
        case kind::boolean:
            return f.bool_formatter(out, bool_value());
        default:
            return f.null_formatter(out, nullptr);
    }
}

string& json2::array::write(string& out, const writer_context& context, int32_t level) const {
    return write_container(out, *this, context, level, '[', ']',
                           [&](const value& item, int32_t at) { item.write(out, context, at); });
}

string& json2::dict::write(string& out, const writer_context& context, int32_t level) const {
    return write_container(out, *this, context, level, '{', '}', [&](const member& entry, int32_t at) {
        write_key(out, entry.key.view(), context);
        entry.value.write(out, context, at);
    });
}

}  // namespace zel
