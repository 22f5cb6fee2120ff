#pragma once
// Reads the head of an HTTP/1.x response (status line and header lines up to the blank line) into a
// response record, byte by byte, in any split of the input: feeding a head in pieces gives the same record
// and verdict as feeding it at once. A "WWW-Authenticate" value holding several challenges becomes one
// header entry per challenge. Body bytes are never fed: the engines frame the body themselves.

#include <cstdint>

#include "zel_array.h"
#include "zel_net_http.h"

namespace zel::network::http {

class response_parser {
public:
    enum state_value : int32_t {
        error = 0,
        version,
        status_code,
        reason,
        status_lf,
        line_start,
        name,
        value,
        value_lf,
        blank_lf,
        state_count
    };

    response_parser() = default;

    // Takes the bytes in order and stops at the first one after which the parser is in the error state.
    // False when the parser is (or ends) in the error state; a parser in the error state does not look at
    // the bytes. Callers read head_complete() after each feed. The framing headers are checked when the
    // head ends: "Transfer-Encoding" must be absent, "identity" or "chunked"; every "Content-Length"
    // must be plain decimal digits no greater than 4294967295, all with the same value.
    bool feed(array_const_ref<char> bytes);
    // Discards the record and starts over at the status line.
    void reset();
    // Moves the record into `out` (its content is discarded) and resets the parser.
    void take_response(response& out);

    bool head_complete() const noexcept { return head_complete_; }
    int32_t state() const noexcept { return state_; }
    const response& current() const noexcept { return response_; }

private:
    using handler = int32_t (*)(response_parser&, char);
    static const handler handlers_[state_count];

    static int32_t on_error(response_parser&, char);
    static int32_t on_version(response_parser&, char);
    static int32_t on_status_code(response_parser&, char);
    static int32_t on_reason(response_parser&, char);
    static int32_t on_status_lf(response_parser&, char);
    static int32_t on_line_start(response_parser&, char);
    static int32_t on_name(response_parser&, char);
    static int32_t on_value(response_parser&, char);
    static int32_t on_value_lf(response_parser&, char);
    static int32_t on_blank_lf(response_parser&, char);

    void complete_header();
    int32_t finish_head();

    int32_t state_ = version;
    string name_;
    string value_;
    response response_;
    bool head_complete_ = false;
};

}  // namespace zel::network::http
