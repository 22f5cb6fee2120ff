#include "zel_xml_writer.h"

#include <cstring>

#include "zel_number.h"

namespace zel::xml {

namespace {

constexpr int32_t attribute_line_width = 61;

bool needs_escape(unsigned char c, bool attribute_value) noexcept {
    switch (c) {
        case '&':
        case '\'':
        case '"':
        case '<':
        case '>':
            return true;
        case '\t':
        case '\n':
        case '\r':
            return attribute_value;
        default:
            // Control bytes that are not white space (VT and FF pass).
            return c < 0x09 || (c > 0x0D && c < 0x20) || c == 0x7F;
    }
}

array_const_ref<char> escape_text(string& scratch, array_const_ref<char> text, bool attribute_value) {
    int32_t first = 0;
    while (first < text.size() && !needs_escape(static_cast<unsigned char>(text[first]), attribute_value)) ++first;
    if (first == text.size()) return text;
    scratch.clear();
    scratch.reserve(text.size() + 10);
    scratch.append(array_const_ref<char>(text.data(), first));
    for (int32_t i = first; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&':
                scratch.append("&amp;");
                break;
            case '\'':
                scratch.append("&apos;");
                break;
            case '"':
                scratch.append("&quot;");
                break;
            case '<':
                scratch.append("&lt;");
                break;
            case '>':
                scratch.append("&gt;");
                break;
            default:
                if (needs_escape(c, attribute_value)) {
                    fixed_string digits;
                    digits.append_int(c);
                    scratch.append("&#");
                    scratch.append(digits.view());
                    scratch.push_back(';');
                } else {
                    scratch.push_back(static_cast<char>(c));
                }
                break;
        }
    }
    return scratch.view();
}

// True when the data is exactly one complete CDATA section.
bool is_one_cdata_section(array_const_ref<char> data) noexcept {
    static constexpr char open[] = "<![CDATA[";
    static constexpr char close[] = "]]>";
    if (data.size() < 12 || std::memcmp(data.data(), open, 9) != 0 ||
        std::memcmp(data.data() + data.size() - 3, close, 3) != 0)
        return false;
    const std::string_view content(data.data() + 9, static_cast<std::size_t>(data.size() - 12));
    return content.find(close) == std::string_view::npos;
}

void append_spaces(string& out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) out.push_back(' ');
}

void append_data(string& out, const stable_array<char>& data, string& scratch) {
    if (is_one_cdata_section(data.view())) {
        out.append(data.view());
    } else {
        out.append(escape(scratch, data.view()));
    }
}

void append_attribute(string& out, const stable_array_pair& attribute, string& scratch) {
    out.append(attribute.name.view());
    out.append("=\"");
    out.append(escape_text(scratch, attribute.value.view(), true));
    out.push_back('"');
}

}  // namespace

array_const_ref<char> escape(string& scratch, array_const_ref<char> text) { return escape_text(scratch, text, false); }

string escaped(array_const_ref<char> text) {
    string scratch;
    const array_const_ref<char> result = escape(scratch, text);
    if (result.data() == scratch.data()) return scratch;
    return string(result);
}

void writer::write_compact(string& out, const tree& element, string& scratch, bool self_close) {
    if (element.is_empty()) return;
    out.push_back('<');
    out.append(element.name.view());
    for (const stable_array_pair& attribute : element.attributes) {
        out.push_back(' ');
        append_attribute(out, attribute, scratch);
    }
    if (self_close && element.nodes.empty() && element.data.empty()) {
        out.append("/>");
        return;
    }
    out.push_back('>');
    append_data(out, element.data, scratch);
    for (const auto& child : element.nodes) write_compact(out, *child, scratch, self_close);
    out.append("</");
    out.append(element.name.view());
    out.push_back('>');
}

void writer::write_indented(string& out, const tree& element, string& scratch, int32_t step, int32_t level,
                            bool self_close) {
    if (element.is_empty()) return;
    append_spaces(out, level);
    out.push_back('<');
    out.append(element.name.view());

    int64_t width = level;
    for (const stable_array_pair& attribute : element.attributes)
        width += static_cast<int64_t>(attribute.name.size()) + attribute.value.size() + 2;
    const bool one_line = width < attribute_line_width;
    for (const stable_array_pair& attribute : element.attributes) {
        if (one_line) {
            out.push_back(' ');
        } else {
            out.push_back('\n');
            append_spaces(out, level + step);
        }
        append_attribute(out, attribute, scratch);
    }
    const int32_t child_level = one_line ? level + step : level + 2 * step;

    if (self_close && element.nodes.empty() && element.data.empty()) {
        out.append("/>\n");
        return;
    }
    if (element.nodes.empty()) {
        out.push_back('>');
        append_data(out, element.data, scratch);
        out.append("</");
        out.append(element.name.view());
        out.append(">\n");
        return;
    }
    out.append(">\n");
    if (!element.data.empty()) {
        append_spaces(out, child_level);
        append_data(out, element.data, scratch);
        out.push_back('\n');
    }
    for (const auto& child : element.nodes) write_indented(out, *child, scratch, step, child_level, self_close);
    append_spaces(out, level);
    out.append("</");
    out.append(element.name.view());
    out.append(">\n");
}

// ---- the tree's formatting operations --------------------------------------------------------

string tree::format(int32_t step, int32_t level) const {
    string out;
    string scratch;
    writer::write_indented(out, *this, scratch, step, level, true);
    return out;
}

string tree::format_no_self_close(int32_t step, int32_t level) const {
    string out;
    string scratch;
    writer::write_indented(out, *this, scratch, step, level, false);
    return out;
}

string tree::format_default() const {
    string out;
    string scratch;
    writer::write_compact(out, *this, scratch, true);
    return out;
}

string tree::format_compact_no_self_close() const {
    string out;
    string scratch;
    writer::write_compact(out, *this, scratch, false);
    return out;
}

void tree::format_named(string& out, array_const_ref<char> layout) const {
    string scratch;
    if (layout == array_const_ref<char>("pretty")) {
        writer::write_indented(out, *this, scratch, 2, 0, true);
    } else if (layout == array_const_ref<char>("openxcap")) {
        writer::write_indented(out, *this, scratch, 2, 0, false);
    } else {
        writer::write_compact(out, *this, scratch, true);
    }
}

string& append_formatted(string& out, const tree& element, array_const_ref<char> spec) {
    element.format_named(out, spec);
    return out;
}

string nodes::format(int32_t step, int32_t level) const {
    string out;
    string scratch;
    for (const auto& child : *this) writer::write_indented(out, *child, scratch, step, level, true);
    return out;
}

}  // namespace zel::xml
