#include "Posix/zel_net_platform.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace zel::network {

static_assert(sizeof(sockaddr_storage) == socket_address::buffer_size);

socket_address::socket_address() noexcept { std::memset(&storage_, 0, sizeof storage_); }

void socket_address::from_ipv4(const uint8_t* address_bytes) noexcept {
    std::memset(&storage_, 0, sizeof storage_);
    auto* a = reinterpret_cast<sockaddr_in*>(&storage_);
    a->sin_family = AF_INET;
    std::memcpy(&a->sin_addr, address_bytes, 4);
}

void socket_address::from_ipv6(const uint8_t* address_bytes) noexcept {
    std::memset(&storage_, 0, sizeof storage_);
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage_);
    a->sin6_family = AF_INET6;
    std::memcpy(&a->sin6_addr, address_bytes, 16);
}

void socket_address::copy_from(const sockaddr* address) noexcept {
    std::memset(&storage_, 0, sizeof storage_);
    if (address->sa_family == AF_INET6) {
        std::memcpy(&storage_, address, sizeof(sockaddr_in6));
    } else if (address->sa_family == AF_INET) {
        std::memcpy(&storage_, address, sizeof(sockaddr_in));
    }
}

void socket_address::from_endpoint_v4(const endpoint& e) noexcept {
    std::memset(&storage_, 0, sizeof storage_);
    auto* a = reinterpret_cast<sockaddr_in*>(&storage_);
    a->sin_family = AF_INET;
    a->sin_port = htons(e.port);
    a->sin_addr.s_addr = htonl(e.ipv4);
}

void socket_address::from_endpoint_v6(const endpoint& e) noexcept {
    std::memset(&storage_, 0, sizeof storage_);
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage_);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(e.port);
    uint16_t words[8];
    std::memcpy(words, e.ipv6, sizeof words);
    bool unspecified = true;
    for (uint16_t w : words) unspecified = unspecified && w == 0;
    if (unspecified && e.ipv4 != 0) {
        words[5] = 0xFFFF;
        words[6] = static_cast<uint16_t>(e.ipv4 >> 16);
        words[7] = static_cast<uint16_t>(e.ipv4 & 0xFFFF);
    }
    for (int i = 0; i < 8; ++i) {
        const uint16_t n = htons(words[i]);
        std::memcpy(a->sin6_addr.s6_addr + 2 * i, &n, 2);
    }
}

socklen_t socket_address::length() const noexcept {
    switch (storage_.ss_family) {
        case AF_INET:
            return sizeof(sockaddr_in);
        case AF_INET6:
            return sizeof(sockaddr_in6);
        default:
            return sizeof storage_;
    }
}

}  // namespace zel::network

namespace zel::win::network {

interface_list::iterator::iterator(const ifaddrs* at, int family) noexcept : at_(at), family_(family) { skip(); }

interface_list::iterator& interface_list::iterator::operator++() noexcept {
    at_ = at_->ifa_next;
    skip();
    return *this;
}

void interface_list::iterator::skip() noexcept {
    if (family_ == AF_UNSPEC) return;
    while (at_ != nullptr && (at_->ifa_addr == nullptr || at_->ifa_addr->sa_family != family_)) at_ = at_->ifa_next;
}

interface_list::~interface_list() {
    if (head_ != nullptr) freeifaddrs(head_);
}

int32_t get_interface_addresses(int family, interface_list& list) {
    if (list.head_ != nullptr) {
        freeifaddrs(list.head_);
        list.head_ = nullptr;
    }
    list.family_ = family;
    if (getifaddrs(&list.head_) != 0) {
        const int32_t error = errno;
        list.head_ = nullptr;
        return error;
    }
    return 0;
}

bool socket_error_kind(int32_t error_number, int32_t& kind) noexcept {
    switch (error_number) {
        case EADDRINUSE:
            kind = 1;
            return true;
        case EADDRNOTAVAIL:
            kind = 2;
            return true;
        case ENETUNREACH:
            kind = 8;
            return true;
        case ECONNRESET:
            kind = 5;
            return true;
        case ECONNREFUSED:
            kind = 4;
            return true;
        case EHOSTUNREACH:
            kind = 7;
            return true;
        default:
            return false;
    }
}

}  // namespace zel::win::network
