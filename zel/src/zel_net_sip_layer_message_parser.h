#pragma once
// The incremental reader of received SIP messages, one per channel. It is fed the bytes of a stream or
// one datagram at a time, cuts them into start line, header lines and body, builds a message tree per
// message through the header parsers and appends every finished message, in arrival order, to a queue
// the caller owns. An ill-formed message is queued without a tree and leaves the parser failed until
// reset. Bounds: a header block of at most 64 KiB and a body of at most the configured size (4 MiB by
// default), checked before any body byte is kept. On a stream a message must carry Content-Length; a
// datagram without one takes the rest of the datagram as its body.
// A parser belongs to its channel's thread and has no lock.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_error.h"
#include "zel_msg_queue.h"
#include "zel_xml_tree.h"

namespace zel::network::sip::layer::message {

class parser {
public:
    enum class mode : uint8_t { datagram, stream };

    static constexpr int32_t max_header_block_size = 64 * 1024;
    static constexpr int32_t default_max_body_size = 4 * 1024 * 1024;

    // One received message.
    struct entry {
        // The start line and header lines without their CR LF, folded lines joined, one after another in
        // `line_text`; line i runs from line_starts[i] to the next start (the last one to the end). The
        // last line is the one being filled; after the header block it is the empty line that ended it.
        string line_text;
        array<int32_t> line_starts;
        // The body while it is collected (a delivered message holds it in its "Body" child); for an
        // ill-formed message, the part of the fed bytes that was not parsed.
        string text;
        // "Request" or "Response"; null for an ill-formed message.
        auto_ptr<xml::tree> message;

        int32_t line_count() const noexcept { return line_starts.size(); }
        array_const_ref<char> line(int32_t index) const noexcept;
    };
    // First in, first out; the caller drains it.
    using queue = zel::hidden::ring<auto_ptr<entry>>;

    explicit parser(mode framing, int32_t max_body_size = default_max_body_size) noexcept
        : mode_(framing), max_body_size_(max_body_size) {}

    // Consumes the bytes, queueing every message completed on the way. False when the parser is (or
    // becomes) failed; the bytes of a failed parser are ignored.
    bool feed(queue& out, const char* bytes, int32_t count);
    // Back to the start of a message: no partial message, no failure. The queue is not touched.
    void reset() noexcept;

    // A message tree from the start line and header lines of an entry, or null when the start line is
    // refused. Refused headers are logged and left out.
    static auto_ptr<xml::tree> parse_header(const entry& lines);

    // The reason of a failure: a "Protocol Violation" of the SIP error domain.
    const error_stack& errors() const noexcept { return errors_; }
    bool failed() const noexcept { return state_ == state::failed; }
    mode framing() const noexcept { return mode_; }

private:
    enum class state : uint8_t { header, body, failed };

    int32_t take_header(queue& out, const char* bytes, int32_t at, int32_t count);
    int32_t finish_header(queue& out, const char* bytes, int32_t at, int32_t count);
    int32_t take_body(queue& out, const char* bytes, int32_t at, int32_t count);
    int32_t ill_formed(queue& out, const char* bytes, int32_t at, int32_t count);

    mode mode_;
    int32_t max_body_size_;
    state state_ = state::header;
    auto_ptr<entry> current_;
    int32_t expected_ = 0;
    int32_t header_bytes_ = 0;
    error_stack errors_;
};

}  // namespace zel::network::sip::layer::message
