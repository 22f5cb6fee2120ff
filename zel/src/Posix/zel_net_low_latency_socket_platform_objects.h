#pragma once
// The objects an owner holds for a platform socket, wrapped in the models of the low-latency socket
// interfaces. Each refers to one socket entry that its group owns, may be used from any thread, and
// releases the entry when destroyed: at once when the group thread never took it over, otherwise the
// thread closes and deletes it in a later pass.

#include <cstdint>
#include <mutex>
#include <vector>

#include "Posix/zel_net_low_latency_socket_platform.h"
#include "zel_net_low_latency_socket.h"
#include "zel_shared_ptr.h"
#include "zel_uuid.h"

namespace zel::network::low_latency::platform {

namespace detail {

// What the three platform objects share: the entry, its group and the operations that move no data.
class entry_object {
public:
    entry_object(socket_group_manager::socket_entry* entry, shared_ptr<socket_group_manager::shared> group) noexcept
        : entry_(entry), group_(std::move(group)) {}
    entry_object(const entry_object&) = delete;
    entry_object& operator=(const entry_object&) = delete;
    // Releases the entry.
    ~entry_object();

    socket_group_manager::socket_entry& entry() const noexcept { return *entry_; }
    const shared_ptr<socket_group_manager::shared>& group() const noexcept { return group_; }

    std::uint32_t flag_word() const;
    std::uint32_t install_callback(flags_changed_callback&& callback);
    void set_would_block_bits(std::uint32_t bits);
    void copy_errors(error_stack& out) const;
    void fail_with(error_stack&& errors);
    void post_notification();
    void construct_background(background_object::holder& holder);
    // Sets the direction's would-block flag and interest bit; queues the entry for the group thread when the
    // interest was new. `bits` is read_would_block | read_interest or write_would_block | write_interest.
    void mark_would_block(std::uint32_t bits);
    // Records a failure of a platform call (first failure only): the socket error when the number has one,
    // then the platform error, both with the note.
    void record_failure(int32_t error_number, array_const_ref<char> note);

private:
    socket_group_manager::socket_entry* entry_;
    shared_ptr<socket_group_manager::shared> group_;
};

// The traffic meters of a stream or datagram socket; a meter nobody else holds any more is dropped.
class meter_list {
public:
    void add(const shared_ptr<traffic_meter>& meter);
    void remove(const shared_ptr<traffic_meter>& meter);
    // Raises the counters of every meter by the function.
    template <class F>
    void credit(F&& f) {
        std::lock_guard<std::mutex> g(lock_);
        drop_unused();
        for (auto& m : meters_) {
            std::lock_guard<std::mutex> mg(m->lock);
            f(*m);
        }
    }

private:
    void drop_unused();
    std::mutex lock_;
    std::vector<shared_ptr<traffic_meter>> meters_;
};

// What stream and datagram sockets share beyond the entry: errors, notifications, background objects and
// traffic meters.
class data_socket {
public:
    data_socket(shared_ptr<socket_group_manager::shared> group, socket_group_manager::socket_entry* entry) noexcept
        : object_(entry, std::move(group)) {}

    void get_errors(error_stack& out) { object_.copy_errors(out); }
    void fail(error_stack&& errors) { object_.fail_with(std::move(errors)); }
    void post_flags_changed() { object_.post_notification(); }
    void construct_object(background_object::holder& holder) { object_.construct_background(holder); }
    void add_traffic_meter(const shared_ptr<traffic_meter>& meter) { meters_.add(meter); }
    void remove_traffic_meter(const shared_ptr<traffic_meter>& meter) { meters_.remove(meter); }

protected:
    entry_object object_;
    meter_list meters_;
};

}  // namespace detail

class datagram_socket : public detail::data_socket {
public:
    using data_socket::data_socket;

    datagram_socket_flags flags();
    low_latency::datagram_socket::read_result read(array_ref<unsigned char> buffer, optional<address>* source);
    low_latency::datagram_socket::write_result write(array_const_ref<unsigned char> data,
                                                     const optional<address>* destination);
    datagram_socket_flags set_flags_changed_callback(flags_changed_callback&& callback);
    void set_would_block(datagram_socket_flags mask);
    endpoints_result endpoints();
};

class stream_socket : public detail::data_socket {
public:
    class listener;

    // The identifier under which query_interface answers with this object.
    static constexpr uuid interface_id = {0x9801FD49, 0x26F6, 0x4B04, {0xBF, 0xFC, 0x79, 0x90, 0xE1, 0x59, 0xB2, 0xAC}};

    using data_socket::data_socket;

    void* query_interface(const uuid& id);
    stream_socket_flags flags();
    low_latency::stream_socket::transfer_result read(array_ref<unsigned char> buffer);
    low_latency::stream_socket::transfer_result write(array_const_ref<unsigned char> data);
    stream_socket_flags finish_write();
    stream_socket_flags set_flags_changed_callback(flags_changed_callback&& callback);
    void set_would_block(stream_socket_flags mask);
    endpoints_result endpoints();
};

class stream_socket::listener {
public:
    listener(socket_group_manager::socket_entry* entry, shared_ptr<socket_group_manager::shared> group,
             shared_ptr<socket_group_manager::shared> accepted_group, int32_t type_of_service) noexcept
        : object_(entry, std::move(group)),
          accepted_group_(std::move(accepted_group)),
          type_of_service_(type_of_service) {}

    stream_socket_flags flags();
    low_latency::stream_socket::listener::accept_result accept();
    stream_socket_flags set_flags_changed_callback(flags_changed_callback&& callback);
    void set_would_block();
    endpoint_result endpoint();
    void get_errors(error_stack& out);
    void fail(error_stack&& errors);
    void post_flags_changed();
    void construct_object(background_object::holder& holder);

private:
    detail::entry_object object_;
    shared_ptr<socket_group_manager::shared> accepted_group_;
    int32_t type_of_service_;
};

}  // namespace zel::network::low_latency::platform
