// Creation of platform sockets: options, type-of-service marking, bind, connect or multicast join, listen and
// accept. All sockets are SOCK_NONBLOCK | SOCK_CLOEXEC.

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Posix/zel_net_address_platform.h"
#include "Posix/zel_net_low_latency_socket_platform_entry.h"
#include "Posix/zel_net_low_latency_socket_platform_group.h"
#include "Posix/zel_net_low_latency_socket_platform_objects.h"
#include "Posix/zel_net_platform.h"
#include "zel_incident.h"
#include "zel_net_low_latency_communicator.h"
#include "zel_net_socket_error.h"
#include "zel_platform_error.h"

namespace zel::network::low_latency::platform {

namespace {

using entry_t = socket_group_manager::socket_entry;

constexpr int32_t default_retransmission_timeout_ms = 30000;
std::atomic<int32_t> retransmission_timeout_ms{default_retransmission_timeout_ms};

constexpr char prefix[] = "zel::network::low_latency::platform::socket_group_manager::";

// A Debug statement whose message is the method's full name and the sentence.
incident::custom statement(const char* method, array_const_ref<char> sentence,
                           const location& where = location::current()) {
    auto s = incident::debug_general(where);
    if (s) {
        s.append_message(prefix);
        s.append_message(method);
        s.append_message("\n");
        s.append_message(sentence);
    }
    return s;
}

enum class family_kind { ipv4, ipv6, unspecified };

family_kind kind_of(const optional<address>* endpoint) {
    if (endpoint == nullptr || !*endpoint) return family_kind::unspecified;
    const address& a = **endpoint;
    if (a.ipv4.value != 0) return family_kind::ipv4;
    if (!a.ipv6.is_unspecified()) return family_kind::ipv6;
    return family_kind::unspecified;
}

struct socket_family {
    int family = AF_INET6;
    bool dual_stack = true;
};

// The local endpoint decides, else the remote one; with neither, a dual-stack IPv6 socket.
socket_family choose_family(const optional<address>* local, const optional<address>* remote) {
    for (const optional<address>* e : {local, remote}) {
        switch (kind_of(e)) {
            case family_kind::ipv4:
                return {AF_INET, false};
            case family_kind::ipv6:
                return {AF_INET6, false};
            case family_kind::unspecified:
                break;
        }
    }
    return {AF_INET6, true};
}

int set_int(int fd, int level, int name, int value) noexcept {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

// A failed creation step: the factory's statement gets the reason and the error.
void note_step_failure(incident::custom& log, array_const_ref<char> step, int32_t error_number) {
    if (!log) return;
    log.set_detail_formatted("Reason", "%{} failed", step);
    log.set_detail_error_code("Error Code", error_number, win::error::domain());
}

void mark_type_of_service(int fd, const socket_family& f, int32_t type_of_service, const char* sentence) {
    if (type_of_service == 0) return;
    auto fail = [&](const char* reason, int32_t error_number) {
        if (auto s = statement("create_socket", sentence)) {
            s.set_detail_int("Type of Service", "%{}", type_of_service);
            s.set_detail("Reason", reason);
            s.set_detail_error_code("Error Code", error_number, win::error::domain());
        }
    };
    if (f.family == AF_INET || f.dual_stack)
        if (const int e = set_int(fd, IPPROTO_IP, IP_TOS, type_of_service))
            fail("setsockopt(IPPROTO_IP, IP_TOS) failed", e);
    if (f.family == AF_INET6)
        if (const int e = set_int(fd, IPPROTO_IPV6, IPV6_TCLASS, type_of_service))
            fail("setsockopt(IPPROTO_IPV6, IPV6_TCLASS) failed", e);
}

auto_ptr<entry_t> make_entry(posix::unique_fd fd, const socket_family& f, int32_t type_of_service) {
    auto_ptr<entry_t> e(new entry_t);
    e->socket = std::move(fd);
    e->make_sockaddr = f.family == AF_INET ? &win::make_sockaddr_in : &win::make_sockaddr_in6;
    if (type_of_service != 0) e->qos.reset(new socket_group_manager::qos_holder(type_of_service));
    return e;
}

// Creates the socket with its family and options; false with the reason in the log statement.
bool create_socket(auto_ptr<entry_t>& out, const optional<address>* local, const optional<address>* remote, int type,
                   int protocol, const char* create_step, int32_t type_of_service, incident::custom& log) {
    const socket_family f = choose_family(local, remote);
    posix::unique_fd fd(::socket(f.family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
    if (fd.get() < 0) {
        note_step_failure(log, create_step, errno);
        return false;
    }
    if (f.family == AF_INET6) {
        if (const int e = set_int(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, f.dual_stack ? 0 : 1)) {
            note_step_failure(log, f.dual_stack ? "enable_ipv6_dual_stack()" : "disable_ipv6_dual_stack()", e);
            return false;
        }
    }
    if (type == SOCK_STREAM) {
        if (const int e = set_int(fd.get(), SOL_SOCKET, SO_KEEPALIVE, 1)) {
            note_step_failure(log, "setsockopt(SOL_SOCKET, SO_KEEPALIVE = 1)", e);
            return false;
        }
        const linger off{0, 0};
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) {
            note_step_failure(log, "setsockopt(SOL_SOCKET, SO_LINGER = {false, 0})", errno);
            return false;
        }
        // Bounds the retransmission of data and of the connection request alike.
        if (const int e = set_int(fd.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, retransmission_timeout_ms.load())) {
            note_step_failure(log, "setsockopt(IPPROTO_TCP, TCP_USER_TIMEOUT = 30000)", e);
            return false;
        }
        mark_type_of_service(fd.get(), f, type_of_service, "Failed to set TOS byte for stream socket.");
    } else {
        mark_type_of_service(fd.get(), f, type_of_service, "Failed to set TOS byte for datagram socket.");
    }
    out = make_entry(std::move(fd), f, type_of_service);
    return true;
}

void record(entry_t& e, int32_t error_number, array_const_ref<char> note) {
    std::lock_guard<std::mutex> g(e.lock);
    e.flags |= entry_t::error;
    int32_t kind = 0;
    if (win::network::socket_error_kind(error_number, kind))
        e.errors.push(kind, socket_error::domain(), location::current(), note);
    e.errors.push(error_number, win::error::domain(), location::current(), note);
}

bool has_errors(entry_t& e) {
    std::lock_guard<std::mutex> g(e.lock);
    return !e.errors.empty();
}

void bind_local(entry_t& e, const optional<address>* local, incident::custom& log) {
    if (local == nullptr || !*local || has_errors(e)) return;
    const address& a = **local;
    if (a.host.empty() && a.ipv4.value == 0 && a.ipv6.is_unspecified() && a.port == 0) return;
    socket_address sa;
    e.make_sockaddr(a, sa);
    if (::bind(e.socket.get(), sa.get(), sa.length()) == 0) return;
    const int error_number = errno;
    if (log) {
        log.set_detail_address("Local Address", a);
        log.set_detail("Reason", "bind() failed");
        log.set_detail_error_code("Error Code", error_number, win::error::domain());
    }
    record(e, error_number, "bind()");
}

// The interface of the socket's local address, for multicast joins.
bool local_interface_index(uint32_t& index, entry_t& e) {
    socket_address sa;
    socklen_t length = socket_address::buffer_size;
    if (::getsockname(e.socket.get(), sa.get(), &length) != 0) return false;
    const address local = address::from_sockaddr(sa.get());
    win::network::interface_list list;
    if (win::network::get_interface_addresses(AF_UNSPEC, list) != 0) return false;
    for (const ifaddrs& i : list) {
        if (i.ifa_addr == nullptr) continue;
        const int family = i.ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        const address candidate = address::from_sockaddr(i.ifa_addr);
        const bool match = (local.ipv4.value != 0 && local.ipv4 == candidate.ipv4) ||
                           (!local.ipv6.is_unspecified() && local.ipv6 == candidate.ipv6);
        if (!match) continue;
        const unsigned k = ::if_nametoindex(i.ifa_name);
        if (k == 0) continue;
        index = k;
        return true;
    }
    return false;
}

// 0, or the error number with the failing step.
int join_or_connect(entry_t& e, const address& remote, const char*& step) {
    const int fd = e.socket.get();
    const bool v4_group = (remote.ipv4.value >> 28) == 0xE;
    const bool v6_group = remote.ipv4.value == 0 && (remote.ipv6.words[0] >> 8) == 0xFF;
    if (v4_group || v6_group) {
        group_req request{};
        uint32_t index = 0;
        if (local_interface_index(index, e)) request.gr_interface = index;
        socket_address group;
        if (v4_group)
            win::make_sockaddr_in(remote, group);
        else
            win::make_sockaddr_in6(remote, group);
        std::memcpy(&request.gr_group, group.get(), sizeof request.gr_group);
        const int level = v4_group ? IPPROTO_IP : IPPROTO_IPV6;
        step = v4_group ? "setsockopt(IPPROTO_IP, MCAST_JOIN_GROUP)" : "setsockopt(IPPROTO_IPV6, MCAST_JOIN_GROUP)";
        if (::setsockopt(fd, level, MCAST_JOIN_GROUP, &request, sizeof request) != 0) return errno;
        step = v4_group ? "setsockopt(IPPROTO_IP, IP_MULTICAST_TTL = 3)"
                        : "setsockopt(IPPROTO_IPV6, IPV6_MULTICAST_HOPS = 3)";
        return v4_group ? set_int(fd, IPPROTO_IP, IP_MULTICAST_TTL, 3)
                        : set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 3);
    }
    step = "connect()";
    // A remote without an address would reach this host itself; it is not available, as elsewhere.
    if (remote.ipv4.value == 0 && remote.ipv6.is_unspecified()) return EADDRNOTAVAIL;
    socket_address sa;
    e.make_sockaddr(remote, sa);
    return ::connect(fd, sa.get(), sa.length()) == 0 ? 0 : errno;
}

void connect_remote(entry_t& e, const optional<address>* remote, incident::custom& log) {
    if (remote != nullptr) e.remote = *remote;
    if (has_errors(e)) return;
    const char* step = "connect()";
    int error_number;
    if (remote == nullptr || !*remote) {
        error_number = EAFNOSUPPORT;
    } else {
        if (e.qos) {
            std::lock_guard<std::mutex> g(e.qos->lock);
            e.qos->manager.handle_remote_address(e, **remote);
        }
        error_number = join_or_connect(e, **remote, step);
        if (error_number == 0) return;
        if (error_number == EINPROGRESS) {
            std::lock_guard<std::mutex> g(e.lock);
            e.flags |= entry_t::write_would_block | entry_t::write_interest | entry_t::connect_pending;
            return;
        }
    }
    if (log) {
        log.set_detail_host_port("Remote Address", "%{}", remote != nullptr ? *remote : optional<address>());
        log.set_detail_formatted("Reason", "%{} failed", array_const_ref<char>(step));
        log.set_detail_error_code("Error Code", error_number, win::error::domain());
    }
    record(e, error_number, step);
}

void listen_on(entry_t& e, incident::custom& log) {
    if (has_errors(e)) return;
    if (::listen(e.socket.get(), 0x7FFFFFFF) == 0) return;
    const int error_number = errno;
    record(e, error_number, "listen()");
    if (log) {
        log.set_detail("Reason", "listen() failed");
        log.set_detail_error_code("Error Code", error_number, win::error::domain());
    }
}

// The byte of the traffic class; a marked socket is announced under the factory's name.
int32_t look_up_type_of_service(const char* method, socket_group_manager::settings& settings, int32_t traffic_class) {
    const int32_t tos = type_of_service_in(settings.lock()->type_of_service_map, traffic_class);
    if (tos != 0)
        if (auto s = statement(method, "Creating socket with non-zero TOS byte."))
            s.set_detail_int("Type of Service", "%{}", tos);
    return tos;
}

bool create_datagram(auto_ptr<entry_t>& out, const optional<address>* local, const optional<address>* remote,
                     const datagram_socket_options& options, int32_t tos, incident::custom& log) {
    bool ok;
    if (options.protocol == datagram_socket_options::protocol_udp) {
        ok = create_socket(out, local, remote, SOCK_DGRAM, IPPROTO_UDP,
                           "try_create_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP)", tos, log);
    } else if (options.protocol == datagram_socket_options::protocol_icmp) {
        ok = create_socket(out, local, remote, SOCK_RAW, IPPROTO_ICMP,
                           "try_create_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMP)", tos, log);
    } else {
        if (log) {
            log.set_detail("Reason", "The desired socket protocol is not supported.");
            log.set_detail_formatted("Desired Socket Protocol", "%{}", datagram_protocol_name(options.protocol));
        }
        return false;
    }
    if (ok) out->fail_on_io_error = options.fail_on_io_error;
    return ok;
}

bool create_stream(auto_ptr<entry_t>& out, const optional<address>* local, const optional<address>* remote,
                   const stream_socket_options& options, int32_t tos, incident::custom& log) {
    if (options.buffered) {
        if (log) log.set_detail("Reason", "Buffered mode of operation is not supported.");
        return false;
    }
    if (options.protocol != stream_socket_options::protocol_tcp) {
        if (log) {
            log.set_detail("Reason", "The desired socket protocol is not supported.");
            log.set_detail_formatted("Desired Socket Protocol", "%{}", stream_protocol_name(options.protocol));
        }
        return false;
    }
    if (!create_socket(out, local, remote, SOCK_STREAM, IPPROTO_TCP,
                       "try_create_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP)", tos, log))
        return false;
    out->max_write_size = options.max_write_size < 1 ? 1 : options.max_write_size;
    return true;
}

// Every step succeeded: the statement is written only when the socket comes out in the error state.
void settle(incident::custom& log, entry_t& e) {
    if (!has_errors(e)) log.discard();
}

}  // namespace

// ---- the group manager value -------------------------------------------------------------------------------

socket_group_manager::socket_group_manager() : shared_(zel::make_shared<shared>()) {}
socket_group_manager::~socket_group_manager() = default;

void socket_group_manager::construct_object(background_object::holder& holder) const {
    shared::construct_object(shared_, holder);
}

void socket_group_manager::set_retransmission_timeout_for_testing(int32_t ms) noexcept {
    retransmission_timeout_ms.store(ms > 0 ? ms : default_retransmission_timeout_ms);
}

namespace {

// A datagram socket bound to `local` and, for a connecting factory, connected to `remote`.
low_latency::datagram_socket open_datagram(const char* method, const shared_ptr<socket_group_manager::shared>& group,
                                           const optional<address>* local, const optional<address>* remote,
                                           bool connect, const datagram_socket_options& options,
                                           socket_group_manager::settings& settings) {
    const int32_t tos = look_up_type_of_service(method, settings, options.traffic_class);
    auto log = statement(method, "Cannot create datagram socket.");
    auto_ptr<entry_t> e;
    if (!create_datagram(e, local, remote, options, tos, log)) return low_latency::datagram_socket();
    bind_local(*e, local, log);
    if (connect) connect_remote(*e, remote, log);
    settle(log, *e);
    return low_latency::datagram_socket::make<platform::datagram_socket>(group, group->add_new_entry(std::move(e)));
}

}  // namespace

low_latency::datagram_socket socket_group_manager::connect_datagram(const shared_ptr<shared>& group,
                                                                    const optional<address>* local,
                                                                    const optional<address>* remote,
                                                                    const datagram_socket_options& options,
                                                                    settings& settings) {
    return open_datagram("connect_datagram", group, local, remote, true, options, settings);
}

low_latency::datagram_socket socket_group_manager::listen_datagram(const shared_ptr<shared>& group,
                                                                   const optional<address>* local,
                                                                   const datagram_socket_options& options,
                                                                   settings& settings) {
    return open_datagram("listen_datagram", group, local, nullptr, false, options, settings);
}

low_latency::stream_socket socket_group_manager::connect_stream(const shared_ptr<shared>& group,
                                                                const optional<address>* local,
                                                                const optional<address>* remote,
                                                                const stream_socket_options& options,
                                                                settings& settings) {
    const int32_t tos = look_up_type_of_service("connect_stream", settings, options.traffic_class);
    auto log = statement("connect_stream", "Cannot create stream socket.");
    auto_ptr<entry_t> e;
    if (!create_stream(e, local, remote, options, tos, log)) return low_latency::stream_socket();
    bind_local(*e, local, log);
    connect_remote(*e, remote, log);
    settle(log, *e);
    return low_latency::stream_socket::make<platform::stream_socket>(group, group->add_new_entry(std::move(e)));
}

low_latency::stream_socket::listener socket_group_manager::listen_stream(const shared_ptr<shared>& group,
                                                                         const optional<address>* local,
                                                                         const stream_socket_options& options,
                                                                         settings& settings,
                                                                         const shared_ptr<shared>& accepted_group) {
    const int32_t tos = look_up_type_of_service("listen_stream", settings, options.traffic_class);
    auto log = statement("listen_stream", "Cannot create listening stream socket.");
    auto_ptr<entry_t> e;
    if (!create_stream(e, local, nullptr, options, tos, log)) return low_latency::stream_socket::listener();
    bind_local(*e, local, log);
    listen_on(*e, log);
    settle(log, *e);
    entry_t* raw = group->add_new_entry(std::move(e));
    return low_latency::stream_socket::listener::make<platform::stream_socket::listener>(raw, group, accepted_group,
                                                                                         tos);
}

// ---- accept ---------------------------------------------------------------------------------------------

namespace {

// Errors accept reports for a connection that died before it was taken; the listener itself is fine.
bool transient_accept_error(int error_number) {
    switch (error_number) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace

low_latency::stream_socket::listener::accept_result stream_socket::listener::accept() {
    using result = low_latency::stream_socket::listener::accept_result;
    using code = low_latency::stream_socket::listener::accept_error;
    entry_t& listening = object_.entry();
    int fd;
    int error_number = 0;
    do {
        fd = ::accept4(listening.socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        error_number = fd < 0 ? errno : 0;
    } while (fd < 0 && transient_accept_error(error_number));
    if (fd < 0) {
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
            object_.mark_would_block(entry_t::read_would_block | entry_t::read_interest);
            return result{low_latency::stream_socket(), code::would_block};
        }
        if (auto s = statement("stream_socket::listener::accept", "accept() failed.")) {
            s.set_detail_formatted("Socket", "%{}", static_cast<uint32_t>(listening.socket.get()));
            s.set_detail_error_code("Error Code", error_number, win::error::domain());
        }
        object_.record_failure(error_number, "accept()");
        return result{low_latency::stream_socket(), code::general};
    }
    posix::unique_fd accepted(fd);
    const char* step = nullptr;
    int e = set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    if (e != 0) {
        step = "setsockopt(SOL_SOCKET, SO_KEEPALIVE = 1)";
    } else {
        const linger off{0, 0};
        if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) {
            e = errno;
            step = "setsockopt(SOL_SOCKET, SO_LINGER = {false, 0})";
        }
    }
    if (step != nullptr) {
        if (auto s = statement("stream_socket::listener::accept", "Failed to setup accepted socket.")) {
            s.set_detail_formatted("Listening Socket", "%{}", static_cast<uint32_t>(listening.socket.get()));
            s.set_detail_formatted("Accepted Socket", "%{}", static_cast<uint32_t>(fd));
            s.set_detail_formatted("Reason", "%{} failed", array_const_ref<char>(step));
            s.set_detail_error_code("Error Code", e, win::error::domain());
        }
        return result{low_latency::stream_socket(), code::general};
    }
    if (type_of_service_ != 0) {
        auto fail = [&](const char* reason, int32_t error_number) {
            if (auto s = statement("stream_socket::listener::accept", "Failed to set TOS byte for stream socket.")) {
                s.set_detail_int("Type of Service", "%{}", type_of_service_);
                s.set_detail("Reason", reason);
                s.set_detail_error_code("Error Code", error_number, win::error::domain());
            }
        };
        if (const int x = set_int(fd, IPPROTO_IP, IP_TOS, type_of_service_))
            fail("setsockopt(IPPROTO_IP, IP_TOS) failed", x);
        if (const int x = set_int(fd, IPPROTO_IPV6, IPV6_TCLASS, type_of_service_))
            fail("setsockopt(IPPROTO_IPV6, IPV6_TCLASS) failed", x);
    }
    auto_ptr<entry_t> entry(new entry_t);
    entry->socket = std::move(accepted);
    entry->make_sockaddr = listening.make_sockaddr;
    entry->max_write_size = listening.max_write_size;
    entry_t* raw = accepted_group_->add_new_entry(std::move(entry));
    return result{low_latency::stream_socket::make<platform::stream_socket>(accepted_group_, raw), code::no_error};
}

}  // namespace zel::network::low_latency::platform
