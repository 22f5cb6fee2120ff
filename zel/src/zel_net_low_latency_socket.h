#pragma once
// The low-latency socket model: the interface through which protocols use a non-blocking socket without
// knowing its implementation (platform sockets on a socket group thread, a TLS stream over another stream,
// a sniffing wrapper).
//
// A socket never calls its owner back with data. It keeps a flag word; whenever the word changes, the
// implementation calls the owner's one flags-changed callback from its own thread, and the owner then
// reads, writes or accepts until an operation reports `would_block`. `notify_flags_changed` turns these
// calls into messages on the owner's loop. `background_object` builds and destroys an object on a
// socket's own thread while the owner waits.
//
// The value types own their implementation and are used by one owner thread at a time; a null value
// answers every operation with a neutral result and reports the misuse through `get_errors`.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "zel_array.h"
#include "zel_auto_generic_handle.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_error.h"
#include "zel_in_place_buffer.h"
#include "zel_location.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_optional.h"
#include "zel_shared_ptr.h"
#include "zel_thread.h"
#include "zel_uuid.h"

namespace zel::network {
// Appends one flag's name to a flags text: ":" before the first name (then `first` turns false), ","
// before every later one.
void append_flag_name(string& out, bool& first, array_const_ref<char> name);
}  // namespace zel::network

namespace zel::network::low_latency {

// ---- flag words ------------------------------------------------------------------------------------------

// The 32-bit flag word of a stream socket (and of a listener). Bits 0-6 are public; bits 7-31 belong to
// the implementation and are reported as they are.
enum class stream_socket_flags : uint32_t {
    none = 0,
    read_would_block = 0x00000001,      // the last read or accept found nothing; wait for a notification
    write_would_block = 0x00000002,     // the last write (or the connection attempt) cannot proceed yet
    read_finished = 0x00000004,         // the peer has finished sending
    write_finished = 0x00000008,        // the outgoing direction has been finished
    finishing_write = 0x00000010,       // finish_write was asked for and is not complete yet
    posted_flags_changed = 0x00000020,  // a notification asked for with post_flags_changed is pending
    error = 0x00000040,                 // the socket has failed; get_errors tells why
    public_flags = 0x0000007F,
    custom_flags = 0xFFFFFF80,
};

// The flag word of a datagram socket: the same bits without the stream-only ones.
enum class datagram_socket_flags : uint32_t {
    none = 0,
    read_would_block = 0x00000001,
    write_would_block = 0x00000002,
    posted_flags_changed = 0x00000020,
    error = 0x00000040,
    public_flags = 0x0000007F,
    custom_flags = 0xFFFFFF80,
};

template <typename F>
concept socket_flags = std::same_as<F, stream_socket_flags> || std::same_as<F, datagram_socket_flags>;

template <socket_flags F>
constexpr F operator|(F a, F b) noexcept {
    return static_cast<F>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
template <socket_flags F>
constexpr F operator&(F a, F b) noexcept {
    return static_cast<F>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
template <socket_flags F>
constexpr F operator~(F a) noexcept {
    return static_cast<F>(~static_cast<uint32_t>(a));
}
template <socket_flags F>
constexpr F& operator|=(F& a, F b) noexcept {
    return a = a | b;
}
template <socket_flags F>
constexpr F& operator&=(F& a, F b) noexcept {
    return a = a & b;
}
// True when the word has any bit of the mask.
template <socket_flags F>
constexpr bool any(F word, F mask) noexcept {
    return (static_cast<uint32_t>(word) & static_cast<uint32_t>(mask)) != 0;
}
// The word masked with the public bits.
template <socket_flags F>
constexpr F public_part(F word) noexcept {
    return word & F::public_flags;
}

// Appends "0x%{08X}" of the word, then ":" and the names of the flags it has, separated by ",":
// 0x00000043:read_would_block,write_would_block,error. Bits 7-31 name "custom_flags".
void append_flags_text(string& out, stream_socket_flags word);
void append_flags_text(string& out, datagram_socket_flags word);
string& append_formatted(string& out, stream_socket_flags word, array_const_ref<char> spec);
string& append_formatted(string& out, datagram_socket_flags word, array_const_ref<char> spec);

// ---- result codes and records ----------------------------------------------------------------------------

enum class endpoints_error : int32_t { no_error = 0, general = 1 };

// Given to the flags-changed callback; carries nothing.
struct flags_changed_parameters {};
using flags_changed_callback = zel::callback<void(const flags_changed_parameters&)>;

struct endpoints_result {
    optional<address> local;
    optional<address> remote;
    endpoints_error error = endpoints_error::no_error;
};

struct endpoint_result {
    optional<address> local;
    endpoints_error error = endpoints_error::no_error;
};

// Traffic counters shared between whoever reads them and every socket they were added to; the sockets
// raise them under `lock`.
struct traffic_meter {
    std::mutex lock;
    uint64_t stream_bytes_received = 0;
    uint64_t stream_bytes_sent = 0;
    uint64_t datagram_bytes_received = 0;
    uint64_t datagram_bytes_sent = 0;
    uint64_t datagrams_received = 0;
    uint64_t datagrams_sent = 0;
};

class stream_socket;

// ---- background objects ----------------------------------------------------------------------------------

// Builds and destroys an object on a socket's own thread on behalf of an owner on another thread. The owner
// blocks while the socket's thread constructs (and later destroys) the object; code running in the
// construction or destruction must not wait for the owner's thread. When the owner runs on the socket's
// thread itself, both run inline and the owner does not block.
class background_object {
public:
    // The record a socket's thread receives. The thread installs `destroy_request` when it takes the holder
    // over; invoking it asks that thread to run `destroy`.
    class holder {
    public:
        holder() = default;
        holder(const holder&) = delete;
        holder& operator=(const holder&) = delete;
        virtual ~holder();

        // On the socket's thread, with that thread's dispatcher.
        virtual void construct(const shared_ptr<message::dispatcher>& dispatcher) = 0;
        // On the socket's thread.
        virtual void destroy() = 0;
        // For a socket whose thread can no longer run the hand-over: completes it at once on the calling
        // thread; a construction not yet run leaves no object, an existing object is destroyed here.
        virtual void abandon() = 0;

        zel::callback<void(holder&)> destroy_request;
    };

    template <typename T>
    class owner;

    // Logs one Debug statement "zel::network::low_latency::background_object\n<sentence>" with the detail
    // "Thread Id".
    static void log(array_const_ref<char> sentence, const location& where);
};

// ---- stream sockets --------------------------------------------------------------------------------------

class stream_socket {
public:
    enum class transfer_error : int32_t { no_error = 0, general = 1, would_block = 2, finished = 3 };
    struct transfer_result {
        int32_t size = 0;  // bytes moved; meaningful with no_error
        transfer_error error = transfer_error::no_error;
    };

    class listener;

    class abstract_concept {
    public:
        virtual ~abstract_concept();
        // The implementation object when `id` names its type, else null (a wrapper asks what it wraps).
        virtual void* query_interface(const uuid& id) = 0;
        virtual stream_socket_flags flags() = 0;
        virtual transfer_result read(array_ref<unsigned char> buffer) = 0;
        virtual transfer_result write(array_const_ref<unsigned char> data) = 0;
        // Starts the end of the outgoing direction; the flags after the request.
        virtual stream_socket_flags finish_write() = 0;
        // Takes the owner's callback over; the flags at the moment it took effect.
        virtual stream_socket_flags set_flags_changed_callback(flags_changed_callback&& callback) = 0;
        // Sets read_would_block and/or write_would_block as far as present in the mask.
        virtual void set_would_block(stream_socket_flags mask) = 0;
        virtual endpoints_result endpoints() = 0;
        // Appends copies of the socket's error entries.
        virtual void get_errors(error_stack& out) = 0;
        // Enters the error state with these entries; a socket in the error state keeps its first entries.
        virtual void fail(error_stack&& errors) = 0;
        // Asks for one flags-changed notification.
        virtual void post_flags_changed() = 0;
        // Runs the holder's construction on the socket's thread.
        virtual void construct_object(background_object::holder& holder) = 0;
        virtual void add_traffic_meter(const shared_ptr<traffic_meter>& meter) = 0;
        virtual void remove_traffic_meter(const shared_ptr<traffic_meter>& meter) = 0;
    };

    // Forwards every operation to the T it holds.
    template <typename T>
    class model final : public abstract_concept {
    public:
        template <typename... Args>
        explicit model(Args&&... args) : object(std::forward<Args>(args)...) {}

        void* query_interface(const uuid& id) override { return object.query_interface(id); }
        stream_socket_flags flags() override { return object.flags(); }
        transfer_result read(array_ref<unsigned char> buffer) override { return object.read(buffer); }
        transfer_result write(array_const_ref<unsigned char> data) override { return object.write(data); }
        stream_socket_flags finish_write() override { return object.finish_write(); }
        stream_socket_flags set_flags_changed_callback(flags_changed_callback&& callback) override {
            return object.set_flags_changed_callback(std::move(callback));
        }
        void set_would_block(stream_socket_flags mask) override { object.set_would_block(mask); }
        endpoints_result endpoints() override { return object.endpoints(); }
        void get_errors(error_stack& out) override { object.get_errors(out); }
        void fail(error_stack&& errors) override { object.fail(std::move(errors)); }
        void post_flags_changed() override { object.post_flags_changed(); }
        void construct_object(background_object::holder& holder) override { object.construct_object(holder); }
        void add_traffic_meter(const shared_ptr<traffic_meter>& meter) override { object.add_traffic_meter(meter); }
        void remove_traffic_meter(const shared_ptr<traffic_meter>& meter) override {
            object.remove_traffic_meter(meter);
        }

        T object;
    };

    stream_socket() noexcept = default;
    explicit stream_socket(auto_ptr<abstract_concept> implementation) noexcept : impl_(std::move(implementation)) {}
    stream_socket(stream_socket&&) noexcept = default;
    stream_socket& operator=(stream_socket&&) noexcept = default;
    stream_socket(const stream_socket&) = delete;
    stream_socket& operator=(const stream_socket&) = delete;
    ~stream_socket();

    // A socket holding a new model<T> built from the arguments.
    template <typename T, typename... Args>
    static stream_socket make(Args&&... args) {
        return stream_socket(auto_ptr<abstract_concept>(new model<T>(std::forward<Args>(args)...)));
    }

    bool is_null() const noexcept { return !impl_; }
    explicit operator bool() const noexcept { return static_cast<bool>(impl_); }

    // On a null socket: null; flags, finish_write and set_flags_changed_callback give only `error` (the
    // callback is dropped); read and write give {0, general}; endpoints gives none and general; get_errors
    // appends "Precondition Violation" with "Usage of null stream socket object."; the rest does nothing.
    void* query_interface(const uuid& id) const;
    stream_socket_flags flags() const;
    transfer_result read(array_ref<unsigned char> buffer) const;
    transfer_result write(array_const_ref<unsigned char> data) const;
    stream_socket_flags finish_write() const;
    stream_socket_flags set_flags_changed_callback(flags_changed_callback&& callback) const;
    void set_would_block(stream_socket_flags mask) const;
    endpoints_result endpoints() const;
    void get_errors(error_stack& out) const;
    void fail(error_stack&& errors) const;
    void post_flags_changed() const;
    void construct_object(background_object::holder& holder) const;
    void add_traffic_meter(const shared_ptr<traffic_meter>& meter) const;
    void remove_traffic_meter(const shared_ptr<traffic_meter>& meter) const;

private:
    auto_ptr<abstract_concept> impl_;
};

// A listening stream socket: its flag word has only read_would_block, posted_flags_changed and error.
class stream_socket::listener {
public:
    enum class accept_error : int32_t { no_error = 0, general = 1, would_block = 2 };
    struct accept_result {
        stream_socket socket;  // null unless error is no_error
        accept_error error = accept_error::no_error;
    };

    class abstract_concept {
    public:
        virtual ~abstract_concept();
        virtual stream_socket_flags flags() = 0;
        virtual accept_result accept() = 0;
        virtual stream_socket_flags set_flags_changed_callback(flags_changed_callback&& callback) = 0;
        // Sets read_would_block.
        virtual void set_would_block() = 0;
        virtual endpoint_result endpoint() = 0;
        virtual void get_errors(error_stack& out) = 0;
        virtual void fail(error_stack&& errors) = 0;
        virtual void post_flags_changed() = 0;
        virtual void construct_object(background_object::holder& holder) = 0;
    };

    template <typename T>
    class model final : public abstract_concept {
    public:
        template <typename... Args>
        explicit model(Args&&... args) : object(std::forward<Args>(args)...) {}

        stream_socket_flags flags() override { return object.flags(); }
        accept_result accept() override { return object.accept(); }
        stream_socket_flags set_flags_changed_callback(flags_changed_callback&& callback) override {
            return object.set_flags_changed_callback(std::move(callback));
        }
        void set_would_block() override { object.set_would_block(); }
        endpoint_result endpoint() override { return object.endpoint(); }
        void get_errors(error_stack& out) override { object.get_errors(out); }
        void fail(error_stack&& errors) override { object.fail(std::move(errors)); }
        void post_flags_changed() override { object.post_flags_changed(); }
        void construct_object(background_object::holder& holder) override { object.construct_object(holder); }

        T object;
    };

    listener() noexcept = default;
    explicit listener(auto_ptr<abstract_concept> implementation) noexcept : impl_(std::move(implementation)) {}
    listener(listener&&) noexcept = default;
    listener& operator=(listener&&) noexcept = default;
    listener(const listener&) = delete;
    listener& operator=(const listener&) = delete;
    ~listener();

    template <typename T, typename... Args>
    static listener make(Args&&... args) {
        return listener(auto_ptr<abstract_concept>(new model<T>(std::forward<Args>(args)...)));
    }

    bool is_null() const noexcept { return !impl_; }
    explicit operator bool() const noexcept { return static_cast<bool>(impl_); }

    // A null listener answers as a null stream socket does; accept gives {null, general}.
    stream_socket_flags flags() const;
    accept_result accept() const;
    stream_socket_flags set_flags_changed_callback(flags_changed_callback&& callback) const;
    void set_would_block() const;
    endpoint_result endpoint() const;
    void get_errors(error_stack& out) const;
    void fail(error_stack&& errors) const;
    void post_flags_changed() const;
    void construct_object(background_object::holder& holder) const;

private:
    auto_ptr<abstract_concept> impl_;
};

// ---- datagram sockets ------------------------------------------------------------------------------------

class datagram_socket {
public:
    enum class read_error : int32_t { no_error = 0, general = 1, would_block = 2, message_too_long = 3 };
    enum class write_error : int32_t {
        no_error = 0,
        general = 1,
        would_block = 2,
        message_too_long = 3,
        network_unreachable = 4,
        host_unreachable = 5,
    };
    struct read_result {
        int32_t size = 0;
        read_error error = read_error::no_error;
    };
    struct write_result {
        int32_t size = 0;
        write_error error = write_error::no_error;
    };

    class abstract_concept {
    public:
        virtual ~abstract_concept();
        virtual datagram_socket_flags flags() = 0;
        // `source`, when given, receives the sender.
        virtual read_result read(array_ref<unsigned char> buffer, optional<address>* source) = 0;
        // A null destination sends to the connected peer.
        virtual write_result write(array_const_ref<unsigned char> data, const optional<address>* destination) = 0;
        virtual datagram_socket_flags set_flags_changed_callback(flags_changed_callback&& callback) = 0;
        virtual void set_would_block(datagram_socket_flags mask) = 0;
        virtual endpoints_result endpoints() = 0;
        virtual void get_errors(error_stack& out) = 0;
        virtual void fail(error_stack&& errors) = 0;
        virtual void post_flags_changed() = 0;
        virtual void construct_object(background_object::holder& holder) = 0;
        virtual void add_traffic_meter(const shared_ptr<traffic_meter>& meter) = 0;
        virtual void remove_traffic_meter(const shared_ptr<traffic_meter>& meter) = 0;
    };

    template <typename T>
    class model final : public abstract_concept {
    public:
        template <typename... Args>
        explicit model(Args&&... args) : object(std::forward<Args>(args)...) {}

        datagram_socket_flags flags() override { return object.flags(); }
        read_result read(array_ref<unsigned char> buffer, optional<address>* source) override {
            return object.read(buffer, source);
        }
        write_result write(array_const_ref<unsigned char> data, const optional<address>* destination) override {
            return object.write(data, destination);
        }
        datagram_socket_flags set_flags_changed_callback(flags_changed_callback&& callback) override {
            return object.set_flags_changed_callback(std::move(callback));
        }
        void set_would_block(datagram_socket_flags mask) override { object.set_would_block(mask); }
        endpoints_result endpoints() override { return object.endpoints(); }
        void get_errors(error_stack& out) override { object.get_errors(out); }
        void fail(error_stack&& errors) override { object.fail(std::move(errors)); }
        void post_flags_changed() override { object.post_flags_changed(); }
        void construct_object(background_object::holder& holder) override { object.construct_object(holder); }
        void add_traffic_meter(const shared_ptr<traffic_meter>& meter) override { object.add_traffic_meter(meter); }
        void remove_traffic_meter(const shared_ptr<traffic_meter>& meter) override {
            object.remove_traffic_meter(meter);
        }

        T object;
    };

    datagram_socket() noexcept = default;
    explicit datagram_socket(auto_ptr<abstract_concept> implementation) noexcept : impl_(std::move(implementation)) {}
    datagram_socket(datagram_socket&&) noexcept = default;
    datagram_socket& operator=(datagram_socket&&) noexcept = default;
    datagram_socket(const datagram_socket&) = delete;
    datagram_socket& operator=(const datagram_socket&) = delete;
    ~datagram_socket();

    template <typename T, typename... Args>
    static datagram_socket make(Args&&... args) {
        return datagram_socket(auto_ptr<abstract_concept>(new model<T>(std::forward<Args>(args)...)));
    }

    bool is_null() const noexcept { return !impl_; }
    explicit operator bool() const noexcept { return static_cast<bool>(impl_); }

    // A null socket answers as a null stream socket does; its get_errors note is "Usage of null datagram
    // socket object.".
    datagram_socket_flags flags() const;
    read_result read(array_ref<unsigned char> buffer, optional<address>* source = nullptr) const;
    write_result write(array_const_ref<unsigned char> data, const optional<address>* destination = nullptr) const;
    datagram_socket_flags set_flags_changed_callback(flags_changed_callback&& callback) const;
    void set_would_block(datagram_socket_flags mask) const;
    endpoints_result endpoints() const;
    void get_errors(error_stack& out) const;
    void fail(error_stack&& errors) const;
    void post_flags_changed() const;
    void construct_object(background_object::holder& holder) const;
    void add_traffic_meter(const shared_ptr<traffic_meter>& meter) const;
    void remove_traffic_meter(const shared_ptr<traffic_meter>& meter) const;

private:
    auto_ptr<abstract_concept> impl_;
};

// ---- texts of the result codes ---------------------------------------------------------------------------

// The code's name ("no_error", "would_block", ...), "!!!" for a value outside the enumeration.
array_const_ref<char> error_name(endpoints_error e) noexcept;
array_const_ref<char> error_name(stream_socket::transfer_error e) noexcept;
array_const_ref<char> error_name(stream_socket::listener::accept_error e) noexcept;
array_const_ref<char> error_name(datagram_socket::read_error e) noexcept;
array_const_ref<char> error_name(datagram_socket::write_error e) noexcept;

string& append_formatted(string& out, endpoints_error e, array_const_ref<char> spec);
string& append_formatted(string& out, stream_socket::transfer_error e, array_const_ref<char> spec);
string& append_formatted(string& out, stream_socket::listener::accept_error e, array_const_ref<char> spec);
string& append_formatted(string& out, datagram_socket::read_error e, array_const_ref<char> spec);
string& append_formatted(string& out, datagram_socket::write_error e, array_const_ref<char> spec);

// ---- flag changes as messages on the owner's loop ----------------------------------------------------------

namespace simple_flags_changed::hidden {

// Shared by the owner's handle, the callback installed in the socket and every queued notification; freed
// when the last of them lets go. `disposed` is written and read on the owner's thread only.
class shared_info {
public:
    zel::callback<void()> on_changed;
    shared_ptr<message::dispatcher::multi_thread_context> context;
    bool disposed = false;

    static shared_info* create(zel::callback<void()>&& on_changed,
                               shared_ptr<message::dispatcher::multi_thread_context> context);
    void add_reference() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept;
    // Posts one notification message through `context`; any thread.
    void post_notification();

private:
    shared_info() = default;
    std::atomic<int32_t> references_{1};
};

// The owner's handle: releasing it marks the record disposed and drops the handle's reference.
struct wrapper {
    using value_type = shared_info*;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type info) noexcept;
};

using handle = auto_generic_handle<wrapper>;

// Installs in the socket a callback that posts one message per flag change to the owner's loop (the main
// loop when `dispatcher` is null), where `on_changed` (not empty) runs until the handle is released. When
// the socket's public flags at installation are not exactly read_would_block and write_would_block, one
// message is posted at once so that the owner looks at the socket immediately.
handle notify_flags_changed(void* socket, stream_socket_flags (*set_callback)(void* socket, flags_changed_callback&&),
                            const shared_ptr<message::dispatcher>& dispatcher, zel::callback<void()>&& on_changed);
handle notify_flags_changed(void* socket, datagram_socket_flags (*set_callback)(void* socket, flags_changed_callback&&),
                            const shared_ptr<message::dispatcher>& dispatcher, zel::callback<void()>&& on_changed);

}  // namespace simple_flags_changed::hidden

namespace simple_flags_changed {
using handle = hidden::handle;
// notify_flags_changed for the owner's value.
handle notify_flags_changed(stream_socket& socket, const shared_ptr<message::dispatcher>& dispatcher,
                            zel::callback<void()>&& on_changed);
handle notify_flags_changed(datagram_socket& socket, const shared_ptr<message::dispatcher>& dispatcher,
                            zel::callback<void()>&& on_changed);
}  // namespace simple_flags_changed

// ---- background_object::owner ------------------------------------------------------------------------------

// Owns one T built on the socket's thread: the constructor returns when the construction has run there, the
// destructor when the destruction has. `object()` is null when the factory failed (threw or returned null)
// or the socket was null.
template <typename T>
class background_object::owner {
public:
    using storage_type = in_place_buffer_for<T>;
    // Builds T in the storage (placement new) and returns it; runs on the socket's thread.
    using factory = zel::callback<T*(storage_type& storage, const shared_ptr<message::dispatcher>& dispatcher)>;

    owner(const stream_socket& socket, const factory& make) : info_(new shared_info) {
        if (socket.is_null()) return;
        info_->make = &make;
        handed_over_ = true;
        socket.construct_object(*info_);
        background_object::log("Waiting for ctor.", location::current());
        info_->done.wait();
        info_->make = nullptr;
        background_object::log("Finished waiting for ctor.", location::current());
    }
    owner(const owner&) = delete;
    owner& operator=(const owner&) = delete;

    ~owner() {
        if (handed_over_) {
            if (info_->destroy_request)
                info_->destroy_request(*info_);
            else
                info_->destroy();
            background_object::log("Waiting for dtor.", location::current());
            info_->done.wait();
            background_object::log("Finished waiting for dtor.", location::current());
        }
    }

    T* object() const noexcept { return info_->object; }

private:
    class shared_info final : public holder {
    public:
        shared_info() : done(0) {}

        void construct(const shared_ptr<message::dispatcher>& dispatcher) override {
            background_object::log("Calling ctor.", location::current());
            if (make != nullptr) {
                try {
                    object = (*make)(storage, dispatcher);
                } catch (...) {
                    object = nullptr;
                }
            }
            background_object::log("Signaling ctor finished.", location::current());
            done.release();
            background_object::log("Signaled ctor finished.", location::current());
        }

        void destroy() override {
            if (object == nullptr) {
                done.release();
                return;
            }
            T* o = std::exchange(object, nullptr);
            background_object::log("Calling dtor.", location::current());
            o->~T();
            background_object::log("Signaling dtor finished.", location::current());
            done.release();
            background_object::log("Signaled dtor finished.", location::current());
        }

        void abandon() override {
            if (make != nullptr) {
                // Construction never ran: complete it without an object.
                make = nullptr;
                done.release();
            } else {
                destroy();
            }
        }

        T* object = nullptr;
        storage_type storage;
        thread::semaphore done;
        const factory* make = nullptr;
    };

    auto_ptr<shared_info> info_;
    bool handed_over_ = false;
};

}  // namespace zel::network::low_latency
