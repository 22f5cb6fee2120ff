#pragma once
// What the socket, interface-detection and resolver code share of the operating system's network
// interface: the fixed-size socket address buffer and its filling from the library's endpoint values,
// the reader of the interface address list, and the mapping of socket error numbers onto the socket
// error codes of the library. All functions are reentrant; buffers and lists belong to their callers.

#include <sys/socket.h>

#include <cstdint>

struct ifaddrs;

namespace zel::network {

// The numeric part of an endpoint, in host byte order: the IPv4 address (0 = none; the first
// dotted component is the most significant byte), the eight IPv6 words (all zero = none; word 0 is
// the first group of the text form) and the port.
struct endpoint {
    uint32_t ipv4 = 0;
    uint16_t ipv6[8] = {};
    uint16_t port = 0;
};

// A socket address in a zero-filled 128-byte buffer (sockaddr_storage) holding a sockaddr_in or a
// sockaddr_in6 in network byte order. Every fill starts by zero-filling the whole buffer.
class socket_address {
public:
    static constexpr int32_t buffer_size = 128;

    socket_address() noexcept;

    // AF_INET with the 4 address bytes (network order) and port 0.
    void from_ipv4(const uint8_t* address_bytes) noexcept;
    // AF_INET6 with the 16 address bytes (network order), port, flow information and scope 0.
    void from_ipv6(const uint8_t* address_bytes) noexcept;
    // A copy of a system socket address: the whole sockaddr_in6 for AF_INET6, the whole sockaddr_in
    // for AF_INET; any other family leaves the buffer zero.
    void copy_from(const sockaddr* address) noexcept;
    // AF_INET with the endpoint's IPv4 address and port.
    void from_endpoint_v4(const endpoint& e) noexcept;
    // AF_INET6 with the endpoint's port and IPv6 address or, when that is all zero and the IPv4
    // address is not 0, the IPv4-mapped form ::ffff:a.b.c.d of the IPv4 address.
    void from_endpoint_v6(const endpoint& e) noexcept;

    const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&storage_); }
    sockaddr* get() noexcept { return reinterpret_cast<sockaddr*>(&storage_); }
    // AF_INET, AF_INET6, or 0 for an empty buffer.
    int family() const noexcept { return storage_.ss_family; }
    // The size of the held address: that of sockaddr_in or sockaddr_in6, else the buffer's.
    socklen_t length() const noexcept;

private:
    sockaddr_storage storage_;
};

}  // namespace zel::network

namespace zel::win::network {

// The interface address list of the system (getifaddrs), one entry per address of an interface
// (link-layer entries included), kept by the caller between reads. Iteration yields the entries of the
// family asked for at the last read.
class interface_list {
public:
    class iterator {
    public:
        iterator(const ifaddrs* at, int family) noexcept;
        const ifaddrs& operator*() const noexcept { return *at_; }
        const ifaddrs* operator->() const noexcept { return at_; }
        iterator& operator++() noexcept;
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }

    private:
        void skip() noexcept;
        const ifaddrs* at_;
        int family_;
    };

    interface_list() noexcept = default;
    interface_list(const interface_list&) = delete;
    interface_list& operator=(const interface_list&) = delete;
    ~interface_list();

    iterator begin() const noexcept { return iterator(head_, family_); }
    iterator end() const noexcept { return iterator(nullptr, family_); }

private:
    friend int32_t get_interface_addresses(int family, interface_list& list);

    ifaddrs* head_ = nullptr;
    int family_ = AF_UNSPEC;
};

// Reads the system's interface addresses into `list`, replacing what it held. `family` AF_INET or
// AF_INET6 keeps the entries whose address has that family; AF_UNSPEC keeps every entry. Returns 0,
// or the error number of the failed read (the list is then empty).
int32_t get_interface_addresses(int family, interface_list& list);

// Maps a socket error number onto the library's socket error code: EADDRINUSE 1 "Address In Use",
// EADDRNOTAVAIL 2 "Address Not Available", ECONNREFUSED 4 "Cannot Connect", ECONNRESET 5
// "Connection Reset", EHOSTUNREACH 7 "Host Unreachable", ENETUNREACH 8 "Network Unreachable".
// False, with `kind` unchanged, for any other number.
bool socket_error_kind(int32_t error_number, int32_t& kind) noexcept;

}  // namespace zel::win::network
