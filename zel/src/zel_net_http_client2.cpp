#include "zel_net_http_client2.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_communicator2.h"
#include "zel_net_http_cookies.h"
#include "zel_text.h"
#include "zel_time_platform.h"
#include "zel_uri_redacted.h"

namespace zel::network::http {

namespace {

using text_ref = array_const_ref<char>;
using flag = high_level::stream_socket::flag;

constexpr int32_t piece_size = 4096;
constexpr int32_t tick_period_ms = 50;
constexpr int32_t max_head_bytes = 8192;

bool equals_nocase(text_ref a, text_ref b) noexcept { return text::equals_ascii_ignore_case(a, b); }

text_ref chars(const byte_array& b) noexcept { return text_ref(reinterpret_cast<const char*>(b.data()), b.size()); }

// Calls a copy of the caller's callback with the stored arguments.
template <typename... Args>
class callback_message final : public message {
public:
    callback_message(const callback<void(Args...)>& f, Args... args) : f_(f), args_(args...) {}
    void handle() override {
        std::apply([this](Args&... a) { f_(a...); }, args_);
    }

private:
    callback<void(Args...)> f_;
    std::tuple<Args...> args_;
};

class call_message final : public message {
public:
    call_message(client2* c, void (client2::*step)()) noexcept : c_(c), step_(step) {}
    void handle() override { (c_->*step_)(); }

private:
    client2* c_;
    void (client2::*step_)();
};

}  // namespace

client2::client2(communicator2& comm, cookies* jar, const client_options& options, text_ref log_name)
    : comm_(comm),
      done_(comm.dispatcher()),
      ticks_(comm.dispatcher()),
      jar_(jar),
      options_(options),
      auth_(options_.authentication) {
    log_name_.append(log_name);
    log_name_.append("HttpClient2");
    log_name_.append_bracketed_hex({}, reinterpret_cast<uintptr_t>(this));
    observer_.data_callback = [this] { socket_event(); };
    redirect_limit_ = options_.redirect_limit;
    if (auto s = incident::debug_general()) {
        s.append_message("zel::network::http::client2::client2");
        s.set_detail("State", client::state_name(state_));
    }
}

client2::~client2() {
    if (auto s = incident::debug_general()) {
        s.append_message("zel::network::http::client2::~client2");
        s.set_detail("State", client::state_name(state_));
    }
    ticks_.cancel_all();
    socket_.reset();
}

uint32_t client2::socket_flags() const noexcept { return socket_ ? socket_->flags() : uint32_t{flag::error}; }

int64_t client2::now_ms() const noexcept { return message_loop::now_us() / 1000; }

void client2::post_call(void (client2::*step)()) { ticks_.post(auto_ptr<message>(new call_message(this, step))); }

template <typename... Args>
void client2::post_callback(const callback<void(Args...)>& f, Args... args) {
    if (!f) return;
    ticks_.post(auto_ptr<message>(new callback_message<Args...>(f, args...)));
}

bool client2::start(text_ref method, text_ref url_text, header_list& headers, request_body& body,
                    http::response_body& response_body, auto_ptr<message> done) {
    if (auto s = incident::debug_general()) {
        string shown;
        url::parts parts;
        uri::parse(parts, url_text);
        uri::to_string_redacted(shown, parts.ref());
        string header_text;
        headers.to_log_text(header_text, "\n");
        s.append_message("zel::network::http::client2::start");
        s.set_detail("State", client::state_name(state_));
        s.set_detail("Method", method);
        s.set_detail("Url", shown);
        s.set_detail("Headers", header_text);
        s.set_detail_int64("Request Body Size", "%{}", body.data_source ? -1 : body.text.size());
    }
    const auto refuse = [&](int32_t code, const error_domain& domain, text_ref note) {
        set_state_error(code, domain, location::current(), note);
        headers.clear();
        return false;
    };
    error_stack refused;
    if (!check_request_start(state_ == client::ready || state_ == client::done, static_cast<bool>(done), body, url_text,
                             method, headers, refused))
        return refuse(refused[0].code, *refused[0].domain, refused[0].note);
    url::parts parts;
    uri::parse(parts, url_text);

    set_state(client::busy);
    done_.set(static_cast<auto_ptr<message>&&>(done));
    method_.assign(method);
    request_url_ = parts;
    request_headers_ = static_cast<header_list&&>(headers);
    headers.clear();
    req_body_.text = static_cast<string&&>(body.text);
    req_body_.data_source = static_cast<auto_ptr<deserializer>&&>(body.data_source);
    body.text.clear();
    response_body_.text.clear();
    response_body_.data_sink = static_cast<auto_ptr<serializer>&&>(response_body.data_sink);
    redirect_count_ = 0;
    redirect_limit_ = options_.redirect_limit;
    auth_.begin_request(parts.ref());
    retried_ = false;

    last_tick_ms_ = now_ms();
    receive_budget_left_ = options_.receive_budget_ms;
    reading_paused_ = false;
    ticks_.post_delayed_mode2(auto_ptr<message>(new call_message(this, &client2::tick)), tick_period_ms);
    compose_request(method_, static_cast<url::parts&&>(parts));
    return true;
}

void client2::compose_request(text_ref method, url::parts target) {
    if (target.host.empty()) {
        set_state_error(error::ill_formed_url, error::domain(), location::current(), "Missing host part.");
        return;
    }
    if (target.scheme.empty()) target.scheme.assign("http");
    const text_ref port = default_port(target.scheme);
    if (port.empty()) {
        set_state_error(error::ill_formed_url, error::domain(), location::current(), "Unsupported scheme.");
        return;
    }
    if (target.port.empty()) target.port.assign(port);
    if (target.path.empty()) target.path.assign("/");

    if (socket_) {
        const uint32_t f = socket_flags();
        const bool lost = (f & (flag::error | flag::read_finished)) != 0 || !observer_.received.empty();
        const bool other_origin = !equals_nocase(target.scheme, connection_url_.scheme) ||
                                  (!proxy_active_ && (!equals_nocase(target.host, connection_url_.host) ||
                                                      target.port != connection_url_.port));
        if (lost || other_origin) close_connection();
    }
    connection_url_ = static_cast<url::parts&&>(target);
    if (method.data() != method_.data()) method_.assign(method);
    head_.method = method_;
    head_.version.assign("HTTP/1.1");

    head_.headers = options_.request.extra_headers;
    head_.headers.set_all(request_headers_);
    if (options_.request.accept_compression) head_.headers.set("Accept-Encoding", "gzip, deflate");
    string host = connection_url_.host;
    const bool default_for_scheme = (equals_nocase(connection_url_.scheme, "https") && connection_url_.port == "443") ||
                                    (equals_nocase(connection_url_.scheme, "http") && connection_url_.port == "80");
    if (!default_for_scheme) {
        host += ':';
        host.append(connection_url_.port);
    }
    head_.headers.set("Host", host);
    if (jar_ != nullptr) {
        const string cookie = jar_->cookie_header(connection_url_.ref(), connection_url_.host, connection_url_.path);
        if (!cookie.empty()) head_.headers.set("Cookie", cookie);
    }

    body_size_ = req_body_.data_source ? req_body_.data_source->seekable()->seek_end(0) : req_body_.text.size();
    rewind_source();
    sent_ = 0;
    continue_received_ = false;
    expect_continue_active_ = body_size_ > 0 && options_.expect_continue;
    string length;
    format::format(length, "%{}", body_size_);
    head_.headers.set("Content-Length", length);
    if (expect_continue_active_) head_.headers.set("Expect", "100-continue");

    if (!socket_) {
        const bool proxy_set = !options_.request.proxy.host.empty() || options_.request.proxy.ipv4.value != 0 ||
                               options_.request.proxy.ipv6.is_unspecified() == false;
        proxy_active_ = options_.request.use_proxy && proxy_set && !equals_nocase(connection_url_.scheme, "https");
    }
    write_request();
}

void client2::forget_upload() noexcept {
    body_size_ = 0;
    sent_ = 0;
    expect_continue_active_ = false;
    continue_received_ = false;
}

void client2::rewind_source() {
    if (req_body_.data_source && req_body_.data_source->seekable() != nullptr)
        req_body_.data_source->seekable()->seek_set(0);
}

void client2::write_request() {
    string origin_target = connection_url_.path;
    if (!connection_url_.query.empty()) {
        origin_target += '?';
        origin_target.append(connection_url_.query);
    }
    if (auth_.method() != 0) auth_.add_authorization(head_.headers, head_.method, origin_target, req_body_.text);

    response_body_.text.clear();
    parser_.reset();
    decoders_.clear();
    received_.bytes.clear();
    received_.ended = false;
    response_byte_seen_ = false;
    keep_after_response_ = true;
    completion_posted_ = false;

    const bool kept = static_cast<bool>(socket_);
    may_retry_ = kept && !retried_;
    if (!kept) {
        address endpoint;
        if (proxy_active_) {
            endpoint = options_.request.proxy;
        } else {
            uint32_t port = 0;
            if (!zel::parse_uint32_exact(port, connection_url_.port) || port == 0 || port > 65535) {
                set_state_error(error::ill_formed_url, error::domain(), location::current(), "Invalid port number.");
                return;
            }
            endpoint = address::parse(connection_url_.host, static_cast<uint16_t>(port), true);
            endpoint.port = static_cast<uint16_t>(port);
        }
        stream_socket_options parameters = options_.request.socket_parameters;
        parameters.protocol = equals_nocase(connection_url_.scheme, "https") ? stream_socket_options::protocol_tls
                                                                             : stream_socket_options::protocol_tcp;
        optional<address> local;
        const address& l = options_.request.local_address;
        if (!l.host.empty() || l.ipv4.value != 0 || l.ipv6.is_unspecified() == false) local = l;
        socket_.reset(new high_level::stream_socket(high_level::stream_socket::create(
            comm_, local, optional<address>(endpoint), parameters, string(), log_name_)));
        if (socket_->is_null()) {
            socket_.reset();
            set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                            "_comm.connect_stream()");
            return;
        }
        socket_->set_observer(observer_);
        string shown;
        endpoint.host_text(shown);
        if (options_.request.on_connect) {
            // The text lives in the message beside the view handed to the callback.
            struct connect_message final : message {
                callback<void(text_ref, uint16_t)> f;
                string target;
                uint16_t port;
                void handle() override { f(target, port); }
            };
            auto_ptr<connect_message> m(new connect_message);
            m->f = options_.request.on_connect;
            m->target = static_cast<string&&>(shown);
            m->port = endpoint.port;
            ticks_.post(static_cast<auto_ptr<connect_message>&&>(m));
        }
        if (options_.request.timeout_ms != 0) time_left_ms_ = options_.request.timeout_ms;
    }

    error_stack refused;
    if (!set_target(head_, connection_url_.ref(), proxy_active_, refused)) {
        set_state_error(error::ill_formed_url, error::domain(), location::current(), "Ill-formed URL.");
        return;
    }
    string wire;
    if (!write_request_head(wire, head_, refused)) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        refused[0].note);
        return;
    }
    if (auto s = incident::debug_general()) {
        s.append_message("zel::network::http::client2::write_request\nSending HTTP request header.\n");
        string shown;
        append_request_head_log(shown, head_);
        s.append_message(shown);
    }
    high_level::stream_socket::writer& w = *observer_.writer;
    w.buffer.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(wire.data()), wire.size()));
    w.flush();
    socket_->read_at_least(1);

    if (kept) {
        post_callback(options_.request.on_upload_progress, int64_t{0}, int64_t{-1});
        if (options_.request.timeout_ms != 0) time_left_ms_ = options_.request.timeout_ms;
        upload_body();
    } else {
        await_connection();
    }
}

void client2::arm_wakeup() {
    if (socket_) socket_->set_notify_message(auto_ptr<message>(new call_message(this, &client2::socket_changed)));
}

void client2::socket_changed() {
    if (state_ != client::busy || !socket_) return;
    if ((socket_flags() & (flag::connected | flag::error)) == 0 || awaiting_connection_)
        await_connection();
    else
        upload_body();
}

void client2::await_connection() {
    const uint32_t f = socket_flags();
    awaiting_connection_ = false;
    if ((f & flag::error) != 0) {
        if (proxy_active_ && options_.request.proxy_fallback) {
            close_connection();
            proxy_active_ = false;
            write_request();
            return;
        }
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(), {});
    } else if ((f & flag::connected) != 0) {
        post_callback(options_.request.on_upload_progress, int64_t{0}, int64_t{-1});
        if (options_.request.timeout_ms != 0) time_left_ms_ = options_.request.timeout_ms;
        upload_body();
    } else {
        awaiting_connection_ = true;
        arm_wakeup();
    }
}

void client2::upload_body() {
    arm_wakeup();
    const uint32_t f = socket_flags();
    if ((f & (flag::error | flag::read_finished)) != 0) {
        if (decoders_.size() > 0 && decoders_.last().status() == decoder::finished) return;
        if (may_retry_ && !response_byte_seen_) {
            // The kept connection was closed before it carried anything of this request's answer: send the
            // request once more on a fresh connection.
            retried_ = true;
            rewind_source();
            sent_ = 0;
            continue_received_ = false;
            close_connection();
            write_request();
            return;
        }
        if (decoders_.size() > 0 && (f & flag::error) == 0) return;  // the decoders judge the end of input
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(), {});
        return;
    }
    high_level::stream_socket::writer& w = *observer_.writer;
    if (sent_ >= body_size_ || (f & flag::writing) != 0 || !w.buffer.empty() ||
        (expect_continue_active_ && !continue_received_))
        return;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(body_size_ - sent_, piece_size));
    if (req_body_.data_source) {
        w.buffer.resize(n);
        const int32_t got = req_body_.data_source->read(array_ref<unsigned char>(w.buffer.data(), n));
        if (got <= 0) {
            w.buffer.clear();
            set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                            "_req_body.data_source.read()");
            return;
        }
        w.buffer.resize(std::min(got, n));
    } else {
        w.buffer.append(
            array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(req_body_.text.data() + sent_), n));
    }
    sent_ += w.buffer.size();
    post_callback(options_.request.on_upload_progress, sent_, body_size_);
    if (options_.request.timeout_ms != 0) time_left_ms_ = options_.request.timeout_ms;
    w.flush();
}

void client2::read_more() {
    if (socket_) socket_->read_at_least(1);
}

void client2::socket_event() {
    if (state_ != client::busy) return;
    if (!observer_.received.empty()) {
        response_byte_seen_ = true;
        received_.bytes.append(observer_.received.view());
        observer_.received.clear();
    }
    received_.ended = observer_.end_of_stream;
    if (decoders_.size() == 0) {
        transport_incoming_header();
        if (decoders_.size() == 0 || state_ != client::busy) return;
        if (options_.request.on_headers) {
            post_callback(options_.request.on_headers);
            post_call(&client2::process_body);
            return;
        }
    }
    process_body();
}

void client2::transport_incoming_header() {
    for (;;) {
        const byte_array& bytes = received_.bytes;
        int32_t end = -1;
        for (int32_t i = 0; i + 4 <= bytes.size(); ++i) {
            if (std::memcmp(bytes.data() + i, "\r\n\r\n", 4) == 0) {
                end = i + 4;
                break;
            }
        }
        if (end < 0) {
            if (bytes.size() > max_head_bytes)
                set_state_error(error::protocol_violation, error::domain(), location::current(),
                                "HTTP response header too long.");
            else
                read_more();
            return;
        }
        if (end > max_head_bytes) {
            set_state_error(error::protocol_violation, error::domain(), location::current(),
                            "HTTP response header too long.");
            return;
        }
        const text_ref head = text_ref(reinterpret_cast<const char*>(bytes.data()), end);
        const bool well_formed = parser_.feed(head) && parser_.head_complete();
        if (auto s = incident::debug_general()) {
            s.append_message("zel::network::http::client2::transport_incoming_header");
            s.set_detail("State", client::state_name(state_));
            s.append_message_formatted("\nReceived %{}HTTP response header.\n", well_formed ? "" : "ill-formed ");
            string shown;
            if (well_formed)
                parser_.current().to_text(shown, "\n");
            else
                shown = text::printable(head);
            s.append_message(shown);
        }
        if (!well_formed) {
            set_state_error(error::protocol_violation, error::domain(), location::current(),
                            "Ill-formed HTTP response header.");
            return;
        }
        received_.bytes.erase(0, end);
        if (!interpret_response_head()) return;
    }
}

bool client2::interpret_response_head() {
    const http::response& r = parser_.current();
    if (!r.status_code.empty() && r.status_code[0] == '1') {
        if (expect_continue_active_ && !continue_received_ && r.status_code == "100") {
            continue_received_ = true;
            if (socket_) socket_->notify();
        }
        parser_.reset();
        read_more();
        return true;  // look for the next head in what has arrived
    }
    if (jar_ != nullptr) {
        const time::parts now = time::now_parts();
        for (const header& h : r.headers)
            if (equals_nocase(h.name, "Set-Cookie"))
                jar_->store(connection_url_.host, connection_url_.path, h.value, now);
    }
    keep_after_response_ = !has_conflicting_framing(r);
    const bool to_sink = response_body_.data_sink && r.status_code == "200";
    int64_t limit = options_.max_body_bytes;
    if (to_sink)
        limit = options_.max_sink_body_bytes > 0 ? options_.max_sink_body_bytes : std::numeric_limits<int64_t>::max();
    decoders_.build(*this, received_, method_, r, limit);
    return false;
}

void client2::process_body() {
    // Once the body is complete, later socket events of this exchange have nothing more to decode.
    if (state_ != client::busy || decoders_.size() == 0 || completion_posted_) return;
    const int32_t status = decoders_.process();

    if (options_.request.on_download_progress) {
        decoder::progress_value p = decoders_.last().progress();
        for (int32_t i = decoders_.size() - 1; i >= 0; --i) {
            if (decoders_.at(i).progress().total != -1) {
                p = decoders_.at(i).progress();
                break;
            }
        }
        post_callback(options_.request.on_download_progress, p.done, p.total);
    }
    if (socket_) {
        receive_budget_left_ -= std::min(socket_->read_time(), receive_budget_left_);
        socket_->reset_read_time();
    }
    if (options_.request.timeout_ms != 0) time_left_ms_ = options_.request.timeout_ms;

    body_record& out = decoders_.last().output();
    const bool to_sink = response_body_.data_sink && parser_.current().status_code == "200";
    if (to_sink && !out.bytes.empty()) {
        if (response_body_.data_sink->write(out.bytes.view()) < out.bytes.size()) {
            set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                            "data_sink->write()");
            return;
        }
        out.bytes.clear();
    }
    switch (status) {
        case decoder::no_progress:
        case decoder::produced:
            if (receive_budget_left_ != 0)
                read_more();
            else
                reading_paused_ = true;
            break;
        case decoder::finished:
            if (!to_sink) {
                response_body_.text.append(chars(out.bytes));
                out.bytes.clear();
            }
            completion_posted_ = true;
            post_call(&client2::complete_response);
            break;
        default:
            if (state_ != client::error)
                set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
                                "_resp_body_decoder_stack[i]->process()");
            break;
    }
}

void client2::complete_response() {
    if (state_ != client::busy) return;
    const uint32_t f = socket_flags();
    const bool fully_sent = sent_ == body_size_ && observer_.writer != nullptr && observer_.writer->buffer.empty() &&
                            (f & flag::writing) == 0;
    // A connection is kept only when its framing is beyond doubt: the body fully sent, one framing of the
    // response, nothing received past its end.
    if (fully_sent && keep_after_response_ && received_.bytes.empty() && observer_.received.empty() &&
        (f & (flag::error | flag::read_finished)) == 0)
        socket_->cancel_pending();
    else
        close_connection();

    const http::response& r = parser_.current();
    if (r.status_code == "401") {
        const bool secure = equals_nocase(connection_url_.scheme, "https");
        if (auth_.handle_unauthorized(r.headers, secure)) {
            rewind_source();
            sent_ = 0;
            continue_received_ = false;
            write_request();
            return;
        }
    } else if (auth_.method() != 0) {
        auth_.note_success();
    }
    const header* location = r.headers.find_nocase("Location");
    const bool redirect = r.status_code == "301" || r.status_code == "302" || r.status_code == "303" ||
                          r.status_code == "307" || r.status_code == "308";
    if (r.status_code != "401" && redirect && location != nullptr && redirect_count_ < redirect_limit_) {
        ++redirect_count_;
        url::parts next;
        uri::parse(next, location->value);
        next.resolve(connection_url_.ref());
        if (next.scheme.empty()) next.scheme = connection_url_.scheme;
        const bool cross_origin = !same_origin(next, connection_url_);
        if (!next.user.empty() || !next.password.empty()) {
            auth_.set_credentials(next.user, next.password);
        } else if (cross_origin) {
            // Credentials meant for one origin never reach another.
            auth_.set_credentials({}, {});
        }
        if (cross_origin) drop_credential_headers(request_headers_);
        const bool post_or_put = equals_nocase(method_, "POST") || equals_nocase(method_, "PUT");
        const bool keeps = r.status_code == "301" || r.status_code == "307" || r.status_code == "308" ||
                           (r.status_code == "302" && !options_.post_to_get_on_302);
        if (post_or_put && !keeps) {
            method_.assign("GET");
            req_body_.text.clear();
            req_body_.data_source.reset();
        }
        forget_upload();
        next.user.clear();
        next.password.clear();
        next.fragment.clear();
        compose_request(method_, static_cast<url::parts&&>(next));
        return;
    }
    if (!r.status_code.empty() && r.status_code[0] == '2' && !fully_sent) {
        set_state_error(error::protocol_violation, error::domain(), location::current(),
                        "Server responded with 2xx code before the whole request body was uploaded.");
        return;
    }
    set_state(client::done);
}

void client2::tick() {
    const int64_t now = now_ms();
    if (options_.request.timeout_ms != 0) {
        const int64_t elapsed = std::min(now - last_tick_ms_, time_left_ms_);
        time_left_ms_ -= elapsed;
        if (time_left_ms_ <= 0) {
            set_state_error(error::request_timed_out, error::domain(), location::current(), {});
            return;
        }
    }
    const int64_t previous = last_tick_ms_;
    last_tick_ms_ = now;
    if (now / 100 != previous / 100) {
        receive_budget_left_ = options_.receive_budget_ms;
        if (reading_paused_) {
            reading_paused_ = false;
            read_more();
        }
    }
}

void client2::close_connection() {
    socket_.reset();
    observer_.writer = nullptr;
    observer_.received.clear();
    observer_.end_of_stream = false;
    awaiting_connection_ = false;
}

void client2::set_state(int32_t next) {
    if (next == state_) return;
    if (state_ == client::busy) {
        ticks_.cancel_all();
        done_.post();
        if (socket_) socket_->cancel_pending();
    }
    previous_state_ = state_;
    state_ = next;
}

void client2::set_state_error(int32_t code, const error_domain& domain, const location& where, text_ref note) {
    if (state_ == client::error) return;
    errors_.push(code, domain, where, note);
    if (socket_) socket_->last_error(errors_);
    if (auto s = incident::debug_general(where)) {
        string shown;
        uri::to_string_redacted(shown, request_url_.ref());
        s.append_message("zel::network::http::client2::set_state_error");
        s.set_detail("State", client::state_name(state_));
        s.set_detail("Uri", shown);
        s.set_detail("Method", method_);
        string stack;
        for (const error_stack::entry& e : errors_) {
            e.to_string(stack);
            stack += '\n';
        }
        s.set_detail("Error", stack);
    }
    set_state(client::error);
}

error_stack& client2::errors(error_stack& out) const {
    out.append_copies(errors_);
    return out;
}

client_options& client2::options(client_options& out) const {
    out = options_;
    return out;
}

void client2::restart(const client_options& options) {
    last_tick_ms_ = 0;
    time_left_ms_ = 0;
    receive_budget_left_ = 0;
    reading_paused_ = false;
    options_ = options;
    auth_.set_credentials({}, {});
    redirect_limit_ = options_.redirect_limit;
    redirect_count_ = 0;
    ticks_.cancel_all();
    done_.reset();
    decoders_.clear();
    response_body_.text.clear();
    response_body_.data_sink.reset();
    parser_.reset();
    req_body_.text.clear();
    req_body_.data_source.reset();
    forget_upload();
    connection_url_ = url::parts();
    request_url_ = url::parts();
    request_headers_.clear();
    method_.clear();
    proxy_active_ = false;
    close_connection();
    received_.bytes.clear();
    received_.ended = false;
    errors_.clear();
    retried_ = false;
    state_ = client::ready;
    previous_state_ = client::ready;
}

void client2::take_response(http::response& out, const client_options& options) {
    parser_.take_response(out);
    if (!response_body_.data_sink) out.body = static_cast<string&&>(response_body_.text);
    restart(options);
}

}  // namespace zel::network::http
