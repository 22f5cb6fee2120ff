#include "zel_net_http_basic_request.h"

#include <algorithm>
#include <cstring>

#include "zel_incident.h"
#include "zel_net_communicator2.h"
#include "zel_net_http_cookies.h"
#include "zel_text.h"
#include "zel_time_platform.h"
#include "zel_uri_redacted.h"

namespace zel::network::http {

namespace {

using text_ref = array_const_ref<char>;

bool equals_nocase(text_ref a, text_ref b) noexcept { return text::equals_ascii_ignore_case(a, b); }

constexpr int32_t body_read_size = 16384;

}  // namespace

// Calls the owner's callback once with the request.
class basic_request::notify_msg final : public message {
public:
    notify_msg(basic_request& rq, done_callback&& done) noexcept : rq_(rq), done_(std::move(done)) {}
    void handle() override {
        if (done_) done_(rq_);
    }

private:
    basic_request& rq_;
    done_callback done_;
};

text_ref basic_request::state_name(int32_t s) noexcept {
    switch (s) {
        case not_connected:
            return "Not Connected";
        case connecting:
            return "Connecting";
        case connected:
            return "Connected";
        case disconnected:
            return "Disconnected";
        case error:
            return "Error";
        default:
            return "!!!";
    }
}

basic_request::basic_request(communicator2& comm, cookies* jar, const request_options& options, text_ref log_name)
    : comm_(comm),
      jar_(jar),
      options_(options),
      write_side_(comm.dispatcher()),
      read_side_(comm.dispatcher()),
      timer_(comm.dispatcher()) {
    log_name_.append(log_name);
    log_name_.append("Http");
    log_name_.append_bracketed_hex({}, reinterpret_cast<uintptr_t>(this));
    if (auto s = incident::debug_general()) s.append_message("zel::network::http::basic_request::basic_request");
}

basic_request::basic_request(communicator2& comm, const request_options& options, text_ref log_name)
    : basic_request(comm, nullptr, options, log_name) {}

basic_request::~basic_request() {
    if (auto s = incident::debug_general()) s.append_message("zel::network::http::basic_request::~basic_request");
    cancel_timer();
    write_side_.reset();
    read_side_.reset();
    if (socket_ != -1) comm_.close_socket(socket_);
}

void basic_request::reset(const request_options& options) {
    if (auto s = incident::debug_general()) s.append_message("zel::network::http::basic_request::reset");
    if (socket_ != -1) comm_.close_socket(socket_);
    socket_ = -1;
    options_ = options;
    errors_.clear();
    url_ = url::parts();
    host_.clear();
    path_.clear();
    scheme_.clear();
    connect_host_.clear();
    connect_port_.clear();
    head_ = request_head();
    output_.clear();
    parser_.reset();
    head_bytes_ = 0;
    response_bytes_ = 0;
    decoders_.clear();
    has_decoder_ = false;
    input_.bytes.clear();
    input_.ended = false;
    received_ = 0;
    write_side_.reset();
    read_side_.reset();
    cancel_timer();
    state_ = not_connected;
}

void basic_request::set_state(int32_t next) {
    if (next == state_) return;
    if (next == not_connected && socket_ != -1) {
        comm_.close_socket(socket_);
        socket_ = -1;
    }
    if (next != connecting) cancel_timer();
    state_ = next;
}

void basic_request::set_state_error(int32_t code, const error_domain& domain, const location& where, text_ref note) {
    if (state_ == error) return;
    errors_.push(code, domain, where, note);
    if (socket_ != -1) comm_.socket_error(socket_, errors_);
    if (auto s = incident::debug_general(where)) {
        string shown;
        uri::to_string_redacted(shown, url_.ref());
        string stack;
        errors_.to_string(stack);
        s.append_message("zel::network::http::basic_request::set_state_error");
        s.set_detail("State", state_name(state_));
        s.set_detail("Uri", shown);
        s.set_detail("Error", stack);
    }
    set_state(error);
}

bool basic_request::arm(message::holder& side, done_callback& done, const location& where) {
    if (side.has_message()) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), where,
                        "Callback already armed.");
        return false;
    }
    side.set(auto_ptr<message>(new notify_msg(*this, std::move(done))), where);
    return true;
}

bool basic_request::proxy_set() const noexcept {
    const address& p = options_.proxy;
    return !p.host.empty() || p.ipv4.value != 0 || !p.ipv6.is_unspecified();
}

bool basic_request::write_header(text_ref method, text_ref url_text, const header_list& headers, done_callback done) {
    url::parts parts;
    if (!uri::parse(parts, url_text)) {
        set_state_error(error::ill_formed_url, error::domain(), location::current(), url_text);
        return false;
    }
    return write_header(method, parts, headers, std::move(done));
}

bool basic_request::write_header(text_ref method, const url::parts& url_in, const header_list& headers,
                                 done_callback done) {
    if (state_ != not_connected && state_ != connected) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        "Bad state.");
        return false;
    }
    if (!arm(write_side_, done, location::current())) return false;
    url::parts u = url_in;
    if (u.host.empty()) {
        set_state_error(error::ill_formed_url, error::domain(), location::current(), "Missing host part.");
        write_side_.reset();
        return false;
    }
    if (u.scheme.empty()) u.scheme.assign("http");
    if (equals_nocase(u.scheme, "http")) {
        if (u.port.empty()) u.port.assign("80");
    } else if (equals_nocase(u.scheme, "https")) {
        if (u.port.empty()) u.port.assign("443");
    } else {
        set_state_error(error::ill_formed_url, error::domain(), location::current(), "Unsupported scheme.");
        write_side_.reset();
        return false;
    }
    if (u.path.empty()) u.path.assign("/");

    if (state_ == connected) {
        if (!equals_nocase(u.scheme, url_.scheme) ||
            (!proxy_set() && (!equals_nocase(u.host, url_.host) || u.port != url_.port)))
            set_state(not_connected);
    }

    head_.method.assign(method);
    head_.headers = options_.extra_headers;
    for (const header& h : headers) head_.headers.set(h.name, h.value);
    url_ = static_cast<url::parts&&>(u);
    if (options_.accept_compression) head_.headers.set("Accept-Encoding", "gzip, deflate");

    if (state_ == not_connected) {
        if (!options_.use_proxy || equals_nocase(url_.scheme, "https")) options_.proxy = address();
    }
    if (!prepare_head()) {
        write_side_.reset();
        return false;
    }
    if (state_ == connected) {
        compose_and_send();
        return true;
    }
    if (!connect()) {
        write_side_.reset();
        return false;
    }
    if (options_.timeout_ms != 0) schedule_timer();
    return true;
}

bool basic_request::prepare_head() {
    host_ = url_.host;
    path_ = url_.path;
    string host = url_.host;
    if (!((equals_nocase(url_.scheme, "https") && url_.port == "443") ||
          (equals_nocase(url_.scheme, "http") && url_.port == "80"))) {
        host += ':';
        host.append(url_.port);
    }
    head_.headers.set("Host", host);
    if (jar_ != nullptr) {
        const string cookie = jar_->cookie_header(url_.ref(), host_, path_);
        if (!cookie.empty()) head_.headers.set("Cookie", cookie);
    }
    // Checked before anything is opened or sent: nothing the caller passes can split the head.
    error_stack refused;
    if (!set_target(head_, url_.ref(), proxy_set(), refused)) {
        set_state_error(error::ill_formed_url, error::domain(), location::current(), "Ill-formed URL.");
        return false;
    }
    string wire;
    if (!write_request_head(wire, head_, refused)) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        refused.empty() ? text_ref() : refused[0].note.view());
        return false;
    }
    return true;
}

bool basic_request::connect() {
    scheme_ = url_.scheme;
    const bool https = equals_nocase(scheme_, "https");
    const bool proxy = proxy_set();
    if (proxy) {
        options_.proxy.host_text(connect_host_);
        connect_port_.clear();
        format::format(connect_port_, "%{}", options_.proxy.port);
    } else {
        connect_host_ = url_.host;
        connect_port_ = url_.port;
    }
    stream_socket_options parameters = options_.socket_parameters;
    parameters.protocol = https ? stream_socket_options::protocol_tls : stream_socket_options::protocol_tcp;
    socket_ = comm_.create_socket(parameters);
    if (socket_ == -1) {
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                        "_comm.create_socket()");
        return false;
    }
    const address& local = options_.local_address;
    if (!local.host.empty() || local.ipv4.value != 0 || !local.ipv6.is_unspecified())
        comm_.set_local_address(socket_, local);
    uint32_t port = 0;
    if (!parse_uint32_exact(port, connect_port_) || port > 65535) {
        set_state_error(error::ill_formed_url, error::domain(), location::current(), "Invalid port number.");
        return false;
    }
    address endpoint = address::parse(connect_host_, static_cast<uint16_t>(port), true);
    if (!comm_.connect(socket_, endpoint, [this](int32_t id) { connect_complete(id); })) {
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                        "_comm.connect()");
        return false;
    }
    set_state(connecting);
    if (options_.on_connect) options_.on_connect(connect_host_, static_cast<uint16_t>(port));
    return true;
}

void basic_request::connect_complete(int32_t) {
    if (state_ != connecting) return;
    if (comm_.socket_state(socket_) == socket_state::connected) {
        set_state(connected);
        compose_and_send();
        return;
    }
    if (!proxy_set() || !options_.proxy_fallback) {
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(), {});
        write_side_.post();
        return;
    }
    // The proxy cannot be reached: one attempt directly to the origin.
    comm_.close_socket(socket_);
    socket_ = -1;
    options_.proxy = address();
    state_ = not_connected;
    if (!connect()) write_side_.post();
}

void basic_request::compose_and_send() {
    // The proxy may have been dropped since the head was checked; the target follows the connection.
    string wire;
    error_stack refused;
    if (!set_target(head_, url_.ref(), proxy_set(), refused)) {
        set_state_error(error::ill_formed_url, error::domain(), location::current(), "Ill-formed URL.");
        write_side_.post();
        return;
    }
    if (!write_request_head(wire, head_, refused)) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        refused.empty() ? text_ref() : refused[0].note.view());
        write_side_.post();
        return;
    }
    if (auto s = incident::debug_general()) {
        string shown;
        append_request_head_log(shown, head_);
        s.append_message("zel::network::http::basic_request::write_header\nSending HTTP request header.\n");
        s.append_message(shown);
    }
    output_.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(wire.data()), wire.size()));
    response_bytes_ = 0;
    if (options_.on_upload_progress) options_.on_upload_progress(0, -1);
    do_write_header();
}

void basic_request::do_write_header(int32_t) {
    if (state_ != connected) return;
    const socket_state s = comm_.socket_state(socket_);
    if (s == socket_state::connected) {
        for (;;) {
            const array_const_ref<unsigned char> span = output_.readable_span();
            const int32_t n = comm_.write(socket_, span);
            if (n < 0) {
                output_.clear();
                set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                                "_comm.write()");
                break;
            }
            if (n > 0) {
                output_.consume(n);
                cancel_timer();
                if (output_.size() > 0) continue;
                if (auto d = incident::debug_general())
                    d.append_message("zel::network::http::basic_request::do_write_header\nHTTP request header sent.");
                output_.clear();
                break;
            }
            if (comm_.notify_can_write(socket_, [this](int32_t id) { do_write_header(id); })) {
                if (!timer_armed_ && options_.timeout_ms != 0) schedule_timer();
                return;
            }
            set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                            "_comm.want_write()");
            break;
        }
    } else {
        output_.clear();
        if (s == socket_state::disconnected)
            set_state(disconnected);
        else
            set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(), {});
    }
    write_side_.post();
}

bool basic_request::notify_can_write(done_callback done) {
    if (state_ != connected) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        "Bad state.");
        return false;
    }
    if (!arm(write_side_, done, location::current())) return false;
    if (!comm_.notify_can_write(socket_, [this](int32_t id) { can_write(id); })) {
        write_side_.reset();
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                        "_comm.notify_can_write()");
        return false;
    }
    if (options_.timeout_ms != 0) schedule_timer();
    return true;
}

void basic_request::can_write(int32_t) {
    if (state_ != connected) return;
    const socket_state s = comm_.socket_state(socket_);
    if (s == socket_state::connected)
        cancel_timer();
    else if (s == socket_state::disconnected)
        set_state(disconnected);
    else
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(), {});
    write_side_.post();
}

int32_t basic_request::write_body(array_const_ref<unsigned char> bytes) {
    if (state_ != connected) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        "Bad state.");
        return -1;
    }
    const int32_t n = comm_.write(socket_, bytes);
    if (n < 0) {
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                        "_comm.write()");
        return n;
    }
    if (n > 0 && timer_armed_) schedule_timer();
    return n;
}

bool basic_request::flush(done_callback done) {
    if (state_ != connected) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        "Bad state.");
        return false;
    }
    if (!arm(write_side_, done, location::current())) return false;
    write_side_.post();
    return true;
}

bool basic_request::read_header(done_callback done) {
    if (state_ != connected) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        "Bad state.");
        return false;
    }
    if (!arm(read_side_, done, location::current())) return false;
    parser_.reset();
    head_bytes_ = 0;
    decoders_.clear();
    has_decoder_ = false;
    input_.bytes.clear();
    input_.ended = false;
    received_ = 0;
    if (options_.on_download_progress) options_.on_download_progress(0, -1);
    do_read_header();
    return true;
}

void basic_request::do_read_header(int32_t) {
    if (state_ != connected) return;
    socket_state s = comm_.socket_state(socket_);
    if (s == socket_state::connected) {
        for (;;) {
            unsigned char byte = 0;
            const int32_t n = comm_.read(socket_, array_ref<unsigned char>(&byte, 1));
            if (n <= 0) {
                s = comm_.socket_state(socket_);
                if (s == socket_state::connected) {
                    if (comm_.notify_can_read(socket_, [this](int32_t id) { do_read_header(id); })) {
                        if (options_.timeout_ms != 0) schedule_timer();
                        return;
                    }
                    set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                                    "_comm.want_read()");
                } else if (s == socket_state::disconnected) {
                    set_state(disconnected);
                } else {
                    set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                                    "_comm.read()");
                }
                break;
            }
            ++response_bytes_;
            ++head_bytes_;
            const char c = static_cast<char>(byte);
            if (!parser_.feed(text_ref(&c, 1))) {
                set_state_error(error::protocol_violation, error::domain(), location::current(),
                                "Ill-formed server response.");
                break;
            }
            if (parser_.head_complete()) {
                cancel_timer();
                interpret_header();
                return;
            }
            if (head_bytes_ >= max_head_bytes) {
                set_state_error(error::protocol_violation, error::domain(), location::current(),
                                "HTTP response header too long.");
                break;
            }
        }
    } else if (s == socket_state::disconnected) {
        set_state(disconnected);
    } else {
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(), {});
    }
    read_side_.post();
}

void basic_request::interpret_header() {
    const response& r = parser_.current();
    if (auto s = incident::debug_general()) {
        s.append_message("zel::network::http::basic_request::interpret_header\nReceived HTTP response header.\n");
        string shown;
        r.to_text(shown, "\n");
        s.append_message(shown);
    }
    if (jar_ != nullptr) {
        const time::parts now = time::now_parts();
        for (const header& h : r.headers)
            if (equals_nocase(h.name, "Set-Cookie")) jar_->store(host_, path_, h.value, now);
    }
    select_transfer_decoder();
}

void basic_request::select_transfer_decoder() {
    // The chain names both codings in its HTTP 2 message when one has no decoder; "identity" counts as absent.
    has_decoder_ = decoders_.build(*this, input_, head_.method, parser_.current(), max_body_);
    read_side_.post();
}

bool basic_request::notify_can_read_body(done_callback done) {
    if (state_ != connected || !has_decoder_) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        "Bad state.");
        return false;
    }
    if (!arm(read_side_, done, location::current())) return false;
    decoder& last = decoders_.last();
    const bool ready = !last.output().bytes.empty() || last.status() == decoder::finished ||
                       last.status() == decoder::failed || !input_.bytes.empty();
    if (ready) {
        read_side_.post();
    } else if (!comm_.notify_can_read(socket_, [this](int32_t id) { body_data_ready(id); })) {
        read_side_.reset();
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(), {});
        return false;
    } else if (options_.timeout_ms != 0) {
        schedule_timer();
    }
    if (options_.on_download_progress) options_.on_download_progress(received_, last.progress().total);
    return true;
}

void basic_request::body_data_ready(int32_t) {
    if (state_ != connected) return;
    cancel_timer();
    read_side_.post();
}

bool basic_request::pump_body() {
    decoder& last = decoders_.last();
    while (last.output().bytes.empty() && last.status() != decoder::finished) {
        if (input_.bytes.empty() && !input_.ended) {
            unsigned char buffer[body_read_size];
            const int32_t n = comm_.read(socket_, array_ref<unsigned char>(buffer, body_read_size));
            if (n > 0) {
                response_bytes_ += n;
                input_.bytes.append(array_const_ref<unsigned char>(buffer, n));
            } else {
                const socket_state s = comm_.socket_state(socket_);
                if (s == socket_state::disconnected) {
                    input_.ended = true;
                } else if (s != socket_state::connected) {
                    set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                                    {});
                    return false;
                } else {
                    return true;  // nothing now
                }
            }
        }
        const int32_t status = decoders_.process();
        if (status == decoder::failed) return false;
        if (status == decoder::no_progress && input_.bytes.empty() && !input_.ended) continue;
        if (status == decoder::no_progress && input_.ended) return true;
    }
    return true;
}

int32_t basic_request::read_body(array_ref<unsigned char> buffer) {
    if (state_ == error) return -1;
    if (state_ == disconnected) return 0;
    if (state_ != connected || !has_decoder_) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        "Bad state.");
        return -1;
    }
    decoder& last = decoders_.last();
    if (last.output().bytes.empty() && last.status() == decoder::finished) {
        cancel_timer();
        return 0;
    }
    if (!pump_body()) {
        // The decoder has recorded its failure already when it failed; this keeps a record in every case.
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(), {});
        decoders_.clear();
        has_decoder_ = false;
        return -1;
    }
    byte_array& out = last.output().bytes;
    const int32_t n = std::min(buffer.size(), out.size());
    if (n > 0) {
        std::memcpy(buffer.data(), out.data(), static_cast<size_t>(n));
        out.erase(0, n);
        received_ += n;
    }
    if (out.empty() && last.status() == decoder::finished) {
        cancel_timer();
        // A body framed by the end of the connection leaves nothing to keep.
        if (input_.ended) set_state(disconnected);
    } else if (n == 0 && input_.ended) {
        set_state(disconnected);
    } else if (n > 0 && timer_armed_) {
        schedule_timer();
    }
    return n;
}

bool basic_request::body_complete() {
    if (!has_decoder_) return false;
    decoder& last = decoders_.last();
    if (!last.output().bytes.empty() || last.status() != decoder::finished) return false;
    // Framing that a peer on the way may read differently ends the connection's use.
    if (has_conflicting_framing(parser_.current()) && state_ == connected) set_state(disconnected);
    if (options_.on_download_progress) options_.on_download_progress(received_, last.progress().total);
    return true;
}

void basic_request::schedule_timer() {
    timer_.cancel_all();
    timer_armed_ = true;
    timer_.post_delayed(auto_ptr<message>(new message::from_callback([this] {
                            if (auto s = incident::debug_general())
                                s.append_message(
                                    "zel::network::http::basic_request::timeout_scheduler::timeout\n"
                                    "Reporting request timeout.");
                            timer_armed_ = false;
                            timed_out();
                        })),
                        options_.timeout_ms);
}

void basic_request::cancel_timer() noexcept {
    if (!timer_armed_) return;
    timer_armed_ = false;
    timer_.cancel_all();
}

void basic_request::timed_out() {
    set_state_error(error::request_timed_out, error::domain(), location::current(), {});
    if (write_side_.has_message())
        write_side_.post();
    else if (read_side_.has_message())
        read_side_.post();
}

}  // namespace zel::network::http
