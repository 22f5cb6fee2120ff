#include "zel_zlib.h"

#include <zlib.h>

#include <climits>

#include "zel_format.h"

namespace zel::zlib {
namespace {

constexpr int32_t array_limit = array<unsigned char, 0>::capacity_limit;

void push_failure(error_stack& errors, array_const_ref<char> call, int code, const char* message,
                  const location& where) {
    string note;
    format::format(note, "ZLIB(%{}): %{}; %{}", code, call, array_const_ref<char>(message));
    errors.push(generic_error::subcomponent_failure, generic_error::domain(), where, note);
}

void push_init_failure(error_stack& errors, array_const_ref<char> call, int code, const location& where) {
    string note;
    format::format(note, "ZLIB(%{}): %{}", code, call);
    errors.push(generic_error::subcomponent_failure, generic_error::domain(), where, note);
}

}  // namespace

// ---- deflate ------------------------------------------------------------------------------

deflate_stream::deflate_stream(settings s) : stream_(new z_stream()), settings_(s) { reset(); }

deflate_stream::~deflate_stream() {
    if (init_result_ == Z_OK) ::deflateEnd(stream_);
    delete stream_;
}

void deflate_stream::reset() {
    errors_.clear();
    if (init_result_ == Z_OK) ::deflateEnd(stream_);
    *stream_ = z_stream();
    const int window = settings_.framing == 1 ? 31 : 15;
    init_result_ = ::deflateInit2(stream_, settings_.level, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY);
    state_ = init_result_ == Z_OK ? running : error;
}

int32_t deflate_stream::fail(int code) {
    push_failure(errors_, "deflate", code, stream_->msg != nullptr ? stream_->msg : "", location::current());
    state_ = error;
    return state_;
}

int32_t deflate_stream::deflate(array_ref<unsigned char>& output, array_const_ref<unsigned char>& input) {
    if (state_ != running) return state_;
    stream_->next_in = const_cast<unsigned char*>(input.data());
    stream_->avail_in = static_cast<uInt>(input.size());
    stream_->next_out = output.data();
    stream_->avail_out = static_cast<uInt>(output.size());
    const int rc = ::deflate(stream_, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail(rc);
    const int32_t consumed = input.size() - static_cast<int32_t>(stream_->avail_in);
    const int32_t produced = output.size() - static_cast<int32_t>(stream_->avail_out);
    input = array_const_ref<unsigned char>(input.data() + consumed, input.size() - consumed);
    output = array_ref<unsigned char>(output.data() + produced, output.size() - produced);
    return state_;
}

int32_t deflate_stream::finish(array_ref<unsigned char>& output) {
    if (state_ == running) state_ = finishing;
    if (state_ != finishing) return state_;
    stream_->next_in = nullptr;
    stream_->avail_in = 0;
    stream_->next_out = output.data();
    stream_->avail_out = static_cast<uInt>(output.size());
    const int rc = ::deflate(stream_, Z_FINISH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail(rc);
    const int32_t produced = output.size() - static_cast<int32_t>(stream_->avail_out);
    output = array_ref<unsigned char>(output.data() + produced, output.size() - produced);
    if (rc == Z_STREAM_END) state_ = finished;
    return state_;
}

error_stack& deflate_stream::init_errors(error_stack& out) const {
    if (init_result_ == Z_OK) {
        out.append_copies(errors_);
    } else {
        push_init_failure(out, "deflateInit2", init_result_, location::current());
    }
    return out;
}

// ---- inflate ------------------------------------------------------------------------------

inflate_stream::inflate_stream() : stream_(new z_stream()) {
    init_result_ = ::inflateInit2(stream_, 47);
    state_ = init_result_ == Z_OK ? running : error;
}

inflate_stream::~inflate_stream() {
    if (init_result_ == Z_OK) ::inflateEnd(stream_);
    delete stream_;
}

int32_t inflate_stream::fail(int code) {
    push_failure(errors_, "inflate", code, stream_->msg != nullptr ? stream_->msg : "", location::current());
    state_ = error;
    return state_;
}

int32_t inflate_stream::inflate(array_ref<unsigned char>& output, array_const_ref<unsigned char>& input) {
    if (state_ != running) return state_;
    stream_->next_in = const_cast<unsigned char*>(input.data());
    stream_->avail_in = static_cast<uInt>(input.size());
    stream_->next_out = output.data();
    stream_->avail_out = static_cast<uInt>(output.size());
    const int rc = ::inflate(stream_, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail(rc);
    const int32_t consumed = input.size() - static_cast<int32_t>(stream_->avail_in);
    const int32_t produced = output.size() - static_cast<int32_t>(stream_->avail_out);
    input = array_const_ref<unsigned char>(input.data() + consumed, input.size() - consumed);
    output = array_ref<unsigned char>(output.data() + produced, output.size() - produced);
    if (rc == Z_STREAM_END) state_ = finished;
    return state_;
}

int32_t inflate_stream::inflate_all(array<unsigned char, 0>& output, array_const_ref<unsigned char>& input,
                                    int32_t max_size) {
    if (state_ != running) return state_;
    const int64_t limit = max_size < array_limit ? (max_size < 0 ? 0 : max_size) : array_limit;
    int32_t written = output.size();
    // The room to start with: what the caller reserved, else a first piece whose ratio guides the rest.
    const int64_t guess = static_cast<int64_t>(input.size()) + 4096;
    const int64_t first_piece = guess < 262144 ? guess : 262144;
    int64_t length = output.capacity() > written ? output.capacity() : written + first_piece;
    if (length > limit) length = written > limit ? written : limit;
    int64_t consumed_total = 0;
    int64_t produced_total = 0;
    unsigned char no_room = 0;
    for (;;) {
        // The new room is written by the inflater and cut back to what it wrote below, never read unset.
        output.resize_uninitialized(static_cast<int32_t>(length));
        stream_->next_in = const_cast<unsigned char*>(input.data());
        stream_->avail_in = static_cast<uInt>(input.size());
        // Even without room the stream may still read the end of the data.
        stream_->next_out = length > written ? output.data() + written : &no_room;
        stream_->avail_out = static_cast<uInt>(length - written);
        const int rc = ::inflate(stream_, Z_SYNC_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            fail(rc);
            output.resize(written);
            return state_;
        }
        const int32_t consumed = input.size() - static_cast<int32_t>(stream_->avail_in);
        input = array_const_ref<unsigned char>(input.data() + consumed, input.size() - consumed);
        const int32_t room_left = static_cast<int32_t>(stream_->avail_out);
        consumed_total += consumed;
        produced_total += length - room_left - written;
        written = static_cast<int32_t>(length) - room_left;
        if (rc == Z_STREAM_END) state_ = finished;
        // Done, or stopped for want of input.
        if (state_ == finished || room_left > 0) {
            output.resize(written);
            return state_;
        }
        if (length >= limit) {
            // Output that fills the room exactly can only be told from too much by more input.
            if (input.empty()) {
                output.resize(written);
                return state_;
            }
            errors_.push(generic_error::out_of_memory, generic_error::domain(), location::current(),
                         "Decompressed data too large.");
            state_ = error;
            output.resize(written);
            return state_;
        }
        // Out of room: grow to what the rest of the input likely gives at the ratio seen so far, with an
        // eighth to spare, and at least by a quarter, so the array is copied a few times at most.
        // With the input used up only the end of a copy (at most 258 bytes) can still be pending.
        int64_t growth = 258;
        if (!input.empty()) {
            const int64_t expected = consumed_total > 0 ? input.size() * produced_total / consumed_total
                                                        : 4 * static_cast<int64_t>(input.size());
            growth = expected + expected / 8 + 4096;
            if (growth < length / 4) growth = length / 4;
        }
        length = written + growth < limit ? written + growth : limit;
    }
}

error_stack& inflate_stream::init_errors(error_stack& out) const {
    if (init_result_ == Z_OK) {
        out.append_copies(errors_);
    } else {
        push_init_failure(out, "inflateInit2", init_result_, location::current());
    }
    return out;
}

}  // namespace zel::zlib
