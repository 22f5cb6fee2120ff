#include "zel_net_http_client_legacy.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_communicator2.h"
#include "zel_net_http_request_head.h"
#include "zel_text.h"
#include "zel_uri_redacted.h"

namespace zel::network::http {

namespace {

using text_ref = array_const_ref<char>;

constexpr int32_t ring_capacity = 4096;
constexpr int32_t sink_read_size = 1500;
constexpr int64_t slice_us = 50000;
constexpr int32_t pause_ms = 50;

bool equals_nocase(text_ref a, text_ref b) noexcept { return text::equals_ascii_ignore_case(a, b); }

// Every 1xx head announces the final one (a "102 Processing" as much as a "100 Continue").
bool is_interim(const string& status) noexcept { return status.size() == 3 && status[0] == '1'; }

}  // namespace

client::legacy::legacy(communicator2& comm, cookies* jar, const client_options& options, text_ref log_name)
    : options_(options),
      rq_(comm, jar, options.request, log_name),
      done_(comm.dispatcher()),
      pause_(comm.dispatcher()),
      redirect_limit_(options.redirect_limit),
      auth_(options_.authentication) {}

client::legacy::~legacy() {
    pause_.cancel_all();
    done_.reset();
}

void client::legacy::set_state(int32_t next) {
    if (next == state_) return;
    if (state_ == client::busy) release_upload();
    previous_state_ = state_;
    state_ = next;
}

void client::legacy::set_state_error(int32_t code, const error_domain& domain, const location& where, text_ref note) {
    if (state_ == client::error) return;
    errors_.push(code, domain, where, note);
    if (auto s = incident::debug_general(where)) {
        string shown;
        uri::to_string_redacted(shown, url_.ref());
        string stack;
        errors_.to_string(stack);
        s.append_message("zel::network::http::client::legacy::set_state_error");
        s.set_detail("Logger", rq_.log_name());
        s.set_detail("Uri", shown);
        s.set_detail("Method", method_);
        s.set_detail("Error", stack);
    }
    set_state(client::error);
}

void client::legacy::fail(text_ref note, const location& where) {
    set_state_error(generic_error::subcomponent_failure, generic_error::domain(), where, note);
    done_.post();
}

void client::legacy::release_upload() noexcept {
    body_.text.clear();
    body_.data_source.reset();
    source_length_ = 0;
    ring_.clear();
    total_ = sent_ = taken_ = 0;
    response_body_.data_sink.reset();
}

void client::legacy::rewind_upload() {
    ring_.clear();
    total_ = sent_ = taken_ = 0;
    if (body_.data_source && body_.data_source->seekable() != nullptr)
        body_.data_source->seekable()->seek_end(-source_length_);
}

bool client::legacy::start(text_ref method, text_ref url_text, header_list& headers, request_body& body,
                           http::response_body& response_body, auto_ptr<message> done) {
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
    if (!uri::parse(parts, url_text)) return refuse(error::ill_formed_url, error::domain(), url_text);

    done_.set(static_cast<auto_ptr<message>&&>(done));
    set_state(client::busy);
    method_.assign(method);
    url_ = static_cast<url::parts&&>(parts);
    headers_ = static_cast<header_list&&>(headers);
    headers.clear();
    body_.text = static_cast<string&&>(body.text);
    body_.data_source = static_cast<auto_ptr<deserializer>&&>(body.data_source);
    body.text.clear();
    source_length_ = body_.data_source ? body_.data_source->seekable()->seek_end(0) : 0;
    response_body_.text.clear();
    response_body_.data_sink = static_cast<auto_ptr<serializer>&&>(response_body.data_sink);
    redirect_count_ = 0;
    redirect_limit_ = options_.redirect_limit;
    auth_.begin_request(url_.ref());
    rewind_upload();
    send_request();
    return true;
}

void client::legacy::send_request() {
    string target = url_.path.empty() ? string("/") : url_.path;
    if (!url_.query.empty()) {
        target += '?';
        target.append(url_.query);
    }
    if (auth_.method() != 0) auth_.add_authorization(headers_, method_, target, body_.text);
    total_ = body_.data_source ? source_length_ : body_.text.size();
    string length;
    format::format(length, "%{}", total_);
    headers_.set("Content-Length", length);
    if (total_ > 0) {
        if (options_.expect_continue) headers_.set("Expect", "100-continue");
        ring_.reserve(static_cast<int32_t>(std::min<int64_t>(total_, ring_capacity)));
    }
    if (rq_.state() != basic_request::not_connected && rq_.state() != basic_request::connected) {
        previous_state_ = client::ready;
        rq_.reset(rq_.options());
    }
    // A sink takes a "200" body whole unless its own bound is set; memory is always bounded.
    rq_.set_max_body(response_body_.data_sink ? (options_.max_sink_body_bytes > 0 ? options_.max_sink_body_bytes
                                                                                  : std::numeric_limits<int64_t>::max())
                                              : options_.max_body_bytes);
    if (!rq_.write_header(method_, url_, headers_, [this](basic_request& r) { header_sent(r); }))
        fail("_rq.write_header()");
}

bool client::legacy::retry_on_fresh_connection() {
    if (state_ != client::busy || previous_state_ != client::done || rq_.state() == basic_request::connected ||
        rq_.response_bytes() != 0)
        return false;
    if (auto s = incident::debug_general())
        s.append_message("zel::network::http::client::legacy\nKept connection lost; sending on a fresh one.");
    rewind_upload();
    send_request();  // resets the engine and clears the marker, so this happens once per send
    return true;
}

void client::legacy::header_sent(basic_request&) {
    if (retry_on_fresh_connection()) return;
    if (state_ != client::busy || rq_.state() != basic_request::connected) return fail();
    if (total_ == 0) return body_sent(rq_);
    if (options_.expect_continue) {
        if (!rq_.read_header([this](basic_request& r) { continue_received(r); })) fail();
        return;
    }
    write_request_body(rq_);
}

void client::legacy::continue_received(basic_request&) {
    if (retry_on_fresh_connection()) return;
    if (state_ != client::busy || rq_.state() != basic_request::connected || !rq_.head_complete()) return fail();
    const string& code = rq_.response_head().status_code;
    if (code == "100") return write_request_body(rq_);
    if (is_interim(code)) {
        if (!rq_.read_header([this](basic_request& r) { continue_received(r); })) fail("_rq.read_header()");
        return;
    }
    response_head_read(rq_);
}

void client::legacy::write_request_body(basic_request&) {
    if (state_ != client::busy || rq_.state() != basic_request::connected) return fail();
    if (taken_ < total_ && ring_.size() < ring_capacity) {
        const int32_t room = static_cast<int32_t>(std::min<int64_t>(ring_capacity - ring_.size(), total_ - taken_));
        unsigned char chunk[ring_capacity];
        int32_t n = 0;
        if (body_.data_source) {
            n = body_.data_source->read(array_ref<unsigned char>(chunk, room));
            if (n <= 0) return fail("_wbody.data_source.read()");
        } else {
            n = room;
            std::memcpy(chunk, body_.text.data() + taken_, static_cast<size_t>(n));
        }
        ring_.append(array_const_ref<unsigned char>(chunk, n));
        taken_ += n;
    }
    if (sent_ < total_) {
        const int32_t n = rq_.write_body(ring_.readable_span());
        if (n < 0) return fail("_rq.write_body()");
        ring_.consume(n);
        if (options_.request.on_upload_progress) options_.request.on_upload_progress(sent_, total_);
        sent_ += n;
    }
    const bool more = sent_ < total_;
    const bool ok = more ? rq_.notify_can_write([this](basic_request& r) { write_request_body(r); })
                         : rq_.flush([this](basic_request& r) { body_sent(r); });
    if (!ok) fail();
}

void client::legacy::body_sent(basic_request&) {
    if (state_ != client::busy || rq_.state() != basic_request::connected) return fail();
    if (!rq_.read_header([this](basic_request& r) { response_head_read(r); })) return fail();
    if (options_.request.on_upload_progress) options_.request.on_upload_progress(sent_, total_);
}

void client::legacy::response_head_read(basic_request&) {
    if (retry_on_fresh_connection()) return;
    if (!rq_.head_complete()) return fail();
    if (is_interim(rq_.response_head().status_code)) {
        if (!rq_.read_header([this](basic_request& r) { response_head_read(r); })) fail("_rq.read_header()");
        return;
    }
    read_response_body(rq_);
}

void client::legacy::read_response_body(basic_request&) {
    const bool sink = rq_.response_head().status_code == "200" && response_body_.data_sink;
    const int64_t started = message_loop::now_us();
    int32_t result = 0;
    bool timed = false;
    string& text = response_body_.text;
    for (;;) {
        if (sink) {
            unsigned char buffer[sink_read_size];
            result = rq_.read_body(array_ref<unsigned char>(buffer, sink_read_size));
            if (result < 1) break;
            if (response_body_.data_sink->write(array_const_ref<unsigned char>(buffer, result)) != result)
                return fail("data_sink->write()");
        } else {
            const int32_t old = text.size();
            const int32_t free_space = text.capacity() - old;
            const int32_t want = free_space >= sink_read_size ? free_space : old / 2 + sink_read_size;
            text.resize(old + want);
            result = rq_.read_body(array_ref<unsigned char>(reinterpret_cast<unsigned char*>(text.data()) + old, want));
            text.resize(old + std::max(result, 0));
            if (result < 1) break;
            if (text.size() > options_.max_body_bytes) {
                set_state_error(error::protocol_violation, error::domain(), location::current(),
                                "Response body too large.");
                done_.post();
                return;
            }
        }
        if (message_loop::now_us() - started >= slice_us) {
            timed = true;
            break;
        }
    }
    if (result < 0) return fail();
    if (rq_.body_complete()) return response_complete();
    if (result == 0) {
        if (!rq_.notify_can_read_body([this](basic_request& r) { read_response_body(r); })) fail();
        return;
    }
    if (timed)
        pause_.post_delayed(auto_ptr<message>(new message::from_callback([this] { resume_reading(); })), pause_ms);
}

void client::legacy::resume_reading() {
    if (!rq_.notify_can_read_body([this](basic_request& r) { read_response_body(r); })) fail();
}

void client::legacy::response_complete() {
    const http::response& r = rq_.response_head();
    if (r.status_code == "401") {
        const bool secure = equals_nocase(rq_.connection_scheme(), "https") && equals_nocase(url_.scheme, "https");
        if (auth_.handle_unauthorized(r.headers, secure)) {
            rewind_upload();
            response_body_.text.clear();
            previous_state_ = client::done;
            send_request();
            return;
        }
    } else {
        if (auth_.method() != 0) auth_.note_success();
        const header* location = r.headers.find_nocase("Location");
        const bool redirect = r.status_code == "301" || r.status_code == "302" || r.status_code == "303" ||
                              r.status_code == "307" || r.status_code == "308";
        url::parts next;
        if (redirect_count_ < redirect_limit_ && redirect && location != nullptr && uri::parse(next, location->value)) {
            ++redirect_count_;
            next.resolve(url_.ref());
            if (next.scheme.empty()) next.scheme = url_.scheme;
            const bool cross_origin = !same_origin(next, url_);
            if (!next.user.empty() || !next.password.empty()) {
                auth_.set_credentials_from_url(next.ref());
            } else if (cross_origin) {
                // Credentials meant for one origin never reach another.
                auth_.set_credentials({}, {});
            }
            if (cross_origin) drop_credential_headers(headers_);
            const bool post_or_put = method_ == "POST" || method_ == "PUT";
            const bool keeps = r.status_code == "301" || r.status_code == "307" || r.status_code == "308" ||
                               (r.status_code == "302" && !options_.post_to_get_on_302);
            if (post_or_put && !keeps) {
                method_.assign("GET");
                body_.text.clear();
                body_.data_source.reset();
                source_length_ = 0;
            }
            next.user.clear();
            next.password.clear();
            next.fragment.clear();
            url_ = static_cast<url::parts&&>(next);
            rewind_upload();
            response_body_.text.clear();
            previous_state_ = client::done;
            send_request();
            return;
        }
    }
    if (state_ != client::done) set_state(client::done);
    done_.post();
}

error_stack& client::legacy::errors(error_stack& out) const {
    out.append_copies(errors_);
    out.append_copies(rq_.errors());
    return out;
}

client_options& client::legacy::options(client_options& out) const {
    out = options_;
    out.request = rq_.options();
    return out;
}

void client::legacy::restart(const client_options& options) {
    options_ = options;
    rq_.reset(options.request);
    state_ = client::ready;
    previous_state_ = client::ready;
    errors_.clear();
    method_.clear();
    url_ = url::parts();
    headers_.clear();
    release_upload();
    response_body_.text.clear();
    done_.reset();
    pause_.cancel_all();
    auth_.begin_request(url_.ref());
    redirect_count_ = 0;
    redirect_limit_ = options.redirect_limit;
}

void client::legacy::take_response(http::response& out, const client_options& options) {
    const http::response& r = rq_.response_head();
    out.version = r.version;
    out.status_code = r.status_code;
    out.reason = r.reason;
    out.headers = r.headers;
    out.body.clear();
    if (!response_body_.data_sink) out.body = static_cast<string&&>(response_body_.text);
    restart(options);
}

}  // namespace zel::network::http
