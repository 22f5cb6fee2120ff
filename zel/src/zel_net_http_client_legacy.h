#pragma once
// The second implementation behind the HTTP client facade, chosen with `use_legacy`: one request at a time
// on one request engine, adding what the engine leaves to its owner. It streams the request body through a
// ring of at most 4096 bytes (after an interim "100" when it asked for one), collects the response body in
// memory (bounded) or hands a "200" body to a sink, follows redirects up to the limit (dropping credentials,
// "Authorization", "Proxy-Authorization" and "Cookie" on the way to another origin), answers at most two
// authentication challenges, and retries once on a fresh connection when a kept connection turns out closed
// before any response byte arrived (never for the first send of a request started in Ready).
//
// Everything runs on the thread of the hub's dispatcher; the done message is posted exactly once when a
// started request ends in Done or Error, never from inside an operation.

#include <cstdint>

#include "zel_byte_ring_buffer.h"
#include "zel_net_http_basic_request.h"
#include "zel_net_http_client.h"
#include "zel_net_http_client_auth.h"

namespace zel::network::http {

class client::legacy final : public client::implementation {
public:
    legacy(communicator2& comm, cookies* jar, const client_options& options, array_const_ref<char> log_name);
    ~legacy() override;

    bool is_legacy() const noexcept override { return true; }
    bool start(array_const_ref<char> method, array_const_ref<char> url, header_list& headers, request_body& body,
               http::response_body& response_body, auto_ptr<message> done) override;
    int32_t state() const noexcept override { return state_; }
    error_stack& errors(error_stack& out) const override;
    const url::parts& url() const noexcept override { return url_; }
    const http::response& response() const noexcept override { return rq_.response_head(); }
    http::response_body& response_body() noexcept override { return response_body_; }
    client_options& options(client_options& out) const override;
    void set_cookies(cookies* jar) noexcept override { rq_.set_cookies(jar); }
    void restart(const client_options& options) override;
    void take_response(http::response& out, const client_options& options) override;

private:
    void set_state(int32_t next);
    void set_state_error(int32_t code, const error_domain& domain, const location& where, array_const_ref<char> note);
    void fail(array_const_ref<char> note = {}, const location& where = location::current());
    void release_upload() noexcept;
    void rewind_upload();
    // Sends the request again on a fresh connection when a kept one failed before any response byte.
    bool retry_on_fresh_connection();
    void send_request();
    void header_sent(basic_request&);
    void continue_received(basic_request&);
    void write_request_body(basic_request&);
    void body_sent(basic_request&);
    void response_head_read(basic_request&);
    void read_response_body(basic_request&);
    void resume_reading();
    void response_complete();

    client_options options_;  // the later options; the request options live in the engine
    basic_request rq_;
    int32_t previous_state_ = client::ready;
    int32_t state_ = client::ready;
    error_stack errors_;
    string method_;
    url::parts url_;
    header_list headers_;
    request_body body_;
    int64_t source_length_ = 0;
    byte_ring_buffer ring_;
    int64_t total_ = 0;
    int64_t sent_ = 0;
    int64_t taken_ = 0;
    http::response_body response_body_;
    message::holder done_;
    message::source pause_;
    int32_t redirect_count_ = 0;
    int32_t redirect_limit_ = 0;
    client_authentication auth_;
};

}  // namespace zel::network::http
