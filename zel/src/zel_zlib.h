#pragma once
// zlib compression streams: deflate with zlib or gzip framing, inflate with automatic header
// detection, step by step between caller-owned byte views or all at once into a growing byte
// array. Nothing is thrown: a failure moves the stream into its error state and is recorded, with
// zlib's code and message, on an error stack that the caller collects with init_errors.
// A stream belongs to one thread.

#include <cstdint>

#include "zel_array.h"
#include "zel_error.h"

struct z_stream_s;

namespace zel::zlib {

// framing 1 is gzip, any other value zlib framing; level as zlib takes it (0-9, -1 default).
struct settings {
    int32_t framing = 0;
    int32_t level = 6;
};

class deflate_stream {
public:
    enum state_value : int32_t { running = 0, finishing = 1, finished = 2, error = 3 };

    explicit deflate_stream(settings s);
    ~deflate_stream();
    deflate_stream(const deflate_stream&) = delete;
    deflate_stream& operator=(const deflate_stream&) = delete;

    // Clears the errors and initialises anew (window 15 bits, memory level 8, default strategy).
    void reset();
    // Compresses without flushing; the views advance past the bytes consumed and produced. Only
    // a running stream works; every state is answered with the state.
    int32_t deflate(array_ref<unsigned char>& output, array_const_ref<unsigned char>& input);
    // Ends the stream into the output; repeat with fresh room while the answer is finishing.
    int32_t finish(array_ref<unsigned char>& output);
    // Appends copies of the recorded errors, or the initialisation error when zlib refused it.
    error_stack& init_errors(error_stack& out) const;

    int32_t state() const noexcept { return state_; }

private:
    int32_t fail(int code);

    int32_t state_ = error;
    z_stream_s* stream_;
    int32_t init_result_ = -1;
    error_stack errors_;
    settings settings_;
};

class inflate_stream {
public:
    enum state_value : int32_t { running = 0, finished = 1, error = 2 };

    // Recognises a zlib or a gzip header (32 KiB window).
    inflate_stream();
    ~inflate_stream();
    inflate_stream(const inflate_stream&) = delete;
    inflate_stream& operator=(const inflate_stream&) = delete;

    // Decompresses with the sync flush; the views advance past the bytes consumed and produced.
    int32_t inflate(array_ref<unsigned char>& output, array_const_ref<unsigned char>& input);
    // Decompresses the input, appending to the array, which grows as needed but never past
    // max_size bytes in total (nor past the array's own limit): reaching it records "Decompressed
    // data too large." and fails, keeping the output produced so far; output that ends exactly at
    // max_size is accepted. The room the array holds already is used first, so a caller that knows
    // the size reserves it beforehand; otherwise the array grows to what the rest of the input is
    // likely to give, judged by the ratio so far. The input view advances.
    int32_t inflate_all(array<unsigned char, 0>& output, array_const_ref<unsigned char>& input, int32_t max_size);
    error_stack& init_errors(error_stack& out) const;

    int32_t state() const noexcept { return state_; }

private:
    int32_t fail(int code);

    int32_t state_ = error;
    z_stream_s* stream_;
    int32_t init_result_ = -1;
    error_stack errors_;
};

}  // namespace zel::zlib
