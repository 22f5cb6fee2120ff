// Text rendering of incident entries: line-oriented blocks, every line ending in "\n" and every
// entry in an empty line.
#include "zel_format.h"
#include "zel_incident.h"
#include "zel_number.h"
#include "zel_text_split.h"
#include "zel_time.h"
#include "zel_time_platform.h"

namespace zel::incident {
namespace {

constexpr int32_t correlation_label_width = 14;  // "Correlation Id"

void blanks(string& out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out += ' ';
}

// The lines of a text (cut at CR, LF, CR LF and LF CR), continuation lines indented.
void append_lines(string& out, array_const_ref<char> text, int32_t indent) {
    text::view rest = text;
    text::view line;
    bool first = true;
    while (text::take_line(line, rest)) {
        if (!first) {
            out += '\n';
            blanks(out, indent);
        }
        out.append(line);
        first = false;
    }
}

void append_block(string& out, const string& text) {
    if (text.empty()) return;
    text::view rest = text;
    text::view line;
    while (text::take_line(line, rest)) {
        out.append(line);
        out += '\n';
    }
}

int32_t key_width(const entry& e) {
    int32_t width = e.correlation_id.empty() ? 0 : correlation_label_width;
    for (const stable_array_pair& d : e.details)
        if (d.name.size() > width) width = d.name.size();
    return width;
}

void append_body(string& out, const entry& e, bool with_correlation_id) {
    const int32_t width = key_width(e);
    append_block(out, e.message);
    if (with_correlation_id && !e.correlation_id.empty()) {
        blanks(out, width - correlation_label_width);
        out.append("Correlation Id: ");
        append_lines(out, e.correlation_id, width + 2);
        out += '\n';
    }
    for (const stable_array_pair& d : e.details) {
        blanks(out, width - d.name.size());
        out.append(d.name.view());
        out.append(": ");
        append_lines(out, d.value.view(), width + 2);
        out += '\n';
    }
    append_block(out, e.payload);
}

}  // namespace

void format_elapsed_prefix(string& out, const entry& e, const entry* previous, bool omit_time) {
    if (omit_time) return;
    time::append_iso8601w3c(out, time::microseconds_to_parts(e.time), 5);
    out.append(" (");
    fixed_string digits;
    digits.append_int64(e.time);
    out.append(digits.view());
    out += ')';
    if (previous != nullptr) {
        const float ms = static_cast<float>(static_cast<double>(e.time - previous->time) / 1000.0);
        format::format(out, " (%{+f} ms)", ms);
    }
}

void format_thread_prefix(string& out, const entry& e) {
    if (e.thread_id == startup_thread_id()) return;
    out.append("TID: ");
    fixed_string digits;
    digits.append_uint(e.thread_id);
    out.append(digits.view());
    out += '\n';
}

void entry::format(string& out, const entry* previous, bool omit_time) const {
    const bool general_message = code == 0 && domain == general::domain();
    if (general_message && level == level_debug) {
        format_elapsed_prefix(out, *this, previous, omit_time);
        out += '\n';
        format_thread_prefix(out, *this);
    } else {
        out.append(level_name(level));
        out += '\n';
        if (!general_message) {
            domain->describe(out, code);
            out += '\n';
        }
        format_elapsed_prefix(out, *this, previous, omit_time);
        out += '\n';
        format_thread_prefix(out, *this);
        if (!origin.empty()) {
            out.append("Origin: ");
            out.append(origin);
            out += '\n';
        }
    }
    append_body(out, *this, true);
    out += '\n';
}

void entry::format_body(string& out, bool with_correlation_id) const {
    append_body(out, *this, with_correlation_id);
    out += '\n';
}

}  // namespace zel::incident
