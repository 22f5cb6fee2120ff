#include "zel_net_high_level_stream_socket.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zel_format.h"
#include "zel_handle2.h"
#include "zel_incident.h"
#include "zel_net_communicator2.h"
#include "zel_net_communicator2_legacy_socket.h"
#include "zel_net_dns_records.h"
#include "zel_net_interface.h"
#include "zel_net_low_latency_communicator.h"
#include "zel_net_low_latency_tls_client_socket.h"
#include "zel_net_socket_error.h"
#include "zel_net_socks4_socket.h"
#include "zel_time_platform.h"

namespace zel::network::high_level {

namespace ll = low_latency;
using ll_flags = ll::stream_socket_flags;
using handle_type = high_level::stream_socket;

namespace {

constexpr uint32_t reading_flags =
    handle_type::reading_at_least | handle_type::reading_exact | handle_type::reading_all;
constexpr int32_t minimum_read_chunk = 2048;
constexpr int64_t read_slice_ms = 25;

constexpr struct {
    uint32_t flag;
    const char* name;
} flag_names[] = {
    {handle_type::connecting, "connecting"},
    {handle_type::connected, "connected"},
    {handle_type::reading_at_least, "reading_at_least"},
    {handle_type::reading_exact, "reading_exact"},
    {handle_type::reading_all, "reading_all"},
    {handle_type::writing, "writing"},
    {handle_type::read_finished, "read_finished"},
    {handle_type::finishing_write, "finishing_write"},
    {handle_type::write_finished, "write_finished"},
    {handle_type::error, "error"},
};

array_const_ref<char> text_of(const char* s) {
    return array_const_ref<char>(s, static_cast<int32_t>(std::char_traits<char>::length(s)));
}

string address_text(const optional<address>& a) { return a.has_value() ? a->to_string() : string("nullptr"); }

bool has_ip(const address& a) { return a.ipv4.value != 0 || !a.ipv6.is_unspecified(); }

ipv6_address ipv6_of(const dns::aaaa::record& r) {
    ipv6_address a;
    for (int w = 0; w < 8; ++w) a.words[w] = r.address[w];
    return a;
}

int64_t now_ms() {
    return time::performance_counter_value() * 1000 / std::max<int64_t>(time::performance_counter_frequency(), 1);
}

// True when the stack asks for the next address: a refused or unreachable attempt, or a server whose
// certificate was not accepted.
bool moves_on(const error_stack& errors) {
    for (const int32_t code : {socket_error::bad_server_certificate, socket_error::cannot_connect,
                               socket_error::network_unreachable, socket_error::host_unreachable}) {
        for (const error_stack::entry& e : errors)
            if (e.domain == &socket_error::domain() && e.code == code) return true;
    }
    return false;
}

}  // namespace

namespace hidden {

class stream_socket {
public:
    stream_socket(communicator2& hub, const optional<address>& local, const optional<address>& remote,
                  const stream_socket_options& options, string&& group, array_const_ref<char> log_prefix);
    ~stream_socket();

    void set_observer(handle_type::observer& o) {
        observer_ = &o;
        o.writer = &writer_;
    }
    void set_notify_message(auto_ptr<message> m, const location& where) { notification_.set(std::move(m), where); }
    void notify() { notification_.post(); }
    void cancel_pending() { notification_.reset(); }
    uint32_t flags() const noexcept { return flags_; }
    void last_error(error_stack& out) const;
    ll::endpoints_result endpoints() const;
    void start_read(int32_t n, uint32_t mode);
    int64_t read_time() const noexcept { return read_time_; }
    void reset_read_time() noexcept { read_time_ = 0; }

private:
    struct connecting_state {
        ll::stream_socket socket;
        ll::simple_flags_changed::handle subscription;
        ll::stream_socket previous_socket;
        handle2 dns_query;
        auto_ptr<array<dns::a::record>> a_records;
        auto_ptr<array<dns::aaaa::record>> aaaa_records;
        bool resolving = false;
        bool aaaa_queried = false;
        bool constraint_failed = false;
        array<unsigned char> socks4_request;
        int32_t write_cursor = 0;
        int32_t write_left = 0;
        unsigned char reply[socks4_socket::reply_size] = {};
        int32_t reply_length = 0;
        message::source timeout_source;
        array<address> feasible_locals;
        address desired_local;
        address connect_to;
        address target;
        stream_socket_options options;
        ll::tls::client_stream_socket::options tls_socket_options;
        string group;
    };

    incident::custom log(const char* method, const location& where = location::current()) const;
    void fail(int32_t code, const error_domain& domain, array_const_ref<char> note,
              const location& where = location::current());
    void set_flags(uint32_t next);
    void subscribe();
    bool wrap_tls();
    void connect();
    bool attempt();
    void abandon_socket();
    void open_socket();
    bool start_aaaa_query();
    void dns_a_done(auto_ptr<array<dns::a::record>> answer);
    void dns_aaaa_done(auto_ptr<array<dns::aaaa::record>> answer);
    void socket_flags_changed();
    void socket_flags_changed_connecting();
    bool socks4_done(ll_flags f);
    void socks4_timed_out();
    void socket_flags_changed_connected();
    void read_available();
    void flush();

    handle_type::writer writer_;
    ll::stream_socket socket_;
    ll::simple_flags_changed::handle subscription_;
    handle_type::observer* observer_ = nullptr;
    uint32_t flags_ = 0;
    message::holder notification_;
    error_stack errors_;
    int32_t wanted_ = 0;
    int64_t read_time_ = 0;
    array<unsigned char> pending_;
    communicator2& hub_;
    string log_name_;
    auto_ptr<connecting_state> connecting_;
};

stream_socket::stream_socket(communicator2& hub, const optional<address>& local, const optional<address>& remote,
                             const stream_socket_options& options, string&& group, array_const_ref<char> log_prefix)
    : notification_(hub.dispatcher()), hub_(hub), connecting_(new connecting_state) {
    log_name_.append(log_prefix);
    log_name_.append("HlStreamSocket[");
    format::format(log_name_, "%{X}", reinterpret_cast<uintptr_t>(this));
    log_name_.push_back(']');
    connecting_->timeout_source = message::source(hub.dispatcher());
    connecting_->options.sniff = true;
    connecting_->options.protocol = stream_socket_options::protocol_tcp;
    writer_.flush = [this] { flush(); };
    const char* const method = "zel::network::high_level::stream_socket::stream_socket";

    if (options.protocol != stream_socket_options::protocol_tcp &&
        options.protocol != stream_socket_options::protocol_tls) {
        const array_const_ref<char> name = stream_protocol_name(options.protocol);
        if (auto s = log(method)) {
            s.append_message("\nUnsupported socket protocol.");
            s.set_detail("Socket Protocol", name);
        }
        string note;
        format::format(note, "Unsupported socket protocol: %{}.", name);
        fail(socket_error::general, socket_error::domain(), note.view());
        return;
    }
    if (local.has_value()) connecting_->desired_local = *local;
    if (!remote.has_value()) {
        if (auto s = log(method)) {
            s.append_message("\nUnsupported network address variant.");
            s.set_detail("Remote Address", "nullptr");
        }
        fail(socket_error::general, socket_error::domain(), "Unsupported remote network address variant: nullptr.");
        return;
    }
    connecting_->connect_to = *remote;
    connecting_->target = *remote;
    connecting_->options = options;
    if (hub.socks4_enabled() && !options.no_proxy) {
        const address& target = connecting_->target;
        if (!target.host.empty() || target.ipv4.value != 0 || target.ipv6.is_unspecified()) {
            connecting_->connect_to = hub.socks4_proxy();
            socks4_socket::build_request(connecting_->socks4_request, target, hub.socks4_user_id());
        } else {
            const auto text = target.ipv6.to_text();
            if (auto s = log(method)) {
                s.append_message("\nCannot connect to IPv6 address via SOCKS4 proxy.");
                s.set_detail("Remote Address", target.to_string().view());
            }
            string note;
            format::format(note, "Cannot connect to IPv6 address via SOCKS4 proxy: %{}.", text.view());
            fail(socket_error::cannot_connect, socket_error::domain(), note.view());
            return;
        }
    }
    if (options.protocol == stream_socket_options::protocol_tls) {
        connecting_->tls_socket_options.certificate_callback = hub.make_certificate_async_callback(options);
        connecting_->tls_socket_options.callback_dispatcher = hub.message_source().multi_thread_context();
    }
    connecting_->group = std::move(group);
    set_flags(flags_ | handle_type::connecting);
    if (has_ip(connecting_->connect_to)) {
        connect();
        return;
    }
    connecting_->resolving = true;
    auto_ptr<dns::request> request(new dns::request());
    request->name = stable_array<char>::unpooled(connecting_->connect_to.host.view());
    connecting_->dns_query = hub.dns_query_a(
        std::move(request),
        [this](auto_ptr<dns::request>, auto_ptr<array<dns::a::record>> answer) { dns_a_done(std::move(answer)); });
    if (!connecting_->dns_query) {
        if (auto s = log(method)) {
            s.append_message("\nFailed to initiate DNS A query.");
            s.set_detail("Host Name", connecting_->connect_to.host.view());
        }
        string note;
        format::format(note, "Failed to initiate DNS A query: %{}.", connecting_->connect_to.host.view());
        fail(socket_error::general, socket_error::domain(), note.view());
        return;
    }
    if (auto s = log(method)) {
        s.append_message("\nQuerying DNS A record.");
        s.set_detail("Host Name", connecting_->connect_to.host.view());
    }
}

stream_socket::~stream_socket() {
    // The connecting state goes first: its query, its time-out and its sockets never call back.
    connecting_.reset();
}

incident::custom stream_socket::log(const char* method, const location& where) const {
    incident::custom s(where, log_name_.view(), incident::level_debug, {});
    if (s) s.append_message(text_of(method));
    return s;
}

void stream_socket::fail(int32_t code, const error_domain& domain, array_const_ref<char> note, const location& where) {
    if ((flags_ & handle_type::error) != 0) return;
    errors_.push(code, domain, where, note);
    flags_ |= handle_type::error;
    notification_.post();
}

void stream_socket::set_flags(uint32_t next) {
    if (next == flags_) return;
    flags_ = next;
    notification_.post();
}

void stream_socket::last_error(error_stack& out) const {
    out.append_copies(errors_);
    if (socket_)
        socket_.get_errors(out);
    else if (connecting_ && connecting_->socket)
        connecting_->socket.get_errors(out);
}

ll::endpoints_result stream_socket::endpoints() const {
    if (socket_) return socket_.endpoints();
    ll::endpoints_result none;
    none.error = ll::endpoints_error::general;
    return none;
}

// ---- connecting ----

void stream_socket::connect() {
    connecting_state& c = *connecting_;
    if (!c.socks4_request.empty()) {
        c.write_cursor = 0;
        c.write_left = c.socks4_request.size();
        c.reply_length = 0;
        c.timeout_source.cancel_all();
    }
    if (attempt()) return;
    if (c.previous_socket) {
        c.subscription = ll::simple_flags_changed::handle();
        c.socket = std::move(c.previous_socket);
    }
    if (auto s = log("zel::network::high_level::stream_socket::connect_socket"))
        s.append_message("\nAll connection attempts failed.");
    fail(socket_error::cannot_connect, socket_error::domain(), "All connection attempts failed.");
}

bool stream_socket::attempt() {
    connecting_state& c = *connecting_;
    const interface_constraint::interface_provider provider = [this](interface_list& out, const address&,
                                                                     const address&) {
        hub_.interface_detector()->get_all_interfaces(out);
    };
    for (;;) {
        if (!c.socket && has_ip(c.connect_to)) {
            c.constraint_failed = !interface_constraint::check(hub_.get_interface_constraint(), c.feasible_locals,
                                                               c.desired_local, c.connect_to, provider);
            if (!c.constraint_failed) {
                open_socket();
                return static_cast<bool>(c.socket);
            }
        }
        error_stack errors;
        if (c.socket) c.socket.get_errors(errors);
        if (!errors.empty()) {
            if (auto s = log("zel::network::high_level::stream_socket::connect_socket")) {
                string text;
                errors.to_string(text);
                s.set_detail("Socket Error", text.view());
            }
        }
        if (!c.constraint_failed && !moves_on(errors)) {
            if (!has_ip(c.connect_to)) return start_aaaa_query();
            return false;
        }
        if (c.feasible_locals.size() > 1) {
            abandon_socket();
            c.feasible_locals.erase(0, 1);
            open_socket();
            return static_cast<bool>(c.socket);
        }
        bool next_ipv4 = false, next_ipv6 = false;
        if (c.resolving && c.a_records && !c.a_records->empty()) {
            c.a_records->erase(0, 1);
            next_ipv4 = !c.a_records->empty();
        }
        if (!next_ipv4 && c.aaaa_queried && c.aaaa_records && !c.aaaa_records->empty()) {
            c.aaaa_records->erase(0, 1);
            next_ipv6 = !c.aaaa_records->empty();
        }
        if (!next_ipv4 && !next_ipv6) return start_aaaa_query();
        abandon_socket();
        if (next_ipv4) {
            c.connect_to.ipv4.value = (*c.a_records)[0].address;
        } else {
            c.connect_to.ipv6 = ipv6_of((*c.aaaa_records)[0]);
        }
        c.constraint_failed = false;
    }
}

bool stream_socket::start_aaaa_query() {
    connecting_state& c = *connecting_;
    if (!c.resolving || (c.a_records && !c.a_records->empty()) || c.aaaa_queried) return false;
    abandon_socket();
    c.aaaa_queried = true;
    const char* const method = "zel::network::high_level::stream_socket::connect_socket";
    auto_ptr<dns::request> request(new dns::request());
    request->name = stable_array<char>::unpooled(c.connect_to.host.view());
    c.dns_query = hub_.dns_query_aaaa(std::move(request),
                                      [this](auto_ptr<dns::request>, auto_ptr<array<dns::aaaa::record>> answer) {
                                          dns_aaaa_done(std::move(answer));
                                      });
    if (c.dns_query) {
        if (auto s = log(method)) {
            s.append_message("\nQuerying DNS AAAA record.");
            s.set_detail("Host Name", c.connect_to.host.view());
        }
        c.constraint_failed = false;
        return true;
    }
    if (auto s = log(method)) {
        s.append_message("\nFailed to initiate DNS AAAA query.");
        s.set_detail("Host Name", c.connect_to.host.view());
    }
    string note;
    format::format(note, "Failed to initiate DNS AAAA query: %{}.", c.connect_to.host.view());
    fail(socket_error::general, socket_error::domain(), note.view());
    return false;
}

void stream_socket::abandon_socket() {
    connecting_state& c = *connecting_;
    c.subscription = ll::simple_flags_changed::handle();
    if (!c.previous_socket)
        c.previous_socket = std::move(c.socket);
    else
        c.socket = ll::stream_socket();
}

template <class Record, class Text>
void log_answer(incident::custom s, const address& connect_to, array_const_ref<char> key, const array<Record>* answer,
                Text text_of_record) {
    if (!s) return;
    s.set_detail("Host Name", connect_to.host.view());
    string text;
    if (answer == nullptr) text = string("-");
    for (int32_t i = 0; answer != nullptr && i < answer->size(); ++i) {
        if (i > 0) text.push_back('\n');
        text.append(text_of_record((*answer)[i]).view());
    }
    s.set_detail(key, text.view());
}

void stream_socket::dns_a_done(auto_ptr<array<dns::a::record>> answer) {
    connecting_state& c = *connecting_;
    log_answer(log("zel::network::high_level::stream_socket::dns_a_done"), c.connect_to, "IPv4 Addresses", answer.get(),
               [](const dns::a::record& r) { return ipv4_address{r.address}.to_text(); });
    handle2 finished = std::move(c.dns_query);
    c.a_records = std::move(answer);
    if (c.a_records) c.connect_to.ipv4.value = c.a_records->empty() ? 0 : (*c.a_records)[0].address;
    connect();
}

void stream_socket::dns_aaaa_done(auto_ptr<array<dns::aaaa::record>> answer) {
    connecting_state& c = *connecting_;
    log_answer(log("zel::network::high_level::stream_socket::dns_aaaa_done"), c.connect_to, "IPv6 Addresses",
               answer.get(), [](const dns::aaaa::record& r) { return ipv6_of(r).to_text(); });
    handle2 finished = std::move(c.dns_query);
    c.aaaa_records = std::move(answer);
    c.connect_to.ipv4.value = 0;
    if (c.aaaa_records && !c.aaaa_records->empty()) c.connect_to.ipv6 = ipv6_of((*c.aaaa_records)[0]);
    connect();
}

void stream_socket::open_socket() {
    connecting_state& c = *connecting_;
    const bool proxy = !c.socks4_request.empty();
    if (auto s = log("zel::network::high_level::stream_socket::connect_socket_without_constraint_check")) {
        s.append_message("\nConnecting...");
        s.set_detail("Desired Local Address", c.desired_local.to_string().view());
        s.set_detail("Feasible Local Address",
                     c.feasible_locals.empty() ? string().view() : c.feasible_locals[0].to_string().view());
        s.set_detail("Remote Address", c.target.to_string().view());
        if (proxy) s.set_detail("Socks4 Address", c.connect_to.to_string().view());
    }
    stream_socket_options o;
    o.protocol = stream_socket_options::protocol_tcp;
    o.max_write_size = 1200;
    o.traffic_class = c.options.traffic_class;
    optional<address> local;
    if (!c.feasible_locals.empty()) local = c.feasible_locals[0];
    const optional<address> remote(c.connect_to);
    ll::communicator& comm = *hub_.low_latency();
    c.subscription = ll::simple_flags_changed::handle();
    c.socket = comm.connect_stream(local.has_value() ? &local : nullptr, &remote, o, string(c.group.view()));
    if (!c.socket) {
        if (auto s = log("zel::network::high_level::stream_socket::connect_socket_without_constraint_check"))
            s.append_message("\nFailed to create socket.");
        fail(generic_error::subcomponent_failure, generic_error::domain(), "Failed to create socket.");
        return;
    }
    // The sniffer sees the stream as it travels on the wire, below TLS: never the plaintext.
    c.socket = ll::sniff_stream(comm, c.options, std::move(c.socket));
    if (c.options.protocol == stream_socket_options::protocol_tls && !proxy && !wrap_tls()) return;
    subscribe();
}

bool stream_socket::wrap_tls() {
    connecting_state& c = *connecting_;
    // The server is named as the connection was opened for it, also when a proxy carries the stream.
    c.socket = ll::tls::make_client_stream_socket(
        std::move(c.socket), c.options.tls_options ? *c.options.tls_options : hub_.network_settings().tls_options,
        c.target, c.tls_socket_options);
    if (c.socket) return true;
    if (auto s = log("zel::network::high_level::stream_socket::connect_socket_without_constraint_check"))
        s.append_message("\nFailed to create socket.");
    fail(generic_error::subcomponent_failure, generic_error::domain(), "Failed to create socket.");
    return false;
}

void stream_socket::subscribe() {
    connecting_state& c = *connecting_;
    c.subscription =
        ll::simple_flags_changed::notify_flags_changed(c.socket, hub_.dispatcher(), [this] { socket_flags_changed(); });
}

void stream_socket::socket_flags_changed() {
    if (connecting_) {
        socket_flags_changed_connecting();
        if (connecting_) return;
    }
    socket_flags_changed_connected();
}

void stream_socket::socket_flags_changed_connecting() {
    connecting_state& c = *connecting_;
    const ll_flags f = c.socket ? c.socket.flags() : ll_flags::error;
    const bool proxy = !c.socks4_request.empty();
    const char* const method = "zel::network::high_level::stream_socket::socket_flags_changed_connecting";
    if (auto s = log(method)) {
        s.set_detail("Socket Flags", handle_type::flags_to_string(flags_).view());
        string low;
        ll::append_flags_text(low, f);
        s.set_detail("Internal Socket Flags", low.view());
        if (ll::any(f, ll_flags::error)) {
            error_stack e;
            c.socket.get_errors(e);
            string text;
            e.to_string(text);
            s.set_detail("Internal Socket Error", text.view());
        }
        s.set_detail("Remote Address", c.target.to_string().view());
        if (proxy) s.set_detail("Socks4 Address", c.connect_to.to_string().view());
    }
    if (ll::any(f, ll_flags::error)) {
        connect();
        return;
    }
    if (proxy && (c.write_left != 0 || c.reply_length < socks4_socket::reply_size)) {
        if (!socks4_done(f)) return;
        if (c.reply[0] != 0 || c.reply[1] != 90) {
            error_stack e;
            e.push(socket_error::cannot_connect, socket_error::domain(), location::current(),
                   "SOCKS4: The proxy failed to connect to the remote host.");
            c.socket.fail(std::move(e));
            return;
        }
        if (c.options.protocol == stream_socket_options::protocol_tls) {
            // TLS starts over the stream the proxy granted; the handshake follows.
            c.subscription = ll::simple_flags_changed::handle();
            if (wrap_tls()) subscribe();
            return;
        }
    } else if (ll::any(f, ll_flags::write_would_block)) {
        return;
    }
    socket_ = std::move(c.socket);
    subscription_ = std::move(c.subscription);
    if (auto s = log(method)) {
        s.append_message("\nConnected.");
        const ll::endpoints_result ends = socket_.endpoints();
        string text;
        format::format(text, "%{}; %{}", address_text(ends.local).view(), c.desired_local.to_string().view());
        s.set_detail("Local Address", text.view());
        text.clear();
        format::format(text, "%{}; %{}", address_text(ends.remote).view(), c.connect_to.to_string().view());
        if (proxy) {
            s.set_detail("Remote Address", c.target.to_string().view());
            s.set_detail("Socks4 Address", text.view());
        } else {
            s.set_detail("Remote Address", text.view());
        }
    }
    connecting_.reset();
    set_flags((flags_ & ~handle_type::connecting) | handle_type::connected);
}

bool stream_socket::socks4_done(ll_flags f) {
    connecting_state& c = *connecting_;
    if (c.write_cursor == 0 && ll::any(f, ll_flags::write_would_block)) return false;
    if (c.write_left != 0) {
        const auto w = c.socket.write({c.socks4_request.data() + c.write_cursor, c.write_left});
        if (w.error == ll::stream_socket::transfer_error::no_error) {
            c.write_cursor += w.size;
            c.write_left -= w.size;
        }
        if (c.write_left != 0) {
            c.socket.set_would_block(ll_flags::write_would_block);
            if (ll::any(c.socket.flags(), ll_flags::error)) c.socket.post_flags_changed();
            return false;
        }
        // A silent proxy must not hold the connect forever.
        c.timeout_source.post_delayed(auto_ptr<message>(new message::from_callback([this] { socks4_timed_out(); })),
                                      socks4_socket::reply_timeout_ms);
    }
    const auto r = c.socket.read({c.reply + c.reply_length, socks4_socket::reply_size - c.reply_length});
    if (r.error == ll::stream_socket::transfer_error::no_error) c.reply_length += r.size;
    if (c.reply_length == socks4_socket::reply_size) {
        c.timeout_source.cancel_all();
        if (!ll::any(c.socket.flags(), ll_flags::error)) return true;
        c.socket.post_flags_changed();
        return false;
    }
    c.socket.set_would_block(ll_flags::read_would_block);
    const ll_flags now = c.socket.flags();
    if (ll::any(now, ll_flags::error)) {
        c.socket.post_flags_changed();
    } else if (ll::any(now, ll_flags::read_finished) || r.error == ll::stream_socket::transfer_error::finished) {
        error_stack e;
        e.push(socket_error::cannot_connect, socket_error::domain(), location::current(),
               "SOCKS4: Premature end of stream.");
        c.socket.fail(std::move(e));
    }
    return false;
}

void stream_socket::socks4_timed_out() {
    if (!connecting_ || !connecting_->socket) return;
    error_stack e;
    e.push(socket_error::cannot_connect, socket_error::domain(), location::current(),
           "SOCKS4: The proxy didn't respond in a timely manner.");
    connecting_->socket.fail(std::move(e));
}

// ---- connected ----

void stream_socket::socket_flags_changed_connected() {
    if ((flags_ & handle_type::error) != 0) return;
    uint32_t next = flags_;
    if (!pending_.empty()) {
        const auto w = socket_.write(pending_.view());
        if (w.error == ll::stream_socket::transfer_error::no_error && w.size > 0) pending_.erase(0, w.size);
    }
    if (pending_.empty() && (next & handle_type::writing) != 0) {
        next &= ~handle_type::writing;
        if ((next & handle_type::finishing_write) != 0) socket_.finish_write();
    }
    const bool was_reading = (flags_ & reading_flags) != 0;
    if (was_reading) {
        read_available();
        if (wanted_ == 0 && (flags_ & handle_type::reading_all) == 0) next &= ~reading_flags;
    }
    const ll_flags s = socket_ ? socket_.flags() : ll_flags::error;
    if ((next & handle_type::finishing_write) != 0 && ll::any(s, ll_flags::write_finished))
        next = (next & ~handle_type::finishing_write) | handle_type::write_finished;
    bool call_back = false;
    if (was_reading) {
        if (ll::any(s, ll_flags::read_finished)) {
            next = (next & ~reading_flags) | handle_type::read_finished;
            if (observer_ != nullptr) observer_->end_of_stream = true;
            call_back = true;
        }
        if (wanted_ == 0) {
            call_back = true;
            if ((next & handle_type::reading_all) != 0) wanted_ = 1;
        }
    }
    set_flags(next);
    if (ll::any(s, ll_flags::error)) {
        fail(generic_error::subcomponent_failure, generic_error::domain(), {});
    } else {
        ll_flags mask = ll_flags::none;
        if ((flags_ & reading_flags) != 0) mask |= ll_flags::read_would_block;
        if ((flags_ & handle_type::writing) != 0) mask |= ll_flags::write_would_block;
        if (mask != ll_flags::none) socket_.set_would_block(mask);
    }
    if (call_back && observer_ != nullptr && observer_->data_callback) observer_->data_callback();
}

void stream_socket::read_available() {
    const int64_t start = now_ms();
    const bool exact = (flags_ & handle_type::reading_exact) != 0;
    array<unsigned char>& received = observer_->received;
    for (;;) {
        const int32_t chunk = exact ? wanted_ : std::max(wanted_, minimum_read_chunk);
        const int32_t before = received.size();
        received.resize(before + chunk);
        const auto r = socket_.read({received.data() + before, chunk});
        const int32_t got = r.error == ll::stream_socket::transfer_error::no_error ? r.size : 0;
        received.resize(before + got);
        wanted_ -= std::min(got, wanted_);
        if (got == 0 || (exact && wanted_ <= 0) || now_ms() - start >= read_slice_ms) break;
    }
    read_time_ += now_ms() - start;
}

void stream_socket::start_read(int32_t n, uint32_t mode) {
    if (observer_ == nullptr || n <= 0 || (flags_ & handle_type::read_finished) != 0) return;
    wanted_ = n;
    set_flags((flags_ & ~reading_flags) | mode);
    if ((flags_ & handle_type::connected) != 0) socket_.post_flags_changed();
}

void stream_socket::flush() {
    if ((flags_ & (handle_type::finishing_write | handle_type::write_finished | handle_type::error)) != 0) return;
    if (writer_.buffer.empty() && !writer_.finish) return;
    array<unsigned char>& buffer = writer_.buffer;
    if (pending_.empty()) {
        std::swap(pending_, buffer);
    } else if (pending_.capacity() - pending_.size() >= buffer.size() || pending_.capacity() >= buffer.capacity()) {
        pending_.append(buffer.view());
        buffer.clear();
    } else {
        // The writer's storage is the larger one: the pending bytes move in front of the writer's.
        const int32_t p = pending_.size(), b = buffer.size();
        buffer.resize(p + b);
        std::memmove(buffer.data() + p, buffer.data(), static_cast<size_t>(b));
        std::memcpy(buffer.data(), pending_.data(), static_cast<size_t>(p));
        std::swap(pending_, buffer);
        buffer.clear();
    }
    uint32_t next = flags_ | handle_type::writing;
    if (writer_.finish) next |= handle_type::finishing_write;
    set_flags(next);
    if ((flags_ & handle_type::connected) != 0) socket_.post_flags_changed();
}

}  // namespace hidden

// ---- the handle ----

stream_socket::stream_socket(auto_ptr<hidden::stream_socket> impl) noexcept : impl_(std::move(impl)) {}
stream_socket::stream_socket() noexcept = default;
stream_socket::stream_socket(stream_socket&& other) noexcept = default;
stream_socket& stream_socket::operator=(stream_socket&& other) noexcept = default;
stream_socket::~stream_socket() = default;

stream_socket stream_socket::create(communicator2& hub, const optional<address>& local, const optional<address>& remote,
                                    const stream_socket_options& options, string&& group,
                                    array_const_ref<char> log_prefix) {
    return stream_socket(auto_ptr<hidden::stream_socket>(
        new hidden::stream_socket(hub, local, remote, options, std::move(group), log_prefix)));
}

void stream_socket::destroy() { impl_.reset(); }

void stream_socket::set_observer(observer& o) {
    if (impl_) impl_->set_observer(o);
}

void stream_socket::set_notify_message(auto_ptr<message> m) {
    if (impl_) impl_->set_notify_message(std::move(m), location::current());
}

void stream_socket::notify() {
    if (impl_) impl_->notify();
}

void stream_socket::cancel_pending() {
    if (impl_) impl_->cancel_pending();
}

uint32_t stream_socket::flags() const noexcept { return impl_ ? impl_->flags() : static_cast<uint32_t>(error); }

string stream_socket::flags_to_string(uint32_t flags) {
    string out;
    format::format(out, "0x%{08X}", flags);
    bool first = true;
    for (const auto& f : flag_names)
        if ((flags & f.flag) != 0) append_flag_name(out, first, text_of(f.name));
    return out;
}

void stream_socket::last_error(error_stack& out) const {
    if (impl_) {
        impl_->last_error(out);
        return;
    }
    out.push(generic_error::precondition_violation, generic_error::domain(), location::current(),
             "Accessing null zel::network::high_level::stream_socket object.");
}

low_latency::endpoints_result stream_socket::endpoints() const {
    if (impl_) return impl_->endpoints();
    low_latency::endpoints_result none;
    none.error = low_latency::endpoints_error::general;
    return none;
}

void stream_socket::read_at_least(int32_t n) {
    if (impl_) impl_->start_read(n, reading_at_least);
}

void stream_socket::read_all() {
    if (impl_) impl_->start_read(1, reading_all);
}

int64_t stream_socket::read_time() const noexcept { return impl_ ? impl_->read_time() : 0; }

void stream_socket::reset_read_time() noexcept {
    if (impl_) impl_->reset_read_time();
}

}  // namespace zel::network::high_level
