#include "zel_mime_multipart.h"

#include <cstring>

#include "zel_exception.h"
#include "zel_filesystem2_platform.h"
#include "zel_filesystem2_stream.h"
#include "zel_random_uniform.h"
#include "zel_stream_memory.h"
#include "zel_text.h"

namespace zel {

namespace {

using text::is_space;

array_const_ref<char> slice(array_const_ref<char> text, int32_t from, int32_t to) {
    return array_const_ref<char>(text.data() + from, to - from);
}

// Position of the first occurrence of `needle` at or after `from`, or -1.
int32_t find(array_const_ref<char> text, array_const_ref<char> needle, int32_t from) {
    if (needle.empty()) return from <= text.size() ? from : -1;
    for (int32_t i = from; i + needle.size() <= text.size(); ++i) {
        if (text[i] == needle[0] &&
            std::memcmp(text.data() + i, needle.data(), static_cast<std::size_t>(needle.size())) == 0)
            return i;
    }
    return -1;
}

bool contains(array_const_ref<char> text, array_const_ref<char> needle) { return find(text, needle, 0) >= 0; }

const char crlf[] = "\r\n";

}  // namespace

// ---- text helper --------------------------------------------------------------------------

bool text::split_key_value(stable_array_pair& out, array_const_ref<char> text, char separator,
                           bool separator_optional) {
    int32_t at = 0;
    while (at < text.size() && text[at] != separator) ++at;
    if (at == text.size() && !separator_optional) return false;
    int32_t key_begin = 0;
    int32_t key_end = at;
    while (key_begin < key_end && is_space(text[key_begin])) ++key_begin;
    while (key_end > key_begin && is_space(text[key_end - 1])) --key_end;
    int32_t value_begin = at < text.size() ? at + 1 : text.size();
    int32_t value_end = text.size();
    while (value_begin < value_end && is_space(text[value_begin])) ++value_begin;
    while (value_end > value_begin && is_space(text[value_end - 1])) --value_end;
    if (key_end == key_begin) return false;
    if (value_end == value_begin && !separator_optional) return false;
    out.name = stable_array<char>::intern(slice(text, key_begin, key_end));
    out.value = stable_array<char>::intern(slice(text, value_begin, value_end));
    return true;
}

namespace mime {

// ---- parsing ------------------------------------------------------------------------------

bool multipart::parse_headers(array<stable_array_pair, 0>& out, array_const_ref<char> text) {
    array<stable_array_pair, 0> pairs;
    int32_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
        if (i == text.size()) break;
        int32_t j = i;
        while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
        stable_array_pair pair;
        if (!text::split_key_value(pair, slice(text, i, j), ':', false)) return false;
        pairs.push_back(std::move(pair));
        i = j;
    }
    out.move_assign(pairs);
    return true;
}

bool multipart::parse(array_const_ref<char> text, array_const_ref<char> boundary) {
    string delimiter("--");
    delimiter.append(boundary);
    string new_preamble;
    array<auto_ptr<part>, 0> new_parts;
    bool first = true;
    int32_t position = 0;
    for (;;) {
        const int32_t dash = find(text, delimiter, position);
        if (dash < 0) return false;
        int32_t content_end = dash;
        if (content_end - position >= 2 && text[content_end - 2] == '\r' && text[content_end - 1] == '\n')
            content_end -= 2;
        const array_const_ref<char> content = slice(text, position, content_end);
        if (first) {
            new_preamble.assign(content);
            first = false;
        } else {
            const int32_t blank = content.size() >= 4 ? find(content, "\r\n\r\n", 0) : -1;
            const array_const_ref<char> head = blank >= 0 ? slice(content, 0, blank + 2) : content;
            array<stable_array_pair, 0> headers;
            if (parse_headers(headers, head)) {
                auto_ptr<part> p(new part());
                for (stable_array_pair& h : headers) p->headers.set_move(h.name, std::move(h.value));
                if (blank >= 0) p->body.assign(slice(content, blank + 4, content.size()));
                new_parts.push_back(std::move(p));
            }
        }
        int32_t after = dash + delimiter.size();
        const bool close = after + 2 <= text.size() && text[after] == '-' && text[after + 1] == '-';
        if (close) after += 2;
        const int32_t line_end = find(text, crlf, after);
        position = line_end < 0 ? text.size() : line_end + 2;
        if (close) {
            epilogue.assign(slice(text, position, text.size()));
            preamble.move_assign(new_preamble);
            parts.move_assign(new_parts);
            return true;
        }
    }
}

// ---- formatting ---------------------------------------------------------------------------

namespace {

// Appends the text from the delimiter line of a part to the blank line after its headers.
void append_part_head(string& out, const multipart::part& p, array_const_ref<char> boundary, bool first) {
    if (!first) out.append(crlf);
    out.append("--");
    out.append(boundary);
    out.append(crlf);
    for (const stable_array_pair& h : p.headers) {
        out.append(h.name);
        out.append(": ");
        out.append(h.value);
        out.append(crlf);
    }
    out.append(crlf);
}

void append_close(string& out, const multipart& m, array_const_ref<char> boundary) {
    out.append(crlf);
    out.append("--");
    out.append(boundary);
    out.append("--");
    if (!m.epilogue.empty()) {
        out.append(crlf);
        out.append(m.epilogue);
    }
}

// Reads the segments one after the other; seeking rewinds and positions the segments.
class aggregator final : public zel::seekable, public deserializer {
public:
    void add(deserializer2 segment) {
        const int64_t size = segment->remaining().value();
        const int64_t start = ends_.empty() ? 0 : ends_.back();
        segments_.push_back(std::move(segment));
        ends_.push_back(start + size);
    }

    zel::seekable* seekable() override { return this; }

    int32_t read(array_ref<unsigned char> bytes) override {
        int32_t total = 0;
        while (total < bytes.size() && index_ < segments_.size()) {
            const int64_t left_in_segment = ends_[index_] - position_;
            if (left_in_segment <= 0) {
                ++index_;
                continue;
            }
            const int32_t want =
                static_cast<int32_t>(left_in_segment < bytes.size() - total ? left_in_segment : bytes.size() - total);
            const int32_t got = segments_[index_]->read(array_ref<unsigned char>(bytes.data() + total, want));
            // A segment that ends before its recorded size ends this read.
            if (got <= 0) break;
            total += got;
            position_ += got;
            if (position_ >= ends_[index_]) ++index_;
        }
        return total;
    }

    optional<int64_t> remaining() override {
        const int64_t left = total() - position_;
        return optional<int64_t>(left > 0 ? left : 0);
    }

    int64_t seek_set(int64_t p) override {
        if (p < 0) throw_general_exception("Negative seek");
        if (p == position_) return p;
        position_ = p;
        if (segments_.empty() || p >= total()) {
            index_ = segments_.size();
            return p;
        }
        for (int32_t k = segments_.size() - 1; k >= 0; --k) {
            const int64_t start = k == 0 ? 0 : ends_[k - 1];
            zel::seekable* face = segments_[k]->seekable();
            if (face == nullptr) throw_general_exception("Stream cannot seek");
            if (start > p) {
                face->seek_end(-(ends_[k] - start));
                continue;
            }
            face->seek_end(p - ends_[k]);
            index_ = k;
            break;
        }
        return p;
    }
    int64_t seek_relative(int64_t d) override { return seek_set(position_ + d); }
    int64_t seek_end(int64_t d) override { return seek_set(total() + d); }

private:
    int64_t total() const noexcept { return ends_.empty() ? 0 : ends_.back(); }

    array<deserializer2, 0> segments_;
    array<int64_t, 0> ends_;
    int32_t index_ = 0;
    int64_t position_ = 0;
};

deserializer2 bytes_segment(string& pending) {
    array<unsigned char, 0> bytes(reinterpret_cast<const unsigned char*>(pending.data()), pending.size());
    pending.clear();
    return deserializer2::from_bytes(std::move(bytes));
}

}  // namespace

void multipart::write_body(string& out, array_const_ref<char> boundary) const {
    if (!preamble.empty()) {
        out.append(preamble);
        out.append(crlf);
    }
    for (int32_t i = 0; i < parts.size(); ++i) {
        const part& p = *parts[i];
        append_part_head(out, p, boundary, i == 0);
        if (p.body_source) {
            deserializer2 reader = p.body_source->do_create();
            if (!read_all_append(reader, out)) throw_general_exception("Failed to read all data from source");
        } else {
            out.append(p.body);
        }
    }
    append_close(out, *this, boundary);
}

deserializer2 multipart::format_and_stream(array_const_ref<char> boundary) const {
    auto_ptr<aggregator> stream(new aggregator());
    string pending;
    if (!preamble.empty()) {
        pending.append(preamble);
        pending.append(crlf);
    }
    for (int32_t i = 0; i < parts.size(); ++i) {
        const part& p = *parts[i];
        append_part_head(pending, p, boundary, i == 0);
        if (p.body_source) {
            stream->add(bytes_segment(pending));
            stream->add(p.body_source->do_create());
        } else {
            pending.append(p.body);
        }
    }
    append_close(pending, *this, boundary);
    stream->add(bytes_segment(pending));
    return deserializer2(auto_ptr<deserializer>(stream.release()));
}

string multipart::make_boundary() const {
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    random::uniform::thread_generator generator;
    string candidate;
    candidate.resize(48);
    for (int attempt = 0; attempt < 12; ++attempt) {
        generator->fill_from_alphabet(array_ref<char>(candidate.data(), candidate.size()),
                                      array_const_ref<char>(alphabet, 62));
        bool suitable = !contains(preamble, candidate) && !contains(epilogue, candidate);
        for (int32_t i = 0; suitable && i < parts.size(); ++i) {
            const part& p = *parts[i];
            if (!p.body_source && contains(p.body, candidate)) suitable = false;
            for (const stable_array_pair& h : p.headers)
                if (contains(h.name, candidate) || contains(h.value, candidate)) suitable = false;
        }
        if (suitable) return candidate;
    }
    throw_general_exception("Failed to generate suitable MIME multipart boundary");
}

deserializer2 multipart::file_body_source::do_create() {
    filesystem2::file::handle h = filesystem2::file::open_path(path, 22);
    return filesystem2::file::make_deserializer(std::move(h));
}

}  // namespace mime

}  // namespace zel
