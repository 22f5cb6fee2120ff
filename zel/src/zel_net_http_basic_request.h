#pragma once
// One HTTP/1.1 exchange at a time over one connection of the socket hub, kept for the next exchange when the
// next URL names the same origin. A building block without policy: it opens or reuses the connection, sends
// the head, lets its owner write the body, reads the response head and lets its owner read the decoded body.
// Redirects, authentication, body buffering and completion reports are the owner's business.
//
// Every operation runs on the thread of the hub's dispatcher. Each phase is started by an operation that arms
// one of two notification sides (write: head sent, can write, flush; read: head read, body data ready); the
// owner's callback is always called later from a posted message, never inside an operation, and the owner
// learns the outcome from the connection state. The first error of an exchange stays recorded until `reset`.
//
// Nothing a caller passes can split the request: a CR, LF or NUL in the method, the URL or a header refuses
// the head before any byte leaves, and the target is percent-encoded. A response head longer than 8192 bytes
// is refused, and the decoded body is bounded (64 MiB by default).

#include <cstdint>

#include "zel_array.h"
#include "zel_byte_ring_buffer.h"
#include "zel_callback.h"
#include "zel_error.h"
#include "zel_message.h"
#include "zel_net_http.h"
#include "zel_net_http_client.h"
#include "zel_net_http_decoders.h"
#include "zel_net_http_request_head.h"
#include "zel_net_http_response_parser.h"
#include "zel_uri.h"

namespace zel::network {
class communicator2;
}

namespace zel::network::http {

class cookies;

class basic_request final : private decoder_owner {
public:
    enum connection_state : int32_t { not_connected = 0, connecting = 1, connected = 2, disconnected = 3, error = 4 };
    // "Not Connected", "Connecting", "Connected", "Disconnected", "Error"; "!!!" for any other value.
    static array_const_ref<char> state_name(int32_t s) noexcept;

    // The longest response head accepted, in bytes up to and including its blank line.
    static constexpr int32_t max_head_bytes = 8192;

    using done_callback = callback<void(basic_request&)>;

    basic_request(communicator2& comm, cookies* jar, const request_options& options, array_const_ref<char> log_name);
    basic_request(communicator2& comm, const request_options& options, array_const_ref<char> log_name);
    basic_request(const basic_request&) = delete;
    basic_request& operator=(const basic_request&) = delete;
    ~basic_request() override;

    // Closes the connection, takes the options and forgets everything of the last exchange.
    void reset(const request_options& options);

    // Starts an exchange (state Not Connected or Connected); `done` is armed on the write side and hears when
    // the head is sent or the exchange failed. False: refused, recorded, nothing posted.
    bool write_header(array_const_ref<char> method, const url::parts& url, const header_list& headers,
                      done_callback done);
    bool write_header(array_const_ref<char> method, array_const_ref<char> url, const header_list& headers,
                      done_callback done);
    // Calls back when the socket accepts more body bytes.
    bool notify_can_write(done_callback done);
    // Bytes written (0 when the socket takes nothing now); negative on error.
    int32_t write_body(array_const_ref<unsigned char> bytes);
    // Ends the body phase: calls back at once.
    bool flush(done_callback done);
    // Calls back when the response head is read and a decoder chosen, or on failure.
    bool read_header(done_callback done);
    // Calls back when decoded body bytes (or the body's end) can be read.
    bool notify_can_read_body(done_callback done);
    // Decoded bytes; 0 when nothing now or when the body ended; -1 on error.
    int32_t read_body(array_ref<unsigned char> buffer);
    // True when the body is complete; then reports download progress.
    bool body_complete();

    // Bound on the decoded bytes of one response body (64 MiB unless set).
    void set_max_body(int64_t bytes) noexcept { max_body_ = bytes; }

    int32_t state() const noexcept { return state_; }
    const error_stack& errors() const noexcept { return errors_; }
    const request_options& options() const noexcept { return options_; }
    const response& response_head() const noexcept { return parser_.current(); }
    bool head_complete() const noexcept { return parser_.head_complete(); }
    // Bytes of a response received since the exchange's head was sent (0: the peer has answered nothing).
    int64_t response_bytes() const noexcept { return response_bytes_; }
    // The scheme the current connection was opened for.
    const string& connection_scheme() const noexcept { return scheme_; }
    const url::parts& url() const noexcept { return url_; }
    const string& log_name() const noexcept { return log_name_; }
    void set_cookies(cookies* jar) noexcept { jar_ = jar; }

private:
    class notify_msg;

    void set_state(int32_t next);
    void set_state_error(int32_t code, const error_domain& domain, const location& where,
                         array_const_ref<char> note) override;
    bool arm(message::holder& side, done_callback& done, const location& where);
    // Host, cookies and target of the current URL; false, recorded, when the head would be refused.
    bool prepare_head();
    bool connect();
    void connect_complete(int32_t id);
    void compose_and_send();
    void do_write_header(int32_t id = -1);
    void can_write(int32_t id);
    void do_read_header(int32_t id = -1);
    void interpret_header();
    void select_transfer_decoder();
    void body_data_ready(int32_t id);
    bool proxy_set() const noexcept;
    // Reads what the socket has into the decoders' input and runs them; false when the request failed.
    bool pump_body();
    void schedule_timer();
    void cancel_timer() noexcept;
    void timed_out();

    communicator2& comm_;
    cookies* jar_;
    string log_name_;
    request_options options_;
    int32_t socket_ = -1;
    error_stack errors_;
    url::parts url_;
    int32_t state_ = not_connected;

    string host_;
    string path_;
    string scheme_;
    string connect_host_;
    string connect_port_;
    request_head head_;
    byte_ring_buffer output_;
    response_parser parser_;
    int32_t head_bytes_ = 0;
    int64_t response_bytes_ = 0;

    body_record input_;
    decoder_chain decoders_;
    bool has_decoder_ = false;
    int64_t received_ = 0;
    int64_t max_body_ = default_max_body_bytes;

    message::holder write_side_;
    message::holder read_side_;
    message::source timer_;
    bool timer_armed_ = false;
};

}  // namespace zel::network::http
