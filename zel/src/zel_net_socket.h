#pragma once
// The callback socket interface through which older protocol code reaches the network: a socket reports
// every change of its state, and each moment it can be read or written, as a one-shot message posted to
// its owner's loop that carries only the id the owner gave it. The socket hub keeps one behind each socket
// id; TCP, UDP and buffered sockets implement it and may wrap one another. Everything runs on the thread of
// the loop that owns the hub.

#include <cstdint>

#include "zel_array.h"
#include "zel_callback.h"
#include "zel_error.h"
#include "zel_message.h"
#include "zel_net_address.h"

namespace zel::network {

// Texts: socket_state_name (zel_net_socket_error.h).
enum class socket_state : int32_t {
    invalid = 0,        // constructed, not yet opened
    not_connected = 1,  // opened; may be bound and connected
    looking_up = 2,     // reported by the hub only, while it resolves a name
    connecting = 3,
    connected = 4,  // reads, writes and notifications are allowed
    disconnecting = 5,
    disconnected = 6,  // ended by disconnect or by the peer
    error = 7,         // failed; final
};

using socket_callback = zel::callback<void(int32_t)>;
// Told the byte count of every write and read: (bytes written, bytes read).
using traffic_callback = zel::callback<void(int32_t, int32_t)>;

class socket {
public:
    // Calls the callback with the id when handled.
    class notify_msg : public message {
    public:
        notify_msg(socket_callback&& callback, int32_t id) : callback_(std::move(callback)), id_(id) {}
        void handle() override {
            if (callback_) callback_(id_);
        }
        const socket_callback& callback() const noexcept { return callback_; }
        int32_t id() const noexcept { return id_; }

    private:
        socket_callback callback_;
        int32_t id_;
    };

    socket() = default;
    socket(const socket&) = delete;
    socket& operator=(const socket&) = delete;
    virtual ~socket();

    // Arms the socket with the observer of its state changes and its id: 0, or 2 when refused.
    virtual int32_t open(socket_callback&& observer, int32_t id) = 0;
    // The local address to bind to before connecting.
    virtual void bind(const address& local) = 0;
    // Starts connecting to a resolved address.
    virtual void connect(const address& remote) = 0;
    // Ends a connected socket gracefully.
    virtual void disconnect() = 0;
    // One notification when the socket can be written.
    virtual void request_write(socket_callback&& callback) = 0;
    // The number of bytes taken.
    virtual int32_t write(array_const_ref<unsigned char> bytes) = 0;
    // One notification when the socket can be read.
    virtual void request_read(socket_callback&& callback) = 0;
    // The number of bytes read.
    virtual int32_t read(array_ref<unsigned char> bytes) = 0;
    // The source through which state notifications are posted.
    virtual message::source& message_source() = 0;
    virtual socket_state state() = 0;
    // Appends copies of the socket's error entries.
    virtual void error(error_stack& out) = 0;
    // The id given to open.
    virtual int32_t id() = 0;
    // The local address of the connection, when known.
    virtual bool local_endpoint(address& out) = 0;
    virtual void set_traffic_observer(traffic_callback&& observer) = 0;
};

}  // namespace zel::network
