// Interoperation with coturn: the tests start turnserver and turnutils_peer on 127.0.0.1 with free ports and
// stop them when they end; they are skipped when coturn is not installed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zel_net_stun.h"
#include "zel_random_fortuna.h"

namespace stun = zel::network::stun;
namespace type = zel::network::stun::attribute_type;
using zel::byte_array;

namespace {

const char* const turnserver = "/usr/bin/turnserver";
const char* const turnutils_peer = "/usr/bin/turnutils_peer";
const char* const realm = "test.local";
const char* const username = "alice";
const char* const password = "alicepw";
constexpr uint32_t loopback = 0x7F000001;

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

int udp_socket_on_loopback() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(loopback);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
}

uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// A UDP port that was free a moment ago.
uint16_t free_port() {
    const int fd = udp_socket_on_loopback();
    const uint16_t port = port_of(fd);
    close(fd);
    return port;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

zel::network::address loopback_endpoint(uint16_t port) {
    zel::network::address a;
    a.ipv4.value = loopback;
    a.port = port;
    return a;
}

void set_text(byte_array& area, uint16_t t, zel::array_const_ref<char> text) {
    stun::set_attribute(area, t, [&](stun::attribute_slot s) { stun::write_bytes(area, s, text); });
}

void set_xor_address(stun::message& m, uint16_t t, zel::network::address endpoint) {
    stun::xor_address(endpoint, m.cookie_and_id());
    stun::set_attribute(m.attributes, t,
                        [&](stun::attribute_slot s) { stun::write_address_attribute(m.attributes, s, endpoint); });
}

std::optional<zel::network::address> xor_address_of(const stun::message& m, uint16_t t) {
    const stun::attribute_slot slot = stun::find_attribute(m.attributes, t);
    zel::network::address a;
    if (!stun::parse_address_attribute(a, m.attributes, slot.value_offset(), slot.length)) return std::nullopt;
    stun::xor_address(a, m.cookie_and_id());
    return a;
}

std::string text_of(const stun::message& m, uint16_t t) {
    zel::string s;
    stun::read_bytes(m.attributes, stun::find_attribute(m.attributes, t), s);
    return str(s);
}

struct answer {
    stun::message message;
    byte_array integrity_input;
    std::string log_text;
};

class Coturn : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(turnserver, X_OK) != 0 || access(turnutils_peer, X_OK) != 0) GTEST_SKIP() << "coturn missing";
        server_port_ = free_port();
        peer_port_ = free_port();
        const uint16_t relay_low = static_cast<uint16_t>(50000 + (getpid() % 300) * 40);
        server_ = spawn({turnserver,
                         "-n",
                         "--listening-ip=127.0.0.1",
                         "--relay-ip=127.0.0.1",
                         "--listening-port=" + std::to_string(server_port_),
                         "--min-port=" + std::to_string(relay_low),
                         "--max-port=" + std::to_string(relay_low + 39),
                         "--no-tls",
                         "--no-dtls",
                         "--no-tcp",
                         "--no-cli",
                         "--lt-cred-mech",
                         "--fingerprint",
                         std::string("--realm=") + realm,
                         std::string("--user=") + username + ":" + password,
                         "--allow-loopback-peers",
                         "--db=" + dir_ / "turndb",
                         "--pidfile=" + dir_ / "turn.pid",
                         "--log-file=stdout",
                         "--simple-log"},
                        dir_ / "turnserver.log");
        peer_ = spawn({turnutils_peer, "-L", "127.0.0.1", "-p", std::to_string(peer_port_)}, dir_ / "peer.log");
        fd_ = udp_socket_on_loopback();
        ASSERT_GE(fd_, 0);
    }

    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        stop(peer_);
        stop(server_);
    }

    void send(const byte_array& datagram) {
        const sockaddr_in to = [&] {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(loopback);
            a.sin_port = htons(server_port_);
            return a;
        }();
        sendto(fd_, datagram.data(), static_cast<size_t>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }

    // The next STUN datagram from the server, parsed; nothing after the time-out.
    std::optional<answer> receive(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
        unsigned char buffer[2048];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        answer a;
        if (n <= 0 || !stun::looks_like_message(buffer, static_cast<int32_t>(n))) return std::nullopt;
        // Every answer passes parse, which verifies coturn's FINGERPRINT.
        EXPECT_TRUE(stun::message::parse(a.message, a.integrity_input, buffer, static_cast<int32_t>(n)));
        EXPECT_LT(stun::find_attribute(a.message.attributes, type::fingerprint).offset, a.message.attributes.size());
        a.log_text = str(a.message.to_string());
        return a;
    }

    // Sends the request (signed long-term when a nonce is given) until its answer comes; the server may still
    // be starting at first.
    answer exchange(stun::message& request, const std::string& nonce = {}, const char* key_password = password) {
        zel::random::fill_secure(zel::array_ref<unsigned char>(request.transaction_id.data(), 12));
        byte_array datagram;
        if (nonce.empty()) {
            stun::message::serialize_plain(request, datagram, true);
        } else {
            set_text(request.attributes, type::username, username);
            set_text(request.attributes, type::realm, realm);
            set_text(request.attributes, type::nonce, std::string_view(nonce));
            stun::message::serialize_long_term(request, datagram, realm, username, key_password, true);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            send(datagram);
            while (std::optional<answer> a = receive(200)) {
                if (a->message.transaction_id == request.transaction_id) return *a;
            }
        }
        ADD_FAILURE() << "no answer from turnserver:\n" << zel::test::read_file(dir_ / "turnserver.log");
        return {};
    }

    static stun::integrity_check long_term(const answer& a) {
        return stun::message::check_integrity_long_term(a.message, a.integrity_input, realm, username, password);
    }

    static stun::message request(stun::method m) {
        stun::message r;
        r.method = m;
        return r;
    }

    zel::test::temp_folder dir_;
    uint16_t server_port_ = 0;
    uint16_t peer_port_ = 0;
    pid_t server_ = -1;
    pid_t peer_ = -1;
    int fd_ = -1;
};

TEST_F(Coturn, BindingAndATurnAllocationThroughToItsRelease) {
    // Binding: our own address comes back.
    stun::message binding = request(stun::method::binding);
    const answer mapped = exchange(binding);
    EXPECT_EQ(mapped.message.message_class, stun::message_class::success);
    const auto reflexive = xor_address_of(mapped.message, type::xor_mapped_address);
    ASSERT_TRUE(reflexive.has_value());
    EXPECT_EQ(reflexive->to_string(), loopback_endpoint(port_of(fd_)).to_string());
    EXPECT_EQ(long_term(mapped), stun::integrity_check::absent);

    // Allocate without credentials: 401 with REALM and NONCE.
    stun::message allocate = request(stun::method::allocate);
    stun::set_attribute(allocate.attributes, type::requested_transport,
                        [&](stun::attribute_slot s) { stun::write_protocol(allocate.attributes, s, 17); });
    const byte_array unsigned_area = allocate.attributes;
    const answer challenge = exchange(allocate);
    EXPECT_EQ(challenge.message.message_class, stun::message_class::error);
    EXPECT_NE(challenge.log_text.find("error_info: 401:Unauthorized"), std::string::npos) << challenge.log_text;
    EXPECT_EQ(text_of(challenge.message, type::realm), realm);
    const std::string nonce = text_of(challenge.message, type::nonce);
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(long_term(challenge), stun::integrity_check::absent);

    // A wrong password is refused again: coturn checks our MESSAGE-INTEGRITY.
    allocate.attributes = unsigned_area;
    const answer refused = exchange(allocate, nonce, "wrong");
    EXPECT_EQ(refused.message.message_class, stun::message_class::error);
    EXPECT_NE(refused.log_text.find("error_info: 401:Unauthorized"), std::string::npos) << refused.log_text;

    allocate.attributes = unsigned_area;
    const answer allocated = exchange(allocate, nonce);
    ASSERT_EQ(allocated.message.message_class, stun::message_class::success) << allocated.log_text;
    EXPECT_EQ(long_term(allocated), stun::integrity_check::matches_long_term);
    const auto relayed = xor_address_of(allocated.message, type::xor_relayed_address);
    ASSERT_TRUE(relayed.has_value());
    EXPECT_EQ(relayed->ipv4.value, loopback);
    uint32_t lifetime = 0;
    EXPECT_TRUE(stun::read_uint32(allocated.message.attributes,
                                  stun::find_attribute(allocated.message.attributes, type::lifetime), lifetime));
    EXPECT_GT(lifetime, 0u);

    // CreatePermission for the peer.
    const zel::network::address peer = loopback_endpoint(peer_port_);
    stun::message permission = request(stun::method::create_permission);
    set_xor_address(permission, type::xor_peer_address, peer);
    const answer permitted = exchange(permission, nonce);
    EXPECT_EQ(permitted.message.message_class, stun::message_class::success) << permitted.log_text;
    EXPECT_EQ(long_term(permitted), stun::integrity_check::matches_long_term);

    // A Send indication reaches the peer, which echoes it; it returns as a Data indication.
    stun::message indication = request(stun::method::send);
    indication.message_class = stun::message_class::indication;
    zel::random::fill_secure(zel::array_ref<unsigned char>(indication.transaction_id.data(), 12));
    set_xor_address(indication, type::xor_peer_address, peer);
    set_text(indication.attributes, type::data, "relayed through coturn");
    byte_array datagram;
    stun::message::serialize_plain(indication, datagram, true);
    send(datagram);
    std::optional<answer> data;
    for (int i = 0; i < 10 && !(data && data->message.method == stun::method::data); ++i) data = receive(500);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->message.message_class, stun::message_class::indication);
    EXPECT_EQ(data->message.method, stun::method::data);
    EXPECT_EQ(text_of(data->message, type::data), "relayed through coturn");
    const auto from = xor_address_of(data->message, type::xor_peer_address);
    ASSERT_TRUE(from.has_value());
    EXPECT_EQ(from->to_string(), peer.to_string());
    EXPECT_EQ(long_term(*data), stun::integrity_check::absent);

    // ChannelBind.
    stun::message channel = request(stun::method::channel_bind);
    stun::set_attribute(channel.attributes, type::channel_number,
                        [&](stun::attribute_slot s) { stun::write_uint16_word(channel.attributes, s, 0x4000); });
    set_xor_address(channel, type::xor_peer_address, peer);
    const answer bound = exchange(channel, nonce);
    EXPECT_EQ(bound.message.message_class, stun::message_class::success) << bound.log_text;
    EXPECT_EQ(long_term(bound), stun::integrity_check::matches_long_term);

    // Refresh with LIFETIME 0 releases the allocation.
    stun::message refresh = request(stun::method::refresh);
    stun::set_attribute(refresh.attributes, type::lifetime,
                        [&](stun::attribute_slot s) { stun::write_uint32(refresh.attributes, s, 0); });
    const answer released = exchange(refresh, nonce);
    EXPECT_EQ(released.message.message_class, stun::message_class::success) << released.log_text;
    EXPECT_EQ(long_term(released), stun::integrity_check::matches_long_term);
    lifetime = 1;
    EXPECT_TRUE(stun::read_uint32(released.message.attributes,
                                  stun::find_attribute(released.message.attributes, type::lifetime), lifetime));
    EXPECT_EQ(lifetime, 0u);
}

}  // namespace
