#include "Posix/zel_net_low_latency_socket_platform_objects.h"

#include <algorithm>

#include "Posix/zel_net_low_latency_socket_platform_entry.h"
#include "Posix/zel_net_low_latency_socket_platform_group.h"
#include "Posix/zel_net_platform.h"
#include "zel_net_socket_error.h"
#include "zel_platform_error.h"

namespace zel::network::low_latency::platform {

using entry_t = socket_group_manager::socket_entry;

namespace detail {

entry_object::~entry_object() {
    if (entry_ != nullptr && group_) group_->release_entry(entry_);
}

std::uint32_t entry_object::flag_word() const {
    std::lock_guard<std::mutex> g(entry_->lock);
    return entry_->flags;
}

std::uint32_t entry_object::install_callback(flags_changed_callback&& callback) {
    std::uint32_t word;
    {
        auto installed = zel::make_shared<flags_changed_callback>(std::move(callback));
        std::lock_guard<std::mutex> g(entry_->lock);
        entry_->on_flags_changed = std::move(installed);
        word = entry_->flags;
    }
    group_->start_entry(entry_);
    return word;
}

void entry_object::set_would_block_bits(std::uint32_t bits) {
    bool queue;
    {
        std::lock_guard<std::mutex> g(entry_->lock);
        const std::uint32_t old = entry_->flags;
        entry_->flags |= bits;
        queue = entry_->flags != old && (entry_->flags & entry_t::registered);
    }
    if (queue) group_->queue_update(entry_);
}

void entry_object::copy_errors(error_stack& out) const {
    std::lock_guard<std::mutex> g(entry_->lock);
    out.append_copies(entry_->errors);
}

void entry_object::fail_with(error_stack&& errors) {
    bool queue;
    {
        std::lock_guard<std::mutex> g(entry_->lock);
        if (entry_->flags & entry_t::error) return;
        entry_->flags |= entry_t::error | entry_t::error_unreported;
        entry_->errors = std::move(errors);
        queue = (entry_->flags & entry_t::registered) != 0;
    }
    if (queue) group_->queue_update(entry_);
}

void entry_object::post_notification() {
    bool queue;
    {
        std::lock_guard<std::mutex> g(entry_->lock);
        if (entry_->flags & entry_t::posted_flags_changed) return;
        entry_->flags |= entry_t::posted_flags_changed;
        queue = (entry_->flags & entry_t::registered) != 0;
    }
    if (queue) group_->queue_update(entry_);
}

void entry_object::construct_background(background_object::holder& holder) {
    socket_group_manager::shared::construct_object(group_, holder);
}

void entry_object::mark_would_block(std::uint32_t bits) {
    const std::uint32_t interest = bits & (entry_t::read_interest | entry_t::write_interest);
    bool queue;
    {
        std::lock_guard<std::mutex> g(entry_->lock);
        const bool had_interest = (entry_->flags & interest) != 0;
        entry_->flags |= bits;
        queue = !had_interest && (entry_->flags & entry_t::registered);
    }
    if (queue) group_->queue_update(entry_);
}

void entry_object::record_failure(int32_t error_number, array_const_ref<char> note) {
    std::lock_guard<std::mutex> g(entry_->lock);
    if (entry_->flags & entry_t::error) return;
    entry_->flags |= entry_t::error;
    int32_t kind = 0;
    if (win::network::socket_error_kind(error_number, kind))
        entry_->errors.push(kind, socket_error::domain(), location::current(), note);
    entry_->errors.push(error_number, win::error::domain(), location::current(), note);
}

void meter_list::add(const shared_ptr<traffic_meter>& meter) {
    std::lock_guard<std::mutex> g(lock_);
    meters_.push_back(meter);
}

void meter_list::remove(const shared_ptr<traffic_meter>& meter) {
    std::lock_guard<std::mutex> g(lock_);
    meters_.erase(std::remove_if(meters_.begin(), meters_.end(),
                                 [&meter](const shared_ptr<traffic_meter>& m) {
                                     return m.get() == meter.get() || m.use_count() == 1;
                                 }),
                  meters_.end());
}

void meter_list::drop_unused() {
    meters_.erase(std::remove_if(meters_.begin(), meters_.end(),
                                 [](const shared_ptr<traffic_meter>& m) { return m.use_count() == 1; }),
                  meters_.end());
}

}  // namespace detail

namespace {
constexpr std::uint32_t would_block_bits(std::uint32_t mask) {
    return mask & (entry_t::read_would_block | entry_t::write_would_block);
}
}  // namespace

// ---- datagram socket ------------------------------------------------------------------------------------

datagram_socket_flags datagram_socket::flags() { return static_cast<datagram_socket_flags>(object_.flag_word()); }

datagram_socket_flags datagram_socket::set_flags_changed_callback(flags_changed_callback&& callback) {
    return static_cast<datagram_socket_flags>(object_.install_callback(std::move(callback)));
}

void datagram_socket::set_would_block(datagram_socket_flags mask) {
    object_.set_would_block_bits(would_block_bits(static_cast<std::uint32_t>(mask)));
}

// ---- stream socket --------------------------------------------------------------------------------------

void* stream_socket::query_interface(const uuid& id) { return id == interface_id ? this : nullptr; }

stream_socket_flags stream_socket::flags() { return static_cast<stream_socket_flags>(object_.flag_word()); }

stream_socket_flags stream_socket::set_flags_changed_callback(flags_changed_callback&& callback) {
    return static_cast<stream_socket_flags>(object_.install_callback(std::move(callback)));
}

void stream_socket::set_would_block(stream_socket_flags mask) {
    object_.set_would_block_bits(would_block_bits(static_cast<std::uint32_t>(mask)));
}

// ---- listener -------------------------------------------------------------------------------------------

stream_socket_flags stream_socket::listener::flags() { return static_cast<stream_socket_flags>(object_.flag_word()); }

stream_socket_flags stream_socket::listener::set_flags_changed_callback(flags_changed_callback&& callback) {
    return static_cast<stream_socket_flags>(object_.install_callback(std::move(callback)));
}

void stream_socket::listener::set_would_block() { object_.set_would_block_bits(entry_t::read_would_block); }
void stream_socket::listener::get_errors(error_stack& out) { object_.copy_errors(out); }
void stream_socket::listener::fail(error_stack&& errors) { object_.fail_with(std::move(errors)); }
void stream_socket::listener::post_flags_changed() { object_.post_notification(); }
void stream_socket::listener::construct_object(background_object::holder& holder) {
    object_.construct_background(holder);
}

}  // namespace zel::network::low_latency::platform
