#pragma once
// Test support: a plain UDP socket that reports how the datagrams it receives were marked by their sender:
// the type-of-service byte or traffic class, or the TTL or hop limit. Waits at most 5 s per datagram.

#include <cstdint>

namespace zel::test {

class datagram_receiver {
public:
    enum class report { marking, hops };

    // Bound to the loopback address of the family, or, with a group, to the any address and joined to the
    // group on the named interface.
    datagram_receiver(int family, report what, const char* group = nullptr, const char* interface_name = nullptr);
    datagram_receiver(const datagram_receiver&) = delete;
    datagram_receiver& operator=(const datagram_receiver&) = delete;
    ~datagram_receiver();

    // False when the socket could not be bound (or the group not joined).
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }

    // The reported value of the next datagram, or -1 when none came or it carried none.
    int receive();
    int receive_marking() { return receive(); }

private:
    int family_;
    int fd_;
    report what_;
    bool bound_ = false;
    uint16_t port_ = 0;
};

}  // namespace zel::test
