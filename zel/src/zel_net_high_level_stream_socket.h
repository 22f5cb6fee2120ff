#pragma once
// The byte stream that protocol clients open to a server: it resolves a remote host name through the
// socket hub, honours the hub's interface constraint, tries the resulting addresses one after another
// (every IPv4 address first, then the IPv6 ones), optionally goes through the hub's SOCKS4 proxy, and then
// moves bytes between a low-latency stream socket and two buffers its owner reads and fills.
//
// The owner hears of every change of the socket's flags through a message it hands over with
// `set_notify_message`, posted on the hub's loop (one message per hand-over), and of received data through
// the observer's `data_callback`. Everything runs on the thread of the hub's message loop; the low-level
// sockets reach this object only through posted notifications.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_error.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_net_communicator2_options.h"
#include "zel_net_low_latency_socket.h"
#include "zel_optional.h"

namespace zel::network {

class communicator2;

namespace high_level {

namespace hidden {
class stream_socket;
}

class stream_socket {
public:
    enum flag : uint32_t {
        connecting = 0x1,        // set at construction, cleared when connected
        connected = 0x2,         // the established low-level socket is in place
        reading_at_least = 0x4,  // a read of at least the wanted byte count is running
        reading_exact = 0x8,     // a read of exactly the wanted byte count is running
        reading_all = 0x10,      // reading continues until the end of the stream
        read_finished = 0x20,    // the peer ended the stream
        writing = 0x40,          // bytes are waiting to be written
        finishing_write = 0x80,  // the write side is finished after the pending bytes
        write_finished = 0x100,  // the write side has been finished
        error = 0x200,           // the socket failed; last_error tells why
    };

    // Filled by the owner; flushed with `flush`, which the socket binds.
    struct writer {
        array<unsigned char> buffer;  // bytes to send, appended by the owner
        zel::callback<void()> flush;  // call after appending, or after setting `finish`
        bool finish = false;          // finish the write side once everything is written
    };

    // Owned by the owner, who must keep it alive until the socket is destroyed.
    struct observer {
        array<unsigned char> received;            // every byte read is appended; the owner consumes it
        zel::callback<void()> data_callback;      // a requested read is satisfied or the stream ended
        bool end_of_stream = false;               // the peer finished the stream
        stream_socket::writer* writer = nullptr;  // filled in by set_observer
    };

    stream_socket() noexcept;
    stream_socket(stream_socket&& other) noexcept;
    stream_socket& operator=(stream_socket&& other) noexcept;
    stream_socket(const stream_socket&) = delete;
    stream_socket& operator=(const stream_socket&) = delete;
    ~stream_socket();

    // Starts connecting from `local` (when given) to `remote`, which must hold an address or a host name.
    // Problems do not throw: they leave the socket with the error flag set. `log_prefix` starts the name
    // the socket's log entries carry.
    static stream_socket create(communicator2& hub, const optional<address>& local, const optional<address>& remote,
                                const stream_socket_options& options, string&& group, array_const_ref<char> log_prefix);

    bool is_null() const noexcept { return !impl_; }
    // Deletes the implementation; the handle is null afterwards.
    void destroy();
    void reset() { destroy(); }

    // Stores the owner's observer and gives it the socket's writer; nothing on a null handle.
    void set_observer(observer& o);
    // Holds the message posted at the next flag change (the one held before is deleted).
    void set_notify_message(auto_ptr<message> m);
    // Posts the held message now, when one is held.
    void notify();
    // Drops a queued notification and deletes the held message.
    void cancel_pending();

    // 0x200 (error) for a null handle.
    uint32_t flags() const noexcept;
    // "0x%{08X}" followed by ":" and the names of the set flags, separated by ",".
    static string flags_to_string(uint32_t flags);
    // Appends this socket's errors, then those of the established socket or of the current attempt.
    void last_error(error_stack& out) const;
    // The established socket's endpoints; none and `general` before the connection.
    low_latency::endpoints_result endpoints() const;

    // Reads until at least n more bytes arrived; nothing for n <= 0, without an observer, or after the end.
    void read_at_least(int32_t n);
    // Reads until the end of the stream, calling the data callback after every pass that read something.
    void read_all();
    // Milliseconds spent in the read loop so far.
    int64_t read_time() const noexcept;
    void reset_read_time() noexcept;

private:
    explicit stream_socket(auto_ptr<hidden::stream_socket> impl) noexcept;
    auto_ptr<hidden::stream_socket> impl_;
};

}  // namespace high_level
}  // namespace zel::network
