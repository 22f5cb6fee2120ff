#pragma once
// A callback socket that gives another one a send buffer: while connected a write takes every byte (up to
// a bound on what is waiting), and the buffer drains into the wrapped socket whenever that socket can be
// written, in order. Reading is not buffered; everything else goes to the wrapped socket.
//
// A peer that stops reading cannot make the buffer grow without end: a write that would hold more than
// `buffer_limit` bytes takes nothing and fails the buffered socket (Error, its observer notified).
// `disconnect` with bytes waiting reports Disconnecting until they left, then ends the wrapped socket.

#include <cstdint>

#include "zel_auto_ptr.h"
#include "zel_net_socket.h"

namespace zel::network {

class buffered_socket final : public socket {
public:
    static constexpr int32_t buffer_limit = 16 * 1024 * 1024;
    // A drained buffer keeps up to this much storage for the next writes.
    static constexpr int32_t kept_capacity = 2048;

    explicit buffered_socket(auto_ptr<socket> inner);
    ~buffered_socket() override;

    int32_t open(socket_callback&& observer, int32_t id) override;
    void bind(const address& local) override;
    void connect(const address& remote) override;
    void disconnect() override;
    void request_write(socket_callback&& callback) override;
    int32_t write(array_const_ref<unsigned char> bytes) override;
    void request_read(socket_callback&& callback) override;
    int32_t read(array_ref<unsigned char> bytes) override;
    message::source& message_source() override;
    socket_state state() override;
    void error(error_stack& out) override;
    int32_t id() override;
    bool local_endpoint(address& out) override;
    void set_traffic_observer(traffic_callback&& observer) override;

    // For tests: the bytes waiting and the storage held for them.
    int32_t buffered_size() const noexcept { return buffer_.size(); }
    int32_t buffer_capacity() const noexcept { return buffer_.capacity(); }

private:
    void flush();
    void flush_and_arm(int32_t);
    void fail(array_const_ref<char> note, const location& where = location::current());

    auto_ptr<socket> inner_;
    array<unsigned char> buffer_;
    message::holder holder_;
    bool waiting_ = false;
    bool disconnecting_ = false;
    bool failed_ = false;
    error_stack errors_;
    socket_callback observer_;
    int32_t id_ = 0;
    message::source failure_source_;
};

}  // namespace zel::network
