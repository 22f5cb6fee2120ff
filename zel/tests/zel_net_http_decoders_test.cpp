#include "zel_net_http_decoders.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace zel::network::http;

std::string str(const zel::byte_array& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

void put(zel::byte_array& b, const std::string& s) {
    b.append(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size()));
}

struct recording_owner final : decoder_owner {
    void set_state_error(int32_t code, const zel::error_domain& domain, const zel::location& where,
                         zel::array_const_ref<char> note) override {
        if (errors.empty()) errors.push(code, domain, where, note);
    }
    std::string first() const {
        if (errors.empty()) return "";
        return std::string(errors[0].domain->name().view()) + " " + std::to_string(errors[0].code) + " " +
               std::string(errors[0].note.data(), errors[0].note.size());
    }
    zel::error_stack errors;
};

response head(const char* status, std::initializer_list<std::pair<const char*, const char*>> headers = {}) {
    response r;
    r.status_code = status;
    for (const auto& h : headers) r.headers.append(h.first, h.second);
    return r;
}

// Feeds `body` to a push decoder in pieces of `step` bytes, then ends the input when `ended`.
template <class Decoder>
std::pair<std::string, std::string> push(const std::string& body, size_t step, bool ended, const response& r,
                                         const char* method = "GET", int64_t limit = default_max_body_bytes) {
    recording_owner owner;
    body_record input;
    Decoder d(owner, input, method, r, limit);
    std::string out;
    for (size_t i = 0; i < body.size() && d.status() < decoder::finished; i += step) {
        put(input.bytes, body.substr(i, step));
        d.process();
        out += str(d.output().bytes);
        d.output().bytes.clear();
    }
    if (ended && d.status() < decoder::finished) {
        input.ended = true;
        d.process();
        out += str(d.output().bytes);
    }
    if (d.status() == decoder::finished) {
        EXPECT_TRUE(d.output().ended);
    }
    return {out, d.status() == decoder::failed ? owner.first() : d.status() == decoder::finished ? "finished" : "open"};
}

struct string_source final : byte_source {
    string_source(std::string data, size_t step) : data(std::move(data)), step(step) {}
    int32_t read(zel::array_ref<unsigned char> buffer) override {
        const size_t n = std::min({step, data.size() - pos, static_cast<size_t>(buffer.size())});
        std::copy_n(data.data() + pos, n, buffer.data());
        pos += n;
        return static_cast<int32_t>(n);
    }
    bool at_end() const override { return pos == data.size(); }
    std::string data;
    size_t step;
    size_t pos = 0;
};

std::pair<std::string, std::string> pull(const std::string& body, size_t step, size_t buffer_size = 7,
                                         int64_t limit = default_max_body_bytes) {
    string_source source(body, step);
    transfer_decoder_chunked2 d(source, false, limit);
    std::string out;
    unsigned char buffer[4096];
    for (int guard = 0; guard < 100000 && !d.is_finished(); ++guard) {
        const int32_t n = d.read(zel::array_ref<unsigned char>(buffer, static_cast<int32_t>(buffer_size)));
        if (n < 0) {
            const auto& e = d.errors()[0];
            return {out, std::string(e.domain->name().view()) + " " + std::to_string(e.code) + " " +
                             std::string(e.note.data(), e.note.size())};
        }
        out.append(reinterpret_cast<const char*>(buffer), n);
    }
    return {out, d.is_finished() ? "finished" : "open"};
}

struct chunk_case {
    const char* name;
    std::string body;
    const char* decoded;
    const char* push_verdict;  // the push decoder's verdict
    const char* pull_verdict;  // the pull decoder's, where it differs in its code
};

const std::string long_line(size_t n, char c = 'a') { return std::string(n, c); }

const chunk_case chunk_cases[] = {
    {"plain", "5\r\nhello\r\n0\r\n\r\n", "hello", "finished", nullptr},
    {"extension and upper-case hex", "5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n", "hello0123456789", "finished",
     nullptr},
    {"trailers skipped", "5\r\nhello\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n", "hello", "finished", nullptr},
    {"space after size", "5 \r\nhello\r\n0\r\n\r\n", "", "HTTP 0 Ill-formed chunk size.", nullptr},
    {"size out of range", "100000000\r\n", "", "HTTP 0 Ill-formed chunk size.", nullptr},
    {"no CR LF after data", "5\r\nhelloXY0\r\n\r\n", "hello", "HTTP 0 Ill-formed chunk.", nullptr},
    {"cut at a chunk boundary", "5\r\nhello\r\n", "hello", "HTTP 0 Unexpected end of stream.",
     "GENERIC 3 Unexpected end of stream."},
    {"cut inside a chunk", "5\r\nhel", "hel", "HTTP 0 Unexpected end of stream.",
     "GENERIC 3 Unexpected end of stream."},
    {"cut in the trailer", "0\r\nX: 1\r\n", "", "HTTP 0 Unexpected end of stream.",
     "GENERIC 3 Unexpected end of stream."},
    {"size line of 1024 bytes", "0" + long_line(1019, ';') + "\r\n\r\n", "", "finished", nullptr},
    {"size line of 1025 bytes", "0" + long_line(1024, ';') + "\r\n\r\n", "", "HTTP 0 Chunk header too long.", nullptr},
    {"size line of 2000 bytes without end", "0" + long_line(1999, ';'), "", "HTTP 0 Chunk header too long.", nullptr},
    {"trailer line of 1024 bytes", "0\r\n" + long_line(1024) + "\r\n\r\n", "", "finished", nullptr},
    {"trailer line of 1025 bytes", "0\r\n" + long_line(1025) + "\r\n\r\n", "", "HTTP 0 Chunk trailer too long.",
     nullptr},
    {"trailers of 8192 bytes",
     "0\r\n" +
         [] {
             std::string t;
             for (int i = 0; i < 8; ++i) t += long_line(1022) + "\r\n";
             return t;
         }() +
         "\r\n",
     "", "HTTP 0 Chunk trailer too long.", nullptr},
    {"trailers of 8190 bytes and the end",
     "0\r\n" +
         [] {
             std::string t;
             for (int i = 0; i < 7; ++i) t += long_line(1022) + "\r\n";
             return t + long_line(1020) + "\r\n";
         }() +
         "\r\n",
     "", "finished", nullptr},
};

TEST(HttpChunkedDecoders, BothFamiliesAgreeInEverySplit) {
    for (const chunk_case& c : chunk_cases) {
        SCOPED_TRACE(c.name);
        const char* pull_verdict = c.pull_verdict != nullptr ? c.pull_verdict : c.push_verdict;
        for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{64}, size_t{100000}}) {
            const auto p = push<decoder_chunked>(c.body, step, true, head("200"));
            EXPECT_EQ(p.second, c.push_verdict) << step;
            if (std::string(c.push_verdict) == "finished") {
                EXPECT_EQ(p.first, c.decoded);
            }
            const auto q = pull(c.body, step);
            EXPECT_EQ(q.second, pull_verdict) << step;
            if (std::string(c.push_verdict) == "finished") {
                EXPECT_EQ(q.first, c.decoded);
            }
        }
    }
}

TEST(HttpChunkedDecoders, BodyLimitBoundsDecodedBytes) {
    const std::string body = "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n";
    EXPECT_EQ(push<decoder_chunked>(body, 4, true, head("200"), "GET", 10).second, "finished");
    EXPECT_EQ(push<decoder_chunked>(body, 4, true, head("200"), "GET", 9).second, "HTTP 0 Response body too large.");
    EXPECT_EQ(pull(body, 4, 7, 10).second, "finished");
    EXPECT_EQ(pull(body, 4, 7, 9).second, "HTTP 0 Response body too large.");
}

TEST(HttpChunkedDecoders, NoBodyRuleFinishesAtOnce) {
    for (const char* status : {"204", "304", "100"}) {
        recording_owner owner;
        body_record input;
        decoder_chunked d(owner, input, "GET", head(status, {{"Transfer-Encoding", "chunked"}}));
        EXPECT_EQ(d.status(), decoder::finished);
    }
    recording_owner owner;
    body_record input;
    decoder_identity d(owner, input, "head", head("200", {{"Content-Length", "100"}}));
    EXPECT_EQ(d.process(), decoder::finished);
}

TEST(HttpIdentityDecoder, LengthAndEndOfInput) {
    recording_owner owner;
    body_record input;
    decoder_identity d(owner, input, "GET", head("200", {{"Content-Length", "10"}}));
    put(input.bytes, "0123456789AB");
    EXPECT_EQ(d.process(), decoder::finished);
    EXPECT_EQ(str(d.output().bytes), "0123456789");
    EXPECT_EQ(str(input.bytes), "AB");

    EXPECT_EQ(push<decoder_identity>("01234567", 3, true, head("200", {{"Content-Length", "10"}})).second,
              "HTTP 0 Unexpected end of stream.");
    const auto until_close = push<decoder_identity>("abcdef", 4, true, head("200"));
    EXPECT_EQ(until_close.first, "abcdef");
    EXPECT_EQ(until_close.second, "finished");
    EXPECT_EQ(push<decoder_identity>("abcdef", 4, true, head("200"), "GET", 5).second,
              "HTTP 0 Response body too large.");
}

std::string compress(const std::string& data, int window_bits) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(HttpDeflateDecoder, CodingsLengthsAndBombs) {
    const std::string text(5000, 'x');
    const std::string gz = compress(text, 31);
    const std::string zl = compress(text, 15);
    const std::string raw = compress(text, -15);
    const std::string gz_length = std::to_string(gz.size());
    const std::string longer = std::to_string(gz.size() + 5);
    struct row {
        const char* name;
        std::string body;
        std::string length;  // empty: no Content-Length
        int64_t limit;
        const char* verdict;
    } rows[] = {
        {"gzip", gz, gz_length, default_max_body_bytes, "finished"},
        {"gzip until close", gz, "", default_max_body_bytes, "finished"},
        {"zlib", zl, "", default_max_body_bytes, "finished"},
        {"raw deflate", raw, "", default_max_body_bytes, "GENERIC 3 _zlib.process()"},
        {"length beyond the stream", gz + "12345", longer, default_max_body_bytes,
         "HTTP 0 Bad deflate or gzip stream or incorrect Content-Length header value."},
        {"cut", gz.substr(0, gz.size() / 2), "", default_max_body_bytes, "HTTP 0 Unexpected end of stream."},
        {"exactly at the limit", gz, "", 5000, "finished"},
        {"bomb over the limit", gz, "", 4999, "HTTP 0 Response body too large."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (size_t step : {size_t{7}, size_t{100000}}) {
            response h = r.length.empty() ? head("200") : head("200", {{"Content-Length", r.length.c_str()}});
            const auto p = push<decoder_deflate>(r.body, step, true, h, "GET", r.limit);
            EXPECT_EQ(p.second, r.verdict);
            if (std::string(r.verdict) == "finished") {
                EXPECT_EQ(p.first, text);
            }
        }
    }
}

TEST(HttpDecoderChain, CodingsChooseTheDecoders) {
    const std::string text = "hello, compressed world";
    const std::string gz = compress(text, 31);
    char size_line[16];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", gz.size());
    const std::string chunked_gz = size_line + gz + "\r\n0\r\n\r\n";
    struct row {
        const char* name;
        std::initializer_list<std::pair<const char*, const char*>> headers;
        std::string body;
        bool built;
        int32_t decoders;
        const char* error;
    } rows[] = {
        {"identity", {{"Content-Length", "5"}}, "hello", true, 1, ""},
        {"identity codings",
         {{"Transfer-Encoding", "Identity"}, {"Content-Encoding", "identity"}},
         "hello",
         true,
         1,
         ""},
        {"chunked", {{"Transfer-Encoding", "chunked"}}, "5\r\nhello\r\n0\r\n\r\n", true, 1, ""},
        {"gzip", {{"Content-Encoding", "gzip"}}, gz, true, 1, ""},
        {"chunked gzip beats a wrong length",
         {{"Transfer-Encoding", "chunked"}, {"Content-Encoding", "GZIP"}, {"Content-Length", "3"}},
         chunked_gz,
         true,
         2,
         ""},
        {"chunked with an unknown coding",
         {{"Transfer-Encoding", "chunked"}, {"Content-Encoding", "br"}},
         "",
         false,
         0,
         "HTTP 2 Transfer-Encoding: chunked; Content-Encoding: br"},
        {"unknown coding", {{"Content-Encoding", "compress"}}, "", false, 0, "HTTP 2 Content-Encoding: compress"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recording_owner owner;
        body_record input;
        decoder_chain chain;
        const response h = head("200", r.headers);
        EXPECT_EQ(has_conflicting_framing(h), std::string(r.name) == "chunked gzip beats a wrong length");
        ASSERT_EQ(chain.build(owner, input, "GET", h), r.built);
        EXPECT_EQ(owner.first(), r.error);
        EXPECT_EQ(chain.size(), r.decoders);
        if (!r.built) continue;
        put(input.bytes, r.body);
        input.ended = true;
        EXPECT_EQ(chain.process(), decoder::finished);
        EXPECT_EQ(str(chain.last().output().bytes), r.decoders == 2 || r.body == gz ? text : "hello");
    }
}

}  // namespace
