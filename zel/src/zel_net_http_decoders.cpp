#include "zel_net_http_decoders.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "zel_number.h"
#include "zel_text.h"

namespace zel::network::http {

namespace {

constexpr int32_t max_line = 1024;
constexpr int32_t max_trailer = 8192;

constexpr char end_of_stream[] = "Unexpected end of stream.";
constexpr char ill_formed_chunk[] = "Ill-formed chunk.";
constexpr char ill_formed_size[] = "Ill-formed chunk size.";
constexpr char header_too_long[] = "Chunk header too long.";
constexpr char trailer_too_long[] = "Chunk trailer too long.";
constexpr char body_too_large[] = "Response body too large.";

// The offset of the first CR LF, or -1.
int32_t find_crlf(const unsigned char* p, int32_t n) noexcept {
    for (int32_t i = 0; i + 1 < n; ++i)
        if (p[i] == '\r' && p[i + 1] == '\n') return i;
    return -1;
}

// True when `n` bytes without CR LF already hold a line longer than the limit (a final CR may start the end).
bool pending_line_too_long(const unsigned char* p, int32_t n) noexcept {
    return (n > 0 && p[n - 1] == '\r' ? n - 1 : n) > max_line;
}

// The chunk size of a size line: the text before any ";" as hexadecimal from 0 to 4294967295, nothing else.
bool parse_chunk_size(const unsigned char* p, int32_t n, uint32_t& size) noexcept {
    const char* text = reinterpret_cast<const char*>(p);
    const void* semicolon = std::memchr(text, ';', static_cast<size_t>(n));
    if (semicolon != nullptr) n = static_cast<int32_t>(static_cast<const char*>(semicolon) - text);
    uint64_t value = 0;
    array_const_ref<char> rest;
    if (!parse_hex_unsigned(value, 0, 4294967295u, array_const_ref<char>(text, n), &rest) || !rest.empty())
        return false;
    size = static_cast<uint32_t>(value);
    return true;
}

// The first "Content-Length" as a decimal count, 0 under the no-body rule, else `absent`.
int64_t body_length(array_const_ref<char> method, const response& r, int64_t absent) noexcept {
    if (has_no_body(method, r)) return 0;
    const header* h = r.headers.find_nocase("Content-Length");
    if (h == nullptr) return absent;
    uint64_t value = 0;
    array_const_ref<char> rest;
    if (!parse_decimal(value, 0, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), h->value, &rest) ||
        !rest.empty())
        return absent;
    return static_cast<int64_t>(value);
}

}  // namespace

bool has_no_body(array_const_ref<char> method, const response& r) noexcept {
    return text::equals_ascii_ignore_case(method, "HEAD") || (!r.status_code.empty() && r.status_code[0] == '1') ||
           r.status_code == array_const_ref<char>("204") || r.status_code == array_const_ref<char>("304");
}

bool has_conflicting_framing(const response& r) noexcept {
    const header* transfer = r.headers.find_nocase("Transfer-Encoding");
    return transfer != nullptr && text::equals_ascii_ignore_case(transfer->value, "chunked") &&
           r.headers.find_nocase("Content-Length") != nullptr;
}

// Push decoders.

int32_t decoder::fail(int32_t code, const error_domain& domain, array_const_ref<char> note, const location& where) {
    owner_.set_state_error(code, domain, where, note);
    status_ = failed;
    return status_;
}

int32_t decoder::finish() noexcept {
    output_.ended = true;
    status_ = finished;
    return status_;
}

length_framed_decoder::length_framed_decoder(decoder_owner& owner, body_record& input, array_const_ref<char> method,
                                             const response& r, int64_t max_body)
    : decoder(owner, input, max_body), length_(body_length(method, r, unknown)), remaining_(length_) {
    if (length_ == 0) finish();
}

decoder::progress_value length_framed_decoder::progress() const noexcept {
    return {consumed_, length_ == unknown ? -1 : length_};
}

int32_t decoder_identity::process() {
    if (status_ >= finished) return status_;
    const int32_t before = output_.bytes.size();
    const int32_t available = input_.bytes.size();
    if (available > 0) {
        const int32_t take = static_cast<int32_t>(std::min<int64_t>(available, remaining_));
        if (consumed_ + take > max_body_) return fail(error::protocol_violation, error::domain(), body_too_large);
        if (take == available && output_.bytes.empty()) {
            std::swap(output_.bytes, input_.bytes);
        } else {
            output_.bytes.append(input_.bytes.data(), take);
            input_.bytes.erase(0, take);
        }
        consumed_ += take;
        if (length_ != unknown) remaining_ -= take;
    }
    if (remaining_ == 0 || (length_ == unknown && input_.ended)) return finish();
    if (input_.ended) return fail(error::protocol_violation, error::domain(), end_of_stream);
    status_ = output_.bytes.size() > before ? produced : no_progress;
    return status_;
}

decoder_chunked::decoder_chunked(decoder_owner& owner, body_record& input, array_const_ref<char> method,
                                 const response& r, int64_t max_body)
    : decoder(owner, input, max_body) {
    if (has_no_body(method, r)) {
        state_ = done;
        finish();
    }
}

array_const_ref<char> decoder_chunked::state_name(int32_t state) noexcept {
    static constexpr const char* names[] = {"chunk_header", "crlf_chunk_header", "chunk_body",
                                            "trailer",      "finished",          "error"};
    return state >= 0 && state < 6 ? names[state] : "!!!";
}

int32_t decoder_chunked::process() {
    if (status_ >= finished) return status_;
    const unsigned char* const d = input_.bytes.data();
    const int32_t n = input_.bytes.size();
    const int32_t before = output_.bytes.size();
    int32_t pos = 0;
    const char* failure = nullptr;
    bool waiting = false;
    while (failure == nullptr && !waiting && state_ != done) {
        switch (state_) {
            case crlf_chunk_header:
                if (n - pos < 2) {
                    waiting = true;
                } else if (d[pos] != '\r' || d[pos + 1] != '\n') {
                    failure = ill_formed_chunk;
                } else {
                    pos += 2;
                    state_ = chunk_header;
                }
                break;
            case chunk_header: {
                const int32_t eol = find_crlf(d + pos, n - pos);
                if (eol < 0) {
                    if (pending_line_too_long(d + pos, n - pos)) failure = header_too_long;
                    waiting = true;
                } else if (eol > max_line) {
                    failure = header_too_long;
                } else if (!parse_chunk_size(d + pos, eol, left_)) {
                    failure = ill_formed_size;
                } else {
                    pos += eol + 2;
                    state_ = left_ != 0 ? chunk_body : trailer;
                }
                break;
            }
            case chunk_body: {
                if (pos == n) {
                    waiting = true;
                    break;
                }
                const int32_t take = static_cast<int32_t>(std::min<int64_t>(n - pos, left_));
                if (decoded_ + take > max_body_) {
                    failure = body_too_large;
                    break;
                }
                output_.bytes.append(d + pos, take);
                pos += take;
                decoded_ += take;
                left_ -= static_cast<uint32_t>(take);
                if (left_ == 0) state_ = crlf_chunk_header;
                break;
            }
            case trailer: {
                const int32_t eol = find_crlf(d + pos, n - pos);
                if (eol < 0) {
                    if (pending_line_too_long(d + pos, n - pos) || trailer_bytes_ + (n - pos) > max_trailer + 1)
                        failure = trailer_too_long;
                    waiting = true;
                } else if (eol > max_line || trailer_bytes_ + eol + 2 > max_trailer) {
                    failure = trailer_too_long;
                } else {
                    pos += eol + 2;
                    trailer_bytes_ += eol + 2;
                    if (eol == 0) state_ = done;
                }
                break;
            }
            default:
                failure = end_of_stream;
                break;
        }
    }
    if (failure == nullptr && waiting && input_.ended) failure = end_of_stream;
    input_.bytes.erase(0, pos);
    if (failure != nullptr) {
        state_ = error_state;
        return fail(error::protocol_violation, error::domain(), failure);
    }
    if (state_ == done) return finish();
    status_ = output_.bytes.size() > before ? produced : no_progress;
    return status_;
}

int32_t decoder_deflate::process() {
    if (status_ >= finished) return status_;
    const int32_t before = output_.bytes.size();
    if (!input_.bytes.empty() && zlib_.state() == zlib::inflate_stream::running) {
        const int32_t offer = static_cast<int32_t>(std::min<int64_t>(input_.bytes.size(), remaining_));
        array_const_ref<unsigned char> view(input_.bytes.data(), offer);
        // The output may grow only by what the body limit still allows.
        const int64_t cap = std::min<int64_t>(before + (max_body_ - decoded_), std::numeric_limits<int32_t>::max());
        zlib_.inflate_all(output_.bytes, view, static_cast<int32_t>(cap));
        const int32_t used = offer - view.size();
        input_.bytes.erase(0, used);
        consumed_ += used;
        if (length_ != unknown) remaining_ -= used;
        decoded_ += output_.bytes.size() - before;
    }
    switch (zlib_.state()) {
        case zlib::inflate_stream::running:
            if (length_ == unknown || input_.bytes.size() < remaining_) {
                if (input_.ended) return fail(error::protocol_violation, error::domain(), end_of_stream);
                status_ = output_.bytes.size() > before ? produced : no_progress;
                return status_;
            }
            break;
        case zlib::inflate_stream::finished:
            if (length_ == unknown || remaining_ == 0) return finish();
            break;
        default:
            if (decoded_ >= max_body_) return fail(error::protocol_violation, error::domain(), body_too_large);
            return fail(generic_error::subcomponent_failure, generic_error::domain(), "_zlib.process()");
    }
    return fail(error::protocol_violation, error::domain(),
                "Bad deflate or gzip stream or incorrect Content-Length header value.");
}

// Chain.

bool decoder_chain::build(decoder_owner& owner, body_record& input, array_const_ref<char> method, const response& r,
                          int64_t max_body) {
    clear();
    const auto coding = [&](const char* name) -> const header* {
        const header* h = r.headers.find_nocase(name);
        return h != nullptr && !text::equals_ascii_ignore_case(h->value, "identity") ? h : nullptr;
    };
    const header* transfer = coding("Transfer-Encoding");
    const header* content = coding("Content-Encoding");
    const bool chunked = transfer != nullptr && text::equals_ascii_ignore_case(transfer->value, "chunked");
    const bool inflate = content != nullptr && (text::equals_ascii_ignore_case(content->value, "gzip") ||
                                                text::equals_ascii_ignore_case(content->value, "deflate"));
    if ((transfer != nullptr && !chunked) || (content != nullptr && !inflate)) {
        string note;
        if (transfer != nullptr) {
            note.append("Transfer-Encoding: ");
            note.append(transfer->value);
        }
        if (transfer != nullptr && content != nullptr) note.append("; ");
        if (content != nullptr) {
            note.append("Content-Encoding: ");
            note.append(content->value);
        }
        owner.set_state_error(error::unsupported_transfer_encoding, error::domain(), location::current(), note);
        return false;
    }
    body_record* next = &input;
    if (chunked) {
        decoders_[count_].reset(new decoder_chunked(owner, *next, method, r, max_body));
        next = &decoders_[count_++]->output();
    }
    if (inflate) {
        // Under chunking the compressed length is the chunks' sum, not a Content-Length.
        response framing;
        framing.status_code = r.status_code;
        const response& lengths = chunked ? framing : r;
        decoders_[count_].reset(new decoder_deflate(owner, *next, method, lengths, max_body));
        ++count_;
    }
    if (count_ == 0) decoders_[count_++].reset(new decoder_identity(owner, input, method, r, max_body));
    return true;
}

int32_t decoder_chain::process() {
    int32_t status = decoder::produced;
    for (int32_t i = 0; i < count_ && status != decoder::no_progress && status != decoder::failed; ++i)
        status = decoders_[i]->process();
    return status;
}

void decoder_chain::clear() noexcept {
    for (auto_ptr<decoder>& d : decoders_) d.reset();
    count_ = 0;
}

// Pull decoder.

transfer_decoder_chunked2::transfer_decoder_chunked2(byte_source& source, bool no_body, int64_t max_body)
    : source_(source), state_(no_body ? eof : chunk_header), max_body_(max_body) {}

array_const_ref<char> transfer_decoder_chunked2::state_name(int32_t state) noexcept {
    static constexpr const char* names[] = {"error",      "chunk_header", "crlf_chunk_header",
                                            "chunk_body", "trailer",      "eof"};
    return state >= 0 && state < 6 ? names[state] : "!!!";
}

int32_t transfer_decoder_chunked2::set_error(int32_t code, const error_domain& domain, array_const_ref<char> note,
                                             const location& where) {
    state_ = error;
    errors_.push(code, domain, where, note);
    return -1;
}

bool transfer_decoder_chunked2::fill_header(int32_t produced, int32_t& result) {
    unsigned char chunk[64];
    const int32_t r = source_.read(array_ref<unsigned char>(chunk, 64));
    if (r > 0) {
        header_.append(chunk, r);
        return true;
    }
    if (r < 0)
        result = set_error(generic_error::subcomponent_failure, generic_error::domain(), "_comm.read()");
    else if (source_.at_end())
        result = set_error(generic_error::subcomponent_failure, generic_error::domain(), end_of_stream);
    else
        result = produced;
    return false;
}

int32_t transfer_decoder_chunked2::read(array_ref<unsigned char> buffer) {
    if (state_ == error || !errors_.empty()) return -1;
    int32_t produced = 0;
    int32_t result = 0;
    const error_domain& http = error::domain();
    while (state_ != eof && produced < buffer.size()) {
        const unsigned char* const d = header_.data();
        const int32_t n = header_.size();
        switch (state_) {
            case crlf_chunk_header:
                if (n < 2) {
                    if (!fill_header(produced, result)) return result;
                } else if (d[0] != '\r' || d[1] != '\n') {
                    return set_error(error::protocol_violation, http, ill_formed_chunk);
                } else {
                    header_.erase(0, 2);
                    state_ = chunk_header;
                }
                break;
            case chunk_header: {
                const int32_t eol = find_crlf(d, n);
                if (eol < 0) {
                    if (pending_line_too_long(d, n)) return set_error(error::protocol_violation, http, header_too_long);
                    if (!fill_header(produced, result)) return result;
                } else if (eol > max_line) {
                    return set_error(error::protocol_violation, http, header_too_long);
                } else if (!parse_chunk_size(d, eol, left_)) {
                    return set_error(error::protocol_violation, http, ill_formed_size);
                } else {
                    header_.erase(0, eol + 2);
                    state_ = left_ != 0 ? chunk_body : trailer;
                }
                break;
            }
            case chunk_body: {
                const int32_t room = static_cast<int32_t>(std::min<int64_t>(buffer.size() - produced, left_));
                int32_t got = 0;
                if (n > 0) {
                    got = std::min(room, n);
                    std::memcpy(buffer.data() + produced, d, static_cast<size_t>(got));
                    header_.erase(0, got);
                } else {
                    got = source_.read(array_ref<unsigned char>(buffer.data() + produced, room));
                    if (got < 0)
                        return set_error(generic_error::subcomponent_failure, generic_error::domain(), "_comm.read()");
                    if (got == 0) {
                        if (!source_.at_end()) return produced;
                        return set_error(generic_error::subcomponent_failure, generic_error::domain(), end_of_stream);
                    }
                }
                if (decoded_ + got > max_body_) return set_error(error::protocol_violation, http, body_too_large);
                decoded_ += got;
                produced += got;
                left_ -= static_cast<uint32_t>(got);
                if (left_ == 0) state_ = crlf_chunk_header;
                break;
            }
            case trailer: {
                const int32_t eol = find_crlf(d, n);
                if (eol < 0) {
                    if (pending_line_too_long(d, n) || trailer_bytes_ + n > max_trailer + 1)
                        return set_error(error::protocol_violation, http, trailer_too_long);
                    if (!fill_header(produced, result)) return result;
                } else if (eol > max_line || trailer_bytes_ + eol + 2 > max_trailer) {
                    return set_error(error::protocol_violation, http, trailer_too_long);
                } else {
                    header_.erase(0, eol + 2);
                    trailer_bytes_ += eol + 2;
                    if (eol == 0) state_ = eof;
                }
                break;
            }
            default:
                return -1;
        }
    }
    return produced;
}

}  // namespace zel::network::http
