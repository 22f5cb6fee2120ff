#pragma once
// The socket hub: the object through which protocol code opens and drives callback sockets by a 32-bit
// socket id. A client creates a socket record from options and gets an id, connects it, asks once at a
// time to be told when it can be read or written, reads and writes by id and closes it by id. Every
// notification reaches the client later, as a message posted through the hub's message source, never from
// inside a hub call. The hub owns the networking services its sockets depend on (low-latency
// communicator, interface detector, hosts file) and the network and certificate settings.
//
// Every operation runs on the thread of the hub's message source; the hub has no lock of its own.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_error.h"
#include "zel_handle2.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_net_communicator2_options.h"
#include "zel_net_dns_records.h"
#include "zel_net_hosts_file_reader.h"
#include "zel_net_interface.h"
#include "zel_net_socket.h"
#include "zel_shared_ptr.h"
#include "zel_thread.h"
#include "zel_thread_server.h"

namespace zel::public_key_cryptography {
class certificate_store;
}

namespace zel::network {

namespace low_latency {
class communicator;
}
namespace dns {
class client;
}
namespace system::dns {
struct request;
struct response;
}  // namespace system::dns

class comm_observer;
class certificate_async_operation;
class nat64_detector;

class communicator2 {
public:
    using notify_message = socket::notify_msg;
    class tcp_socket;
    class tls_socket2;
    class udp_socket;

    struct options {
        shared_ptr<low_latency::communicator> low_latency;       // created when null
        shared_ptr<interface_detector_base> interface_detector;  // created when null
        // The hosts file consulted before every A and AAAA query (the system's when empty); read again
        // only when its last-modified time changed.
        string hosts_file;
        // The resolver configuration whose nameservers serve SRV and NAPTR queries while the hub has no
        // DNS servers of its own (the system's when empty).
        string resolver_configuration;
    };

    // The answer to a name query: the request passed in, and the records (null when the name was not
    // resolved, also when the own DNS client had no answer within 20 s).
    template <class Record>
    using dns_callback = zel::callback<void(auto_ptr<dns::request>, auto_ptr<array<Record>>)>;

    using certificate_verifier =
        zel::callback<bool(const address& server, const array<array_const_ref<unsigned char>>& chain)>;
    using client_certificate_provider =
        zel::callback<shared_ptr<const public_key_cryptography::pem::binary_data>(const address& server)>;
    using async_verifier = zel::callback<void(certificate_async_operation&&)>;
    using certificate_store_ref = shared_ptr<thread::guarded<public_key_cryptography::certificate_store>>;

    communicator2();
    explicit communicator2(options o, shared_ptr<message::dispatcher> dispatcher = {});
    communicator2(const communicator2&) = delete;
    communicator2& operator=(const communicator2&) = delete;
    ~communicator2();

    const shared_ptr<low_latency::communicator>& low_latency() const noexcept { return low_latency_; }
    const shared_ptr<interface_detector_base>& interface_detector() const noexcept { return detector_; }
    // The own DNS client, asking the active DNS servers (the root servers while there are none).
    dns::client& dns_client() noexcept { return *dns_client_; }
    // The operating system's resolver, run on a worker thread of its own.
    thread::server<system::dns::request, system::dns::response>& system_resolver() noexcept {
        return *system_resolver_;
    }
    // Finds the network's NAT64 prefix through this hub's AAAA queries.
    nat64_detector& nat64() noexcept { return *nat64_; }
    message::source& message_source() noexcept { return source_; }
    const shared_ptr<message::dispatcher>& dispatcher() const noexcept { return dispatcher_; }

    // ---- settings (mirrored into the low-latency communicator)
    void set_dns_servers(const array<address>& servers);
    void set_type_of_service_map(array_const_ref<low_latency::communicator_options::type_of_service_entry> map);
    void set_tls_options(const protocol::tls::options& tls);
    // Routes stream sockets created from now on through a SOCKS4 proxy (unless their options say
    // `no_proxy`), sending `user_id` in the request; off at construction.
    void set_socks4_proxy(bool on, const address& proxy, array_const_ref<char> user_id);
    bool socks4_enabled() const noexcept { return socks4_on_; }
    const address& socks4_proxy() const noexcept { return socks4_proxy_; }
    array_const_ref<char> socks4_user_id() const noexcept { return socks4_user_id_.view(); }
    const low_latency::communicator_options& network_settings() const noexcept { return settings_; }
    const array<address>& active_dns_servers() const noexcept { return active_dns_servers_; }

    // ---- certificate settings (empty at construction; a TLS socket without them must refuse the server)
    void set_certificate_store(const certificate_store_ref& store) { certificate_store_ = store; }
    void set_certificate_verifier(certificate_verifier&& verifier) { verifier_ = std::move(verifier); }
    void set_client_certificate_provider(client_certificate_provider&& provider) {
        client_certificate_provider_ = std::move(provider);
    }
    const certificate_store_ref& certificate_store() const noexcept { return certificate_store_; }
    const certificate_verifier& verifier() const noexcept { return verifier_; }
    const client_certificate_provider& client_certificate() const noexcept { return client_certificate_provider_; }
    void set_asynchronous_verifier(async_verifier&& verifier) { async_verifier_ = std::move(verifier); }
    const async_verifier& asynchronous_verifier() const noexcept { return async_verifier_; }
    // The verification callback of a TLS socket opened with these options, run on the hub's thread: a chain
    // the certificate store trusts is accepted; otherwise the asynchronous verifier decides when there is
    // one, else the synchronous verifier. With neither a store nor a verifier the chain is checked against
    // the system's trusted certificates (SSL_CERT_FILE, else the platform bundle); with nothing to check
    // against it is rejected. A client certificate goes back only when the server asked for one: the
    // options' own, else the provider's.
    async_verifier make_certificate_async_callback(const stream_socket_options& options);

    // ---- sockets by id
    // A new id, or -1 when the protocol is not supported or the socket refused to open.
    int32_t create_socket(const stream_socket_options& o);
    int32_t create_socket(const datagram_socket_options& o);
    // Connects a stream socket. A remote known by name only is resolved first: its IPv4 addresses, then,
    // when none answers or none works, its IPv6 addresses. An attempt that fails with "Bad Server
    // Certificate", "Cannot Connect", "Host Unreachable" or "Network Unreachable" moves on to the next
    // feasible local address under the interface constraint, then to the next address of the remote; any
    // other failure ends the connect. The completion hears the id once, when the socket is connected or
    // the connect failed; the socket then reports the first failed attempt. False, with the completion
    // dropped uncalled, for a missing id, a socket that is not Not Connected, or a connect under way.
    bool connect(int32_t id, const address& remote, socket_callback&& completion);
    bool close_socket(int32_t id);
    network::socket_state socket_state(int32_t id);
    error_stack& socket_error(int32_t id, error_stack& out);
    bool local_endpoint(int32_t id, address& out);
    void set_local_address(int32_t id, const address& local);
    bool notify_can_read(int32_t id, socket_callback&& callback);
    bool notify_can_write(int32_t id, socket_callback&& callback);
    int32_t read(int32_t id, array_ref<unsigned char> bytes);
    int32_t write(int32_t id, array_const_ref<unsigned char> bytes);
    bool set_traffic_observer(int32_t id, traffic_callback&& observer);
    bool start_sasl_handshake(int32_t id, socket_callback&& callback);

    // ---- name queries
    // Each callback runs at most once, later, from the hub's loop (never inside the call); releasing the
    // last copy of the returned handle cancels the query and its callback. A and AAAA names are looked up
    // in the hosts file first, then by the operating system while the hub has no DNS servers, else by the
    // own DNS client. SRV and NAPTR queries always go to the own DNS client (to the system's nameservers
    // while the hub has none); SRV answers arrive in their order of use.
    handle2 dns_query_a(auto_ptr<dns::request> request, dns_callback<dns::a::record> done);
    handle2 dns_query_aaaa(auto_ptr<dns::request> request, dns_callback<dns::aaaa::record> done);
    handle2 dns_query_srv(auto_ptr<dns::request> request, dns_callback<dns::srv::record> done);
    handle2 dns_query_naptr(auto_ptr<dns::request> request, dns_callback<dns::naptr::record> done);
    // The operating system's resolver alone, on the hub's resolver thread; the answer arrives on the hub's
    // thread, never once the handle is released.
    shared_ptr<thread::server<system::dns::request, system::dns::response>::implementation::request_handle>
    system_dns_query_a(auto_ptr<dns::request> request, dns_callback<dns::a::record> done);
    shared_ptr<thread::server<system::dns::request, system::dns::response>::implementation::request_handle>
    system_dns_query_aaaa(auto_ptr<dns::request> request, dns_callback<dns::aaaa::record> done);

    // ---- network change and interface constraint
    const interface_constraint& get_interface_constraint() const noexcept { return constraint_; }
    // Replaces the allowed interface kinds, tells the observers and disconnects the connected sockets whose
    // local address the new constraint excludes (an empty list disconnects nothing).
    void set_interface_constraint(const array<interface_kind>& kinds);
    // Handler of the interface detector's change message: re-arms it and tells the observers.
    void network_parameters_changed();
    const array<comm_observer*>& observers() const noexcept { return observers_; }
    bool network_change_watching() const noexcept { return watching_; }
    void set_network_change_watching(bool on);

    // For tests: the entropy pool the next activity event goes to.
    int32_t entropy_pool_index() const noexcept { return entropy_pool_; }
    const array<address>& hosts_table() const noexcept { return hosts_table_; }

private:
    friend class comm_observer;
    struct common_socket_info;
    struct stream_socket_info;
    struct datagram_socket_info;

    int32_t find_free_slot();
    common_socket_info* find(int32_t id);
    int32_t slot_of(const common_socket_info* record) const;
    int32_t store(auto_ptr<common_socket_info> record, int32_t slot);
    void create_socket_object(common_socket_info& record, int32_t slot);
    void record_activity(common_socket_info& record);
    void socket_state_changed(int32_t slot);
    void socket_can_read(int32_t slot);
    void socket_can_write(int32_t slot);
    void mirror();
    void arm_network_change();
    using socks4_socket_name_answer = callback<void(const array<ipv4_address>* addresses)>;
    handle2 query_proxy_name(array_const_ref<char> name, socks4_socket_name_answer&& done);

    template <class Record>
    handle2 query_address(auto_ptr<dns::request> request, dns_callback<Record> done);
    template <class Record>
    handle2 dns_response_from_hosts_file(auto_ptr<dns::request>& request, dns_callback<Record>& done);
    template <class Record>
    handle2 query_dns_client(auto_ptr<dns::request> request, dns_callback<Record> done);
    void refresh_effective_dns_servers();
    bool trusted_by(const certificate_store_ref& store, certificate_async_operation& operation);
    const certificate_store_ref& system_trust();

    void start_aaaa_query(common_socket_info& record, const char* method);
    void dns_a_complete(auto_ptr<dns::request> request, auto_ptr<array<dns::a::record>> answer);
    void dns_aaaa_complete(auto_ptr<dns::request> request, auto_ptr<array<dns::aaaa::record>> answer);
    bool connect_socket(int32_t slot);
    void connect_socket_without_constraint_check(common_socket_info& record);
    bool make_fresh_socket_object(common_socket_info& record, int32_t slot);
    void run_connect_attempt(int32_t slot);
    void enforce_interface_constaint_core(common_socket_info& record, const interface_list& interfaces);

    // Destroyed last: the system resolver's thread server (its worker stops and is joined).
    auto_ptr<thread::server<system::dns::request, system::dns::response>> system_resolver_;
    shared_ptr<message::dispatcher> dispatcher_;
    message::source source_;
    shared_ptr<low_latency::communicator> low_latency_;
    array<comm_observer*> observers_;
    low_latency::communicator_options settings_;
    interface_constraint constraint_;
    certificate_verifier verifier_;
    client_certificate_provider client_certificate_provider_;
    async_verifier async_verifier_;
    certificate_store_ref certificate_store_;
    certificate_store_ref system_trust_;  // loaded at its first use
    array<auto_ptr<common_socket_info>> sockets_;
    int32_t next_id_ = 0;
    address socks4_proxy_;
    array<char> socks4_user_id_;
    bool socks4_on_ = false;
    int32_t entropy_pool_ = 0;
    shared_ptr<interface_detector_base> detector_;
    hosts_file_reader hosts_reader_;
    string hosts_path_;
    string resolver_configuration_;
    array<address> hosts_table_;
    array<address> active_dns_servers_;
    auto_ptr<dns::client> dns_client_;
    auto_ptr<nat64_detector> nat64_;
    bool watching_ = false;
};

}  // namespace zel::network
