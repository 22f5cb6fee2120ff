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
    const int32_t limit = max_size < array_limit ? (max_size < 0 ? 0 : max_size) : array_limit;
    int32_t written = output.size();
    int32_t length = output.capacity() > written ? output.capacity() : written;
    if (length > limit) length = written > limit ? written : limit;
    for (;;) {
        output.resize(length);
        stream_->next_in = const_cast<unsigned char*>(input.data());
        stream_->avail_in = static_cast<uInt>(input.size());
        stream_->next_out = output.data() + written;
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
        written = length - room_left;
        if (rc == Z_STREAM_END) state_ = finished;
        if (state_ == finished || input.empty()) {
            output.resize(written);
            return state_;
        }
        if (length >= limit) {
            errors_.push(generic_error::out_of_memory, generic_error::domain(), location::current(),
                         "Decompressed data too large.");
            state_ = error;
            output.resize(written);
            return state_;
        }
        const int32_t half = length / 2;
        const int32_t growth = limit - length < half ? limit - length : half;
        const int64_t to_come = input.size();
        if ((static_cast<int64_t>(room_left) + growth) / 2 < to_come) {
            const int64_t wanted = to_come < (limit - written) / 2 ? to_come : (limit - written) / 2;
            length = static_cast<int32_t>(written + 2 * wanted);
            if (length <= written) length = written + (limit - written < 4096 ? limit - written : 4096);
        } else {
            length += growth > 0 ? growth : (limit - length < 4096 ? limit - length : 4096);
        }
        if (length > limit) length = limit;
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
