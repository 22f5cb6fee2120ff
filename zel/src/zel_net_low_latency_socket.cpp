#include "zel_net_low_latency_socket.h"

#include "zel_format.h"
#include "zel_incident.h"
#include "zel_msg_loop.h"

namespace zel::network {

void append_flag_name(string& out, bool& first, array_const_ref<char> name) {
    out.push_back(first ? ':' : ',');
    out.append(name);
    first = false;
}

}  // namespace zel::network

namespace zel::network::low_latency {

// ---- flag words ------------------------------------------------------------------------------------------

namespace {

struct flag_name {
    uint32_t mask;
    const char* name;
};

constexpr flag_name stream_flag_names[] = {
    {0x00000001, "read_would_block"},
    {0x00000002, "write_would_block"},
    {0x00000004, "read_finished"},
    {0x00000008, "write_finished"},
    {0x00000010, "finishing_write"},
    {0x00000020, "posted_flags_changed"},
    {0x00000040, "error"},
    {0xFFFFFF80, "custom_flags"},
};

constexpr flag_name datagram_flag_names[] = {
    {0x00000001, "read_would_block"},     {0x00000002, "write_would_block"},
    {0x00000020, "posted_flags_changed"}, {0x00000040, "error"},
    {0xFFFFFF80, "custom_flags"},
};

template <size_t N>
void append_flags(string& out, uint32_t word, const flag_name (&names)[N]) {
    format::format(out, "0x%{08X}", word);
    bool first = true;
    for (const flag_name& f : names) {
        if ((word & f.mask) == 0) continue;
        append_flag_name(out, first, f.name);
    }
}

template <size_t N>
array_const_ref<char> name_of(int32_t code, const char* const (&names)[N]) noexcept {
    if (code < 0 || code >= static_cast<int32_t>(N)) return "!!!";
    return names[code];
}

constexpr const char* endpoints_error_names[] = {"no_error", "general"};
constexpr const char* transfer_error_names[] = {"no_error", "general", "would_block", "finished"};
constexpr const char* accept_error_names[] = {"no_error", "general", "would_block"};
constexpr const char* read_error_names[] = {"no_error", "general", "would_block", "message_too_long"};
constexpr const char* write_error_names[] = {
    "no_error", "general", "would_block", "message_too_long", "network_unreachable", "host_unreachable"};

}  // namespace

void append_flags_text(string& out, stream_socket_flags word) {
    append_flags(out, static_cast<uint32_t>(word), stream_flag_names);
}

void append_flags_text(string& out, datagram_socket_flags word) {
    append_flags(out, static_cast<uint32_t>(word), datagram_flag_names);
}

string& append_formatted(string& out, stream_socket_flags word, array_const_ref<char>) {
    append_flags_text(out, word);
    return out;
}

string& append_formatted(string& out, datagram_socket_flags word, array_const_ref<char>) {
    append_flags_text(out, word);
    return out;
}

array_const_ref<char> error_name(endpoints_error e) noexcept {
    return name_of(static_cast<int32_t>(e), endpoints_error_names);
}
array_const_ref<char> error_name(stream_socket::transfer_error e) noexcept {
    return name_of(static_cast<int32_t>(e), transfer_error_names);
}
array_const_ref<char> error_name(stream_socket::listener::accept_error e) noexcept {
    return name_of(static_cast<int32_t>(e), accept_error_names);
}
array_const_ref<char> error_name(datagram_socket::read_error e) noexcept {
    return name_of(static_cast<int32_t>(e), read_error_names);
}
array_const_ref<char> error_name(datagram_socket::write_error e) noexcept {
    return name_of(static_cast<int32_t>(e), write_error_names);
}

string& append_formatted(string& out, endpoints_error e, array_const_ref<char>) {
    out.append(error_name(e));
    return out;
}
string& append_formatted(string& out, stream_socket::transfer_error e, array_const_ref<char>) {
    out.append(error_name(e));
    return out;
}
string& append_formatted(string& out, stream_socket::listener::accept_error e, array_const_ref<char>) {
    out.append(error_name(e));
    return out;
}
string& append_formatted(string& out, datagram_socket::read_error e, array_const_ref<char>) {
    out.append(error_name(e));
    return out;
}
string& append_formatted(string& out, datagram_socket::write_error e, array_const_ref<char>) {
    out.append(error_name(e));
    return out;
}

// ---- background objects ----------------------------------------------------------------------------------

background_object::holder::~holder() = default;

void background_object::log(array_const_ref<char> sentence, const location& where) {
    if (auto s = incident::debug_general(where)) {
        s.append_message("zel::network::low_latency::background_object\n");
        s.append_message(sentence);
        s.set_detail_int("Thread Id", "%{}", thread::current_id());
    }
}

// ---- value types -----------------------------------------------------------------------------------------

namespace {

constexpr stream_socket_flags null_stream_flags = stream_socket_flags::error;
constexpr datagram_socket_flags null_datagram_flags = datagram_socket_flags::error;

}  // namespace

stream_socket::abstract_concept::~abstract_concept() = default;
stream_socket::~stream_socket() = default;

void* stream_socket::query_interface(const uuid& id) const { return impl_ ? impl_->query_interface(id) : nullptr; }

stream_socket_flags stream_socket::flags() const { return impl_ ? impl_->flags() : null_stream_flags; }

stream_socket::transfer_result stream_socket::read(array_ref<unsigned char> buffer) const {
    return impl_ ? impl_->read(buffer) : transfer_result{0, transfer_error::general};
}

stream_socket::transfer_result stream_socket::write(array_const_ref<unsigned char> data) const {
    return impl_ ? impl_->write(data) : transfer_result{0, transfer_error::general};
}

stream_socket_flags stream_socket::finish_write() const { return impl_ ? impl_->finish_write() : null_stream_flags; }

stream_socket_flags stream_socket::set_flags_changed_callback(flags_changed_callback&& callback) const {
    if (!impl_) {
        callback = nullptr;
        return null_stream_flags;
    }
    return impl_->set_flags_changed_callback(std::move(callback));
}

void stream_socket::set_would_block(stream_socket_flags mask) const {
    if (impl_) impl_->set_would_block(mask);
}

endpoints_result stream_socket::endpoints() const {
    if (impl_) return impl_->endpoints();
    endpoints_result r;
    r.error = endpoints_error::general;
    return r;
}

void stream_socket::get_errors(error_stack& out) const {
    if (impl_)
        impl_->get_errors(out);
    else
        out.push(generic_error::precondition_violation, generic_error::domain(), location::current(),
                 "Usage of null stream socket object.");
}

void stream_socket::fail(error_stack&& errors) const {
    if (impl_) impl_->fail(std::move(errors));
}

void stream_socket::post_flags_changed() const {
    if (impl_) impl_->post_flags_changed();
}

void stream_socket::construct_object(background_object::holder& holder) const {
    if (impl_) impl_->construct_object(holder);
}

void stream_socket::add_traffic_meter(const shared_ptr<traffic_meter>& meter) const {
    if (impl_) impl_->add_traffic_meter(meter);
}

void stream_socket::remove_traffic_meter(const shared_ptr<traffic_meter>& meter) const {
    if (impl_) impl_->remove_traffic_meter(meter);
}

stream_socket::listener::abstract_concept::~abstract_concept() = default;
stream_socket::listener::~listener() = default;

stream_socket_flags stream_socket::listener::flags() const { return impl_ ? impl_->flags() : null_stream_flags; }

stream_socket::listener::accept_result stream_socket::listener::accept() const {
    if (impl_) return impl_->accept();
    accept_result r;
    r.error = accept_error::general;
    return r;
}

stream_socket_flags stream_socket::listener::set_flags_changed_callback(flags_changed_callback&& callback) const {
    if (!impl_) {
        callback = nullptr;
        return null_stream_flags;
    }
    return impl_->set_flags_changed_callback(std::move(callback));
}

void stream_socket::listener::set_would_block() const {
    if (impl_) impl_->set_would_block();
}

endpoint_result stream_socket::listener::endpoint() const {
    if (impl_) return impl_->endpoint();
    endpoint_result r;
    r.error = endpoints_error::general;
    return r;
}

void stream_socket::listener::get_errors(error_stack& out) const {
    if (impl_)
        impl_->get_errors(out);
    else
        out.push(generic_error::precondition_violation, generic_error::domain(), location::current(),
                 "Usage of null stream socket object.");
}

void stream_socket::listener::fail(error_stack&& errors) const {
    if (impl_) impl_->fail(std::move(errors));
}

void stream_socket::listener::post_flags_changed() const {
    if (impl_) impl_->post_flags_changed();
}

void stream_socket::listener::construct_object(background_object::holder& holder) const {
    if (impl_) impl_->construct_object(holder);
}

datagram_socket::abstract_concept::~abstract_concept() = default;
datagram_socket::~datagram_socket() = default;

datagram_socket_flags datagram_socket::flags() const { return impl_ ? impl_->flags() : null_datagram_flags; }

datagram_socket::read_result datagram_socket::read(array_ref<unsigned char> buffer, optional<address>* source) const {
    return impl_ ? impl_->read(buffer, source) : read_result{0, read_error::general};
}

datagram_socket::write_result datagram_socket::write(array_const_ref<unsigned char> data,
                                                     const optional<address>* destination) const {
    return impl_ ? impl_->write(data, destination) : write_result{0, write_error::general};
}

datagram_socket_flags datagram_socket::set_flags_changed_callback(flags_changed_callback&& callback) const {
    if (!impl_) {
        callback = nullptr;
        return null_datagram_flags;
    }
    return impl_->set_flags_changed_callback(std::move(callback));
}

void datagram_socket::set_would_block(datagram_socket_flags mask) const {
    if (impl_) impl_->set_would_block(mask);
}

endpoints_result datagram_socket::endpoints() const {
    if (impl_) return impl_->endpoints();
    endpoints_result r;
    r.error = endpoints_error::general;
    return r;
}

void datagram_socket::get_errors(error_stack& out) const {
    if (impl_)
        impl_->get_errors(out);
    else
        out.push(generic_error::precondition_violation, generic_error::domain(), location::current(),
                 "Usage of null datagram socket object.");
}

void datagram_socket::fail(error_stack&& errors) const {
    if (impl_) impl_->fail(std::move(errors));
}

void datagram_socket::post_flags_changed() const {
    if (impl_) impl_->post_flags_changed();
}

void datagram_socket::construct_object(background_object::holder& holder) const {
    if (impl_) impl_->construct_object(holder);
}

void datagram_socket::add_traffic_meter(const shared_ptr<traffic_meter>& meter) const {
    if (impl_) impl_->add_traffic_meter(meter);
}

void datagram_socket::remove_traffic_meter(const shared_ptr<traffic_meter>& meter) const {
    if (impl_) impl_->remove_traffic_meter(meter);
}

// ---- flag changes as messages ----------------------------------------------------------------------------

namespace simple_flags_changed::hidden {

namespace {

// Holds one reference to the record; calls the owner's handler unless the handle was released.
class notification final : public message {
public:
    explicit notification(shared_info* info) noexcept : info_(info) { info_->add_reference(); }
    ~notification() override { info_->release(); }

    void handle() override {
        if (!info_->disposed) info_->on_changed();
    }

private:
    shared_info* info_;
};

// The callback installed in the socket: one reference to the record, one message per call.
class poster {
public:
    explicit poster(shared_info* info) noexcept : info_(info) { info_->add_reference(); }
    poster(const poster& other) noexcept : info_(other.info_) { info_->add_reference(); }
    poster& operator=(const poster&) = delete;
    ~poster() { info_->release(); }

    void operator()(const flags_changed_parameters&) const { info_->post_notification(); }

private:
    shared_info* info_;
};

template <typename Flags>
handle install(void* socket, Flags (*set_callback)(void*, flags_changed_callback&&),
               const shared_ptr<message::dispatcher>& dispatcher, zel::callback<void()>&& on_changed) {
    handle h(shared_info::create(std::move(on_changed), dispatcher ? dispatcher->get_multi_thread_context()
                                                                   : message_loop::multi_thread_context()));
    const Flags flags = set_callback(socket, flags_changed_callback(poster(h.get())));
    if (public_part(flags) != (Flags::read_would_block | Flags::write_would_block)) h.get()->post_notification();
    return h;
}

}  // namespace

shared_info* shared_info::create(zel::callback<void()>&& on_changed,
                                 shared_ptr<message::dispatcher::multi_thread_context> context) {
    auto* info = new shared_info;
    info->on_changed = std::move(on_changed);
    info->context = std::move(context);
    return info;
}

void shared_info::release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void shared_info::post_notification() { context->post(auto_ptr<message>(new notification(this))); }

void wrapper::close(value_type info) noexcept {
    info->disposed = true;
    info->release();
}

handle notify_flags_changed(void* socket, stream_socket_flags (*set_callback)(void*, flags_changed_callback&&),
                            const shared_ptr<message::dispatcher>& dispatcher, zel::callback<void()>&& on_changed) {
    return install(socket, set_callback, dispatcher, std::move(on_changed));
}

handle notify_flags_changed(void* socket, datagram_socket_flags (*set_callback)(void*, flags_changed_callback&&),
                            const shared_ptr<message::dispatcher>& dispatcher, zel::callback<void()>&& on_changed) {
    return install(socket, set_callback, dispatcher, std::move(on_changed));
}

}  // namespace simple_flags_changed::hidden

namespace simple_flags_changed {

handle notify_flags_changed(stream_socket& socket, const shared_ptr<message::dispatcher>& dispatcher,
                            zel::callback<void()>&& on_changed) {
    return hidden::notify_flags_changed(
        &socket,
        [](void* s, flags_changed_callback&& c) {
            return static_cast<stream_socket*>(s)->set_flags_changed_callback(std::move(c));
        },
        dispatcher, std::move(on_changed));
}

handle notify_flags_changed(datagram_socket& socket, const shared_ptr<message::dispatcher>& dispatcher,
                            zel::callback<void()>&& on_changed) {
    return hidden::notify_flags_changed(
        &socket,
        [](void* s, flags_changed_callback&& c) {
            return static_cast<datagram_socket*>(s)->set_flags_changed_callback(std::move(c));
        },
        dispatcher, std::move(on_changed));
}

}  // namespace simple_flags_changed

}  // namespace zel::network::low_latency
