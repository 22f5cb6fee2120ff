#include "zel_net_communicator2_legacy_socket.h"

#include <utility>

#include "zel_net_low_latency_tls_client_socket.h"
#include "zel_net_socket_error.h"
#include "zel_time_platform.h"

namespace zel::network {

// ---- sniffing ----

namespace low_latency {

sniffer::~sniffer() = default;

void set_sniffer(communicator& comm, shared_ptr<sniffer> s) { comm.install_sniffer(std::move(s)); }

namespace {

// What both sniffing models share: the cached endpoints and the hand-over of a record.
struct sniff_state {
    optional<address> local, remote;
    shared_ptr<sniffer> target;

    template <class Socket>
    void fill_endpoints(const Socket& s) {
        if (local.has_value() || remote.has_value()) return;
        endpoints_result e = s.endpoints();
        if (e.error != endpoints_error::no_error) return;
        if (e.local.has_value()) local = std::move(e.local);
        if (e.remote.has_value()) remote = std::move(e.remote);
    }

    void report(int32_t protocol, const void* identity, bool incoming, const optional<address>& peer,
                const unsigned char* data, int32_t size) {
        sniffer::record r;
        r.protocol = protocol;
        r.socket = identity;
        r.time = time::now_us();
        if (incoming) {
            r.source = peer;
            r.destination = local;
        } else {
            r.source = local;
            r.destination = peer;
        }
        r.data.append(data, size);
        target->on_packet(std::move(r));
    }
};

// What both sniffing models forward unchanged to the socket they wrap.
template <class Socket, class Flags>
class sniffing_base {
public:
    sniffing_base(Socket&& s, shared_ptr<sniffer> target) : socket_(std::move(s)) { state_.target = std::move(target); }

    Flags flags() { return socket_.flags(); }
    Flags set_flags_changed_callback(flags_changed_callback&& c) {
        return socket_.set_flags_changed_callback(std::move(c));
    }
    void set_would_block(Flags mask) { socket_.set_would_block(mask); }
    endpoints_result endpoints() { return socket_.endpoints(); }
    void get_errors(error_stack& out) { socket_.get_errors(out); }
    void fail(error_stack&& errors) { socket_.fail(std::move(errors)); }
    void post_flags_changed() { socket_.post_flags_changed(); }
    void construct_object(background_object::holder& holder) { socket_.construct_object(holder); }
    void add_traffic_meter(const shared_ptr<traffic_meter>& meter) { socket_.add_traffic_meter(meter); }
    void remove_traffic_meter(const shared_ptr<traffic_meter>& meter) { socket_.remove_traffic_meter(meter); }

protected:
    Socket socket_;
    sniff_state state_;
};

class sniffing_stream_socket final : public sniffing_base<stream_socket, stream_socket_flags> {
public:
    using sniffing_base::sniffing_base;

    void* query_interface(const uuid& id) { return socket_.query_interface(id); }
    stream_socket::transfer_result read(array_ref<unsigned char> buffer) {
        const auto r = socket_.read(buffer);
        if (r.error == stream_socket::transfer_error::no_error) {
            state_.fill_endpoints(socket_);
            state_.report(0, this, true, state_.remote, buffer.data(), r.size);
        }
        return r;
    }
    stream_socket::transfer_result write(array_const_ref<unsigned char> data) {
        const auto r = socket_.write(data);
        if (r.error == stream_socket::transfer_error::no_error) {
            state_.fill_endpoints(socket_);
            state_.report(0, this, false, state_.remote, data.data(), r.size);
        }
        return r;
    }
    stream_socket_flags finish_write() { return socket_.finish_write(); }
};

class sniffing_datagram_socket final : public sniffing_base<datagram_socket, datagram_socket_flags> {
public:
    using sniffing_base::sniffing_base;

    datagram_socket::read_result read(array_ref<unsigned char> buffer, optional<address>* source) {
        optional<address> own;
        optional<address>* from = source != nullptr ? source : &own;
        const auto r = socket_.read(buffer, from);
        if (r.error == datagram_socket::read_error::no_error) {
            state_.fill_endpoints(socket_);
            state_.report(1, this, true, from->has_value() ? *from : state_.remote, buffer.data(), r.size);
        }
        return r;
    }
    datagram_socket::write_result write(array_const_ref<unsigned char> data, const optional<address>* destination) {
        const auto r = socket_.write(data, destination);
        if (r.error == datagram_socket::write_error::no_error) {
            state_.fill_endpoints(socket_);
            const bool named = destination != nullptr && destination->has_value();
            state_.report(1, this, false, named ? *destination : state_.remote, data.data(), r.size);
        }
        return r;
    }
};

}  // namespace

stream_socket sniff_stream(communicator& comm, const stream_socket_options& options, stream_socket&& s) {
    if (!options.sniff || s.is_null()) return std::move(s);
    shared_ptr<sniffer> target = comm.get_sniffer();
    if (!target) return std::move(s);
    return stream_socket::make<sniffing_stream_socket>(std::move(s), std::move(target));
}

datagram_socket sniff_datagram(communicator& comm, const datagram_socket_options& options, datagram_socket&& s) {
    if (!options.sniff || s.is_null()) return std::move(s);
    shared_ptr<sniffer> target = comm.get_sniffer();
    if (!target) return std::move(s);
    return datagram_socket::make<sniffing_datagram_socket>(std::move(s), std::move(target));
}

}  // namespace low_latency

// ---- the callback sockets ----

namespace hidden {

namespace {

namespace ll = low_latency;

constexpr uint32_t not_writable_stream = 0x5A, not_readable_stream = 0x45;
constexpr uint32_t not_writable_datagram = 0x42, not_readable_datagram = 0x41;

ll::stream_socket open_socket(ll::communicator& comm, const optional<address>* local, const optional<address>* remote,
                              const stream_socket_options& o) {
    return ll::sniff_stream(comm, o, comm.connect_stream(local, remote, o, string()));
}
ll::datagram_socket open_socket(ll::communicator& comm, const optional<address>* local, const optional<address>* remote,
                                const datagram_socket_options& o) {
    return ll::sniff_datagram(comm, o, comm.connect_datagram(local, remote, o, string()));
}

const char* open_note(const stream_socket_options&) { return "_connect_info->comm.connect_stream()"; }
const char* open_note(const datagram_socket_options&) { return "_connect_info->comm.connect_datagram()"; }

uint32_t flags_of(const ll::stream_socket& s) { return static_cast<uint32_t>(s.flags()); }
uint32_t flags_of(const ll::datagram_socket& s) { return static_cast<uint32_t>(s.flags()); }

}  // namespace

template <class Traits>
low_latency_callback_socket<Traits>::low_latency_callback_socket(shared_ptr<low_latency::communicator> comm,
                                                                 const socket_options& o, const message::source& source,
                                                                 shared_ptr<message::dispatcher> dispatcher)
    : state_source_(source),
      io_source_(source),
      connect_info_(new connect_info(std::move(comm), o, source)),
      dispatcher_(std::move(dispatcher)) {}

template <class Traits>
low_latency_callback_socket<Traits>::~low_latency_callback_socket() {
    connect_info_.reset();
    pending_read_.reset();
    pending_write_.reset();
    io_source_.cancel_all();
    state_source_.cancel_all();
    template_.reset();
    subscription_ = {};
    socket_ = ll_socket();
}

template <class Traits>
bool low_latency_callback_socket<Traits>::set_state(socket_state next) {
    if (state_ == next) return true;
    if (state_ == socket_state::error) return false;
    state_source_.cancel_all();
    const socket_state old = state_;
    if (old == socket_state::connecting) connect_info_.reset();
    if (old == socket_state::connected) {
        io_source_.cancel_all();
        pending_read_.reset();
        pending_write_.reset();
        subscription_ = {};
        socket_ = ll_socket();
    }
    if (old != socket_state::invalid && next != socket_state::error) {
        state_ = next;
        if (template_) {
            const auto& t = static_cast<const socket::notify_msg&>(*template_);
            state_source_.post(auto_ptr<message>(new socket::notify_msg(socket_callback(t.callback()), t.id())));
        }
    } else {
        state_ = next;
        if (template_) state_source_.post(std::move(template_));
    }
    return state_ == next;
}

template <class Traits>
void low_latency_callback_socket<Traits>::fail(int32_t code, const error_domain& domain, array_const_ref<char> note,
                                               const location& where) {
    if (state_ == socket_state::error) return;
    errors_.push(code, domain, where, note);
    if (!socket_.is_null()) socket_.get_errors(errors_);
    set_state(socket_state::error);
}

template <class Traits>
int32_t low_latency_callback_socket<Traits>::open(socket_callback&& observer, int32_t id) {
    if (state_ != socket_state::invalid || id < 0) {
        fail(generic_error::precondition_violation, generic_error::domain(), {});
        return 2;
    }
    template_.reset(new socket::notify_msg(std::move(observer), id));
    id_ = id;
    state_ = socket_state::not_connected;
    return 0;
}

template <class Traits>
void low_latency_callback_socket<Traits>::bind(const address& local) {
    if (state_ != socket_state::not_connected || !connect_info_) {
        fail(generic_error::precondition_violation, generic_error::domain(), {});
        return;
    }
    connect_info_->local = local;
}

template <class Traits>
void low_latency_callback_socket<Traits>::connect(const address& remote_address) {
    if (state_ != socket_state::not_connected || !connect_info_) {
        fail(generic_error::precondition_violation, generic_error::domain(), {});
        return;
    }
    // The system would take an unspecified remote for this machine itself.
    if (remote_address.ipv4.value == 0 && remote_address.ipv6.is_unspecified()) {
        fail(socket_error::address_not_available, socket_error::domain(), "No remote address.");
        return;
    }
    // Leaving Connecting deletes the record: work on copies.
    const shared_ptr<low_latency::communicator> comm = connect_info_->comm;
    const socket_options options = connect_info_->options;
    const optional<address> remote = remote_address;
    const optional<address> local =
        connect_info_->local == address() ? optional<address>() : optional<address>(connect_info_->local);
    if (!set_state(socket_state::connecting)) return;
    ll_socket s = open_socket(*comm, &local, &remote, options);
    if (!s.is_null() && layer_) s = layer_(std::move(s), remote_address);
    if (s.is_null()) {
        fail(socket_error::general, socket_error::domain(), open_note(options));
        return;
    }
    socket_ = std::move(s);
    subscription_ =
        low_latency::simple_flags_changed::notify_flags_changed(socket_, dispatcher_, [this] { on_flags(); });
    if (state_ != socket_state::connecting || !connect_info_) return;
    connect_info_->source.post_delayed(auto_ptr<message>(new message::from_callback([this] {
                                           fail(socket_error::cannot_connect, socket_error::domain(), "Timed out.");
                                       })),
                                       connect_timeout_ms);
}

template <class Traits>
void low_latency_callback_socket<Traits>::add_layer(const layer& l, const address& remote) {
    if (state_ != socket_state::connected || socket_.is_null()) return;
    subscription_ = {};
    socket_ = l(std::move(socket_), remote);
    if (socket_.is_null()) {
        fail(generic_error::subcomponent_failure, generic_error::domain(), {});
        return;
    }
    subscription_ =
        low_latency::simple_flags_changed::notify_flags_changed(socket_, dispatcher_, [this] { on_flags(); });
}

template <class Traits>
void low_latency_callback_socket<Traits>::on_flags() {
    if (state_ == socket_state::error || socket_.is_null()) return;
    const uint32_t flags = flags_of(socket_);
    constexpr bool stream = std::is_same_v<Traits, stream_traits>;
    if ((flags & 0x40) != 0) {
        if (stream && state_ == socket_state::connecting)
            fail(socket_error::cannot_connect, socket_error::domain(), {});
        else
            fail(generic_error::subcomponent_failure, generic_error::domain(), {});
        return;
    }
    if (state_ == socket_state::connecting) {
        if ((flags & 0x2) == 0) set_state(socket_state::connected);
        return;
    }
    if (state_ == socket_state::connected) post_ready();
}

template <class Traits>
void low_latency_callback_socket<Traits>::post_ready() {
    constexpr bool stream = std::is_same_v<Traits, stream_traits>;
    const uint32_t flags = flags_of(socket_);
    if ((flags & (stream ? not_writable_stream : not_writable_datagram)) == 0 && pending_write_)
        io_source_.post_with_cookie(std::move(pending_write_), &pending_write_);
    if ((flags & (stream ? not_readable_stream : not_readable_datagram)) == 0 && pending_read_)
        io_source_.post_with_cookie(std::move(pending_read_), &pending_read_);
}

template <class Traits>
void low_latency_callback_socket<Traits>::request(auto_ptr<message>& pending, socket_callback&& callback) {
    if (state_ != socket_state::connected || pending) {
        fail(generic_error::precondition_violation, generic_error::domain(), {});
        return;
    }
    pending.reset(new socket::notify_msg(std::move(callback), id_));
    post_ready();
}

template <class Traits>
void low_latency_callback_socket<Traits>::request_write(socket_callback&& callback) {
    request(pending_write_, std::move(callback));
}

template <class Traits>
void low_latency_callback_socket<Traits>::request_read(socket_callback&& callback) {
    request(pending_read_, std::move(callback));
}

template <class Traits>
void low_latency_callback_socket<Traits>::disconnect() {
    if (state_ != socket_state::connected) {
        fail(generic_error::precondition_violation, generic_error::domain(), {});
        return;
    }
    if constexpr (std::is_same_v<Traits, stream_traits>) socket_.finish_write();
    set_state(socket_state::disconnected);
}

template <class Traits>
int32_t low_latency_callback_socket<Traits>::write(array_const_ref<unsigned char> bytes) {
    if (state_ != socket_state::connected) {
        fail(generic_error::precondition_violation, generic_error::domain(), {});
        return 0;
    }
    int32_t size = 0;
    bool failed = false;
    if constexpr (std::is_same_v<Traits, stream_traits>) {
        const auto r = socket_.write(bytes);
        size = r.error == ll::stream_socket::transfer_error::no_error ? r.size : 0;
        failed = r.error != ll::stream_socket::transfer_error::no_error &&
                 r.error != ll::stream_socket::transfer_error::would_block;
    } else {
        const auto r = socket_.write(bytes);
        size = r.error == ll::datagram_socket::write_error::no_error ? r.size : 0;
        failed = r.error != ll::datagram_socket::write_error::no_error &&
                 r.error != ll::datagram_socket::write_error::would_block;
    }
    if (traffic_) traffic_(size, 0);
    if (failed && !socket_.is_null()) socket_.post_flags_changed();
    return size;
}

template <class Traits>
int32_t low_latency_callback_socket<Traits>::read(array_ref<unsigned char> bytes) {
    if (state_ != socket_state::connected) {
        fail(generic_error::precondition_violation, generic_error::domain(), {});
        return 0;
    }
    int32_t size = 0;
    bool failed = false, finished = false;
    if constexpr (std::is_same_v<Traits, stream_traits>) {
        const auto r = socket_.read(bytes);
        size = r.error == ll::stream_socket::transfer_error::no_error ? r.size : 0;
        finished = r.error == ll::stream_socket::transfer_error::finished;
        failed = !finished && r.error != ll::stream_socket::transfer_error::no_error &&
                 r.error != ll::stream_socket::transfer_error::would_block;
    } else {
        const auto r = socket_.read(bytes, nullptr);
        size = r.error == ll::datagram_socket::read_error::no_error ? r.size : 0;
        failed = r.error != ll::datagram_socket::read_error::no_error &&
                 r.error != ll::datagram_socket::read_error::would_block;
    }
    if (traffic_) traffic_(0, size);
    if (finished)
        set_state(socket_state::disconnected);
    else if (failed && !socket_.is_null())
        socket_.post_flags_changed();
    return size;
}

template <class Traits>
bool low_latency_callback_socket<Traits>::local_endpoint(address& out) {
    if (socket_.is_null()) return false;
    const ll::endpoints_result e = socket_.endpoints();
    if (e.error != ll::endpoints_error::no_error || !e.local.has_value()) return false;
    out = *e.local;
    return true;
}

template class low_latency_callback_socket<stream_traits>;
template class low_latency_callback_socket<datagram_traits>;

}  // namespace hidden

namespace {

stream_socket_options plain_tcp(stream_socket_options o) {
    o.protocol = stream_socket_options::protocol_tcp;
    return o;
}

}  // namespace

communicator2::tls_socket2::tls_socket2(communicator2& hub, const stream_socket_options& o,
                                        const message::source& source, shared_ptr<message::dispatcher> dispatcher)
    : low_latency_callback_socket(hub.low_latency(), plain_tcp(o), source, std::move(dispatcher)) {
    layer_ = tls_layer(hub, o);
}

communicator2::tls_socket2::layer communicator2::tls_socket2::tls_layer(communicator2& hub,
                                                                        const stream_socket_options& o) {
    low_latency::tls::client_stream_socket::options tls_socket_options;
    tls_socket_options.certificate_callback = hub.make_certificate_async_callback(o);
    tls_socket_options.callback_dispatcher = hub.message_source().multi_thread_context();
    const protocol::tls::options record = o.tls_options ? *o.tls_options : hub.network_settings().tls_options;
    return [record, tls_socket_options](ll_socket&& s, const address& remote) {
        return low_latency::tls::make_client_stream_socket(std::move(s), record, remote, tls_socket_options);
    };
}

}  // namespace zel::network
