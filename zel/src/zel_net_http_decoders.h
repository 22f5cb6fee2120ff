#pragma once
// Response body decoders: they undo the transfer coding ("chunked" or none) and the content coding ("gzip",
// "deflate" in zlib form, or none). Two families share the codings, limits and messages:
// - push decoders (decoder_identity, decoder_chunked, decoder_deflate): the client calls process() whenever
//   its input record changed; each turns the bytes of its input record into bytes of its own output record,
//   and a chain is built by giving one decoder's output as the next one's input;
// - the pull decoder transfer_decoder_chunked2: read() fills the caller's buffer from a byte source.
// Input that ends before the body is complete is an error in every kind, also at a chunk boundary. Decoded
// bytes are bounded by a limit (default 64 MiB); decompression never produces more than the limit allows.
// Decoders belong to one thread.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_error.h"
#include "zel_net_http.h"
#include "zel_zlib.h"

namespace zel::network::http {

// True when the response has no body whatever its headers say: a "HEAD" request (ASCII case ignored), a
// status beginning with "1", "204" or "304".
bool has_no_body(array_const_ref<char> method, const response& r) noexcept;

// True when a chunked response also carries "Content-Length": the chunks frame the body, and the connection
// is not kept afterwards, since a peer on the way may have framed it by the length.
bool has_conflicting_framing(const response& r) noexcept;

// The default bound on the decoded bytes of one response body.
constexpr int64_t default_max_body_bytes = int64_t{64} << 20;

// The bytes between two decoders: the received or decoded bytes not yet taken, and whether more will come.
struct body_record {
    byte_array bytes;
    bool ended = false;
};

// Receives a decoder's failure; the first error of an exchange is the one that counts.
class decoder_owner {
public:
    virtual ~decoder_owner() = default;
    virtual void set_state_error(int32_t code, const error_domain& domain, const location& where,
                                 array_const_ref<char> note) = 0;
};

class decoder {
public:
    enum status_value : int32_t { no_progress = 0, produced = 1, finished = 2, failed = 3 };
    struct progress_value {
        int64_t done;
        int64_t total;  // -1 when unknown
    };

    decoder(decoder_owner& owner, body_record& input, int64_t max_body) noexcept
        : owner_(owner), input_(input), max_body_(max_body) {}
    virtual ~decoder() = default;
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;

    // Decoded bytes; `ended` is set when the body is complete. The client takes bytes out of it.
    body_record& output() noexcept { return output_; }
    int32_t status() const noexcept { return status_; }
    virtual progress_value progress() const noexcept = 0;
    // Decodes what the input holds. Finished and failed are final and returned unchanged.
    virtual int32_t process() = 0;

protected:
    int32_t fail(int32_t code, const error_domain& domain, array_const_ref<char> note,
                 const location& where = location::current());
    int32_t finish() noexcept;

    decoder_owner& owner_;
    body_record& input_;
    body_record output_;
    int64_t max_body_;
    int32_t status_ = no_progress;
};

// A decoder framed by the first "Content-Length" (0 under the no-body rule; unknown without one, when the end
// of input ends the body). Progress is the input taken against that length.
class length_framed_decoder : public decoder {
public:
    length_framed_decoder(decoder_owner& owner, body_record& input, array_const_ref<char> method, const response& r,
                          int64_t max_body);
    progress_value progress() const noexcept override;

protected:
    static constexpr int64_t unknown = INT64_MAX;
    int64_t length_;
    int64_t remaining_;
    int64_t consumed_ = 0;
};

// No transfer coding: the body is "Content-Length" bytes, or everything up to the end of input.
class decoder_identity final : public length_framed_decoder {
public:
    decoder_identity(decoder_owner& owner, body_record& input, array_const_ref<char> method, const response& r,
                     int64_t max_body = default_max_body_bytes)
        : length_framed_decoder(owner, input, method, r, max_body) {}
    int32_t process() override;
};

class decoder_chunked final : public decoder {
public:
    enum chunk_state : int32_t { chunk_header = 0, crlf_chunk_header, chunk_body, trailer, done, error_state };

    decoder_chunked(decoder_owner& owner, body_record& input, array_const_ref<char> method, const response& r,
                    int64_t max_body = default_max_body_bytes);
    progress_value progress() const noexcept override { return {decoded_, -1}; }
    int32_t process() override;
    static array_const_ref<char> state_name(int32_t state) noexcept;

private:
    int32_t state_ = chunk_header;
    uint32_t left_ = 0;
    int64_t decoded_ = 0;
    int32_t trailer_bytes_ = 0;
};

// gzip or zlib content (the header is recognised); "Content-Length" counts compressed bytes.
class decoder_deflate final : public length_framed_decoder {
public:
    decoder_deflate(decoder_owner& owner, body_record& input, array_const_ref<char> method, const response& r,
                    int64_t max_body = default_max_body_bytes)
        : length_framed_decoder(owner, input, method, r, max_body) {}
    int32_t process() override;

private:
    int64_t decoded_ = 0;
    zlib::inflate_stream zlib_;
};

// The push decoders of one response, in chain order: at most one transfer decoder ("chunked") and one content
// decoder ("gzip" or "deflate"), or an identity decoder. "identity" counts as an absent coding.
class decoder_chain {
public:
    // Builds the chain for the response head. False, with "Transfer-Encoding: V; Content-Encoding: W" (the
    // parts present) recorded as HTTP 2 on the owner, when a coding has no decoder, also under chunking.
    bool build(decoder_owner& owner, body_record& input, array_const_ref<char> method, const response& r,
               int64_t max_body = default_max_body_bytes);
    // Runs the decoders in order while they make progress; the status of the last one run.
    int32_t process();
    void clear() noexcept;

    int32_t size() const noexcept { return count_; }
    decoder& last() noexcept { return *decoders_[count_ - 1]; }
    decoder& at(int32_t i) noexcept { return *decoders_[i]; }

private:
    auto_ptr<decoder> decoders_[2];
    int32_t count_ = 0;
};

// Where a pull decoder reads from (a connection).
class byte_source {
public:
    virtual ~byte_source() = default;
    // Bytes placed in the buffer; 0 when nothing is there now (or at the end); negative on failure.
    virtual int32_t read(array_ref<unsigned char> buffer) = 0;
    // True once the peer has ended its data.
    virtual bool at_end() const = 0;
};

// Chunked transfer coding, pulled from a byte source: headers and trailers are read 64 bytes at a time,
// chunk data straight into the caller's buffer. Errors stay on the decoder's own stack.
class transfer_decoder_chunked2 {
public:
    enum chunk_state : int32_t { error = 0, chunk_header, crlf_chunk_header, chunk_body, trailer, eof };

    transfer_decoder_chunked2(byte_source& source, bool no_body, int64_t max_body = default_max_body_bytes);
    // Bytes placed in the buffer; 0 when nothing is there now or at the end; -1 on failure (also every later call).
    int32_t read(array_ref<unsigned char> buffer);
    int64_t content_length() const noexcept { return -1; }
    bool is_finished() const noexcept { return state_ == eof; }
    const error_stack& errors() const noexcept { return errors_; }
    static array_const_ref<char> state_name(int32_t state) noexcept;

private:
    int32_t set_error(int32_t code, const error_domain& domain, array_const_ref<char> note,
                      const location& where = location::current());
    // Reads up to 64 header bytes; false when the read gives nothing now (`result` tells what to return).
    bool fill_header(int32_t produced, int32_t& result);

    byte_source& source_;
    int32_t state_ = chunk_header;
    byte_array header_;
    uint32_t left_ = 0;
    int64_t max_body_;
    int64_t decoded_ = 0;
    int32_t trailer_bytes_ = 0;
    error_stack errors_;
};

}  // namespace zel::network::http
