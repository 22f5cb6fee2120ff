#pragma once
// The HTTP client every caller talks to: one request at a time, asynchronous on the thread of the socket
// hub's loop. A request is started with a done message (or callback); when the request has ended in Done or
// Error the message is posted exactly once, and the caller reads state, response, body and errors.
//
// The facade hides the implementation behind `client::implementation`; `client2` carries all traffic.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_error.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_net_communicator2_options.h"
#include "zel_net_http.h"
#include "zel_net_http_client_auth.h"
#include "zel_net_http_decoders.h"
#include "zel_stream.h"
#include "zel_uri.h"

namespace zel::network {
class communicator2;
}

namespace zel::network::http {

class cookies;

struct request_options {
    // Passed as a whole when a connection is opened; the client sets the protocol (TCP, or TLS for "https")
    // on its copy.
    stream_socket_options socket_parameters;
    address local_address;  // empty: any
    address proxy;          // HTTP proxy for "http" URLs; empty means none
    bool use_proxy = true;
    bool proxy_fallback = false;  // connect once directly when the proxy cannot be reached
    header_list extra_headers;    // placed first in every request
    callback<void(array_const_ref<char>, uint16_t)> on_connect;  // a connection attempt started (target, port)
    callback<void(int64_t, int64_t)> on_upload_progress;         // request body (done, total; -1 unknown)
    callback<void()> on_headers;                                 // the final head arrived, before any body byte
    callback<void(int64_t, int64_t)> on_download_progress;       // response body (done, total; -1 unknown)
    int32_t timeout_ms = 30000;                                  // inactivity timeout; 0 disables it
    bool accept_compression = true;                              // send "Accept-Encoding: gzip, deflate"
};

struct client_options {
    request_options request;
    int32_t redirect_limit = 0;  // redirects followed per request
    bool post_to_get_on_302 = true;
    authentication_options authentication;
    int32_t receive_budget_ms = 50;  // milliseconds of socket reading per 100 ms window
    bool expect_continue = true;     // send "Expect: 100-continue" with a non-empty body
    bool use_legacy = false;         // run requests on the legacy client instead of client2
    // Bound on the decoded body kept in memory.
    int64_t max_body_bytes = default_max_body_bytes;
    // Bound on the decoded body written to a sink; 0 leaves it unbounded.
    int64_t max_sink_body_bytes = 0;
};

struct request_body {
    string text;
    // Read piece by piece instead of the text; must be seekable, since a request may be sent again.
    auto_ptr<deserializer> data_source;
};

struct response_body {
    string text;
    // Takes the decoded body of a "200" response as it arrives; other responses are collected in the text.
    auto_ptr<serializer> data_sink;
};

class client {
public:
    enum state : int32_t { ready = 0, busy = 1, done = 2, error = 3 };
    // "Ready", "Busy", "Done", "Error"; "!!!" for any other value.
    static array_const_ref<char> state_name(int32_t s) noexcept;

    class legacy;

    class implementation {
    public:
        virtual ~implementation() = default;
        virtual bool is_legacy() const noexcept = 0;
        // Takes the header list (left empty), the bodies and the done message whatever the result. True: the
        // done message will be posted once. False: refused, nothing will be posted, the reason is in errors.
        virtual bool start(array_const_ref<char> method, array_const_ref<char> url, header_list& headers,
                           request_body& body, response_body& response_body, auto_ptr<message> done) = 0;
        virtual int32_t state() const noexcept = 0;
        virtual error_stack& errors(error_stack& out) const = 0;
        virtual const url::parts& url() const noexcept = 0;
        virtual const http::response& response() const noexcept = 0;
        virtual http::response_body& response_body() noexcept = 0;
        virtual client_options& options(client_options& out) const = 0;
        virtual void set_cookies(cookies* jar) noexcept = 0;
        // Drops everything of the current or last request (a running one unposted), closes the connection.
        virtual void restart(const client_options& options) = 0;
        // Moves the head and the collected body into `out`, then restarts with the options.
        virtual void take_response(http::response& out, const client_options& options) = 0;
    };

    client(communicator2& comm, cookies* jar, const client_options& options, array_const_ref<char> log_name);
    client(communicator2& comm, const client_options& options, array_const_ref<char> log_name);
    client(const client&) = delete;
    client& operator=(const client&) = delete;
    ~client();

    // Prepares the next request with these options (the implementation returns to Ready); starts nothing.
    void start(const client_options& options);
    void set_cookies(cookies* jar) noexcept;
    bool start_request(array_const_ref<char> method, array_const_ref<char> url, header_list& headers,
                       request_body& body, response_body& response_body, auto_ptr<message> done);
    // The callback runs from the loop with this facade once the request has ended.
    bool start_request(array_const_ref<char> method, array_const_ref<char> url, const header_list& headers,
                       request_body& body, response_body& response_body, callback<void(client&)> done);

    implementation& impl() noexcept { return *impl_; }
    const implementation& impl() const noexcept { return *impl_; }

private:
    auto_ptr<implementation> create_implementation(const client_options& options);

    communicator2& comm_;
    cookies* jar_;
    string log_name_;
    auto_ptr<implementation> impl_;
};

}  // namespace zel::network::http
