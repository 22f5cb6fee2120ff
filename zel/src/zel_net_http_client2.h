#pragma once
// The HTTP/1.1 client that carries all traffic: one request at a time over one stream socket of the hub,
// the connection kept and reused for the next request to the same origin. It writes the head, uploads the
// body in pieces of at most 4096 bytes (after an interim "100" when it asked for one), reads and decodes the
// response, follows redirects, answers at most two authentication challenges, retries once on a fresh
// connection when a kept one turns out closed before any response byte arrived, and enforces an inactivity
// timeout with a 50 ms tick on the loop clock.
//
// Everything runs on the thread of the hub's loop; callbacks and the done message are posted, never run
// inside an operation. Nothing the caller passes can split the request: a CR, LF or NUL in the method, URL,
// header names or values refuses `start` before any byte leaves.

#include <cstdint>

#include "zel_net_high_level_stream_socket.h"
#include "zel_net_http_client.h"
#include "zel_net_http_decoders.h"
#include "zel_net_http_request_head.h"
#include "zel_net_http_response_parser.h"

namespace zel::network::http {

class client2 final : public client::implementation, private decoder_owner {
public:
    client2(communicator2& comm, cookies* jar, const client_options& options, array_const_ref<char> log_name);
    ~client2() override;

    bool is_legacy() const noexcept override { return false; }
    bool start(array_const_ref<char> method, array_const_ref<char> url, header_list& headers, request_body& body,
               http::response_body& response_body, auto_ptr<message> done) override;
    int32_t state() const noexcept override { return state_; }
    error_stack& errors(error_stack& out) const override;
    const url::parts& url() const noexcept override { return request_url_; }
    const http::response& response() const noexcept override { return parser_.current(); }
    http::response_body& response_body() noexcept override { return response_body_; }
    client_options& options(client_options& out) const override;
    void set_cookies(cookies* jar) noexcept override { jar_ = jar; }
    void restart(const client_options& options) override;
    void take_response(http::response& out, const client_options& options) override;

    // Replaces the Digest client nonce source (tests with known answers).
    void set_cnonce_source(auth::session::cnonce_function source) noexcept { auth_.set_cnonce_source(source); }

private:
    void set_state(int32_t next);
    void set_state_error(int32_t code, const error_domain& domain, const location& where,
                         array_const_ref<char> note) override;
    void compose_request(array_const_ref<char> method, url::parts target);
    void write_request();
    void await_connection();
    void upload_body();
    void socket_changed();
    void socket_event();
    void transport_incoming_header();
    // True for an interim head (dropped): the next head may follow.
    bool interpret_response_head();
    void process_body();
    void complete_response();
    void tick();
    void close_connection();
    void arm_wakeup();
    void read_more();
    void rewind_source();
    void forget_upload() noexcept;
    void post_call(void (client2::*step)());
    template <typename... Args>
    void post_callback(const callback<void(Args...)>& f, Args... args);
    int64_t now_ms() const noexcept;
    uint32_t socket_flags() const noexcept;

    communicator2& comm_;
    string log_name_;
    int32_t previous_state_ = client::ready;
    int32_t state_ = client::ready;
    error_stack errors_;

    auto_ptr<high_level::stream_socket> socket_;  // none between connections
    high_level::stream_socket::observer observer_;
    body_record received_;  // what the socket delivered, not yet taken by the head search or the decoders

    string method_;
    url::parts request_url_;
    header_list request_headers_;
    url::parts connection_url_;
    request_head head_;
    address proxy_in_use_;
    bool proxy_active_ = false;
    request_body req_body_;
    int64_t body_size_ = 0;
    int64_t sent_ = 0;
    bool expect_continue_active_ = false;
    bool continue_received_ = false;
    bool response_byte_seen_ = false;  // a byte of a response arrived for the request in flight
    bool keep_after_response_ = true;
    bool completion_posted_ = false;  // the body is complete and complete_response is queued
    bool may_retry_ = false;          // sent on a kept connection: a close before any answer byte allows one resend
    bool retried_ = false;
    bool awaiting_connection_ = false;

    response_parser parser_;
    http::response_body response_body_;
    decoder_chain decoders_;

    message::holder done_;
    message::source ticks_;
    cookies* jar_;
    int32_t redirect_count_ = 0;
    int32_t redirect_limit_ = 0;
    client_options options_;
    client_authentication auth_;
    int64_t last_tick_ms_ = 0;
    int64_t time_left_ms_ = 0;
    int64_t receive_budget_left_ = 0;
    bool reading_paused_ = false;
};

}  // namespace zel::network::http
