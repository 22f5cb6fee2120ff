#include "zel_net_low_latency_tls_client_socket.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "zel_exception.h"
#include "zel_format.h"
#include "zel_inbox.h"
#include "zel_incident.h"
#include "zel_net_low_latency_tls_client_options.h"
#include "zel_net_socket_error.h"
#include "zel_protocol_tls_public_key_cryptography.h"
#include "zel_public_key_cryptography_certificate_store.h"

namespace zel::network::low_latency::tls {

namespace ztls = zel::protocol::tls;
using F = stream_socket_flags;

namespace {

constexpr int32_t buffer_step = 2048;
constexpr uint32_t plaintext_ended = 0x80000000u;

bool has(F word, uint32_t bits) { return (static_cast<uint32_t>(word) & bits) != 0; }
F with(F word, uint32_t bits) { return static_cast<F>(static_cast<uint32_t>(word) | bits); }
F without(F word, uint32_t bits) { return static_cast<F>(static_cast<uint32_t>(word) & ~bits); }

// No buffer, or exactly one buffer of size 0.
bool is_empty(inbox<byte_array>& queue) { return queue.empty() || (queue.size() == 1 && queue.front().empty()); }

// Joins every buffer, in order, into the first; the size of the first buffer.
int32_t coalesce(inbox<byte_array>& queue) {
    if (queue.empty()) return 0;
    if (queue.size() > 1) {
        byte_array joined = queue.take();
        while (!queue.empty()) joined.append(queue.take().view());
        queue.push(std::move(joined));
    }
    return queue.front().size();
}

array_const_ref<char> server_name_of(const address& a) {
    return !a.server_name.empty() ? a.server_name.view() : a.host.view();
}

}  // namespace

class client_stream_socket::background {
public:
    background(stream_socket& inner_socket, const ztls::client2::options& engine_options, const options& o,
               const shared_ptr<message::dispatcher>& dispatcher);
    ~background();

    std::mutex lock;
    F flags = F::read_would_block | F::write_would_block;
    byte_array received;
    byte_array to_send;
    inbox<byte_array> application_data_sink;
    inbox<byte_array> record_sink;
    ztls::client2 engine;
    stream_socket inner;
    flags_changed_callback owner_callback;
    options socket_options;
    shared_ptr<certificate_async_operation::info> pending_certificate_operation;
    string log_name;
    string server_name;  // the name the connection was opened for; the chain must be issued for it
    bool certificate_rejected = false;
    shared_ptr<message::dispatcher::multi_thread_context> own_thread;

    void pump(const flags_changed_parameters& parameters);
    bool compute_flags(F inner_flags);
    void write_records(F inner_flags);
    void read_records(F inner_flags);
    void tls_state_changed();
    void start_verification();
    void tls_certificate_async_operation_complete(const shared_ptr<certificate_async_operation::info>& info);
};

client_stream_socket::background::background(stream_socket& inner_socket, const ztls::client2::options& engine_options,
                                             const options& o, const shared_ptr<message::dispatcher>& dispatcher)
    : engine(ztls::client2::tls, dispatcher), inner(std::move(inner_socket)), socket_options(o) {
    log_name.append("TlsClientSocket[");
    format::format(log_name, "%{X}", reinterpret_cast<uintptr_t>(this));
    log_name.push_back(']');
    own_thread =
        dispatcher ? dispatcher->get_multi_thread_context() : shared_ptr<message::dispatcher::multi_thread_context>();
    engine.set_application_peer_inbox(&application_data_sink);
    engine.set_network_peer_inbox(&record_sink);
    application_data_sink.set_callback([this] { inner.post_flags_changed(); });
    record_sink.set_callback([this] { inner.post_flags_changed(); });
    const F inner_flags =
        inner.set_flags_changed_callback([this](const flags_changed_parameters& parameters) { pump(parameters); });

    ztls::client2::options start_options = engine_options;
    const endpoints_result ends = inner.endpoints();
    if (ends.remote.has_value() && !server_name_of(*ends.remote).empty()) {
        start_options.server_names.clear();
        ztls::client2::options::server_name entry;
        entry.name = string(server_name_of(*ends.remote));
        start_options.server_names.push_back(std::move(entry));
    }
    for (const auto& entry : start_options.server_names) {
        if (entry.name_type == 0) {
            server_name = string(entry.name.view());
            break;
        }
    }
    if (has(inner_flags, static_cast<uint32_t>(F::error))) {
        std::lock_guard<std::mutex> g(lock);
        flags = with(flags, static_cast<uint32_t>(F::error));
        return;
    }
    engine.start(start_options);
    tls_state_changed();
}

client_stream_socket::background::~background() {
    if (auto s = incident::custom(location::current(), log_name.view(), incident::level_debug, {}))
        s.append_message("zel::network::low_latency::tls::client_stream_socket::background::~background");
    // A verification still running finds its socket gone and is dropped.
    if (pending_certificate_operation) {
        pending_certificate_operation->tracker = nullptr;
        pending_certificate_operation.reset();
    }
    owner_callback = nullptr;
    inner.set_flags_changed_callback(flags_changed_callback());
}

void client_stream_socket::background::pump(const flags_changed_parameters& parameters) {
    coalesce(record_sink);
    write_records(inner ? inner.flags() : F::error);
    read_records(inner ? inner.flags() : F::error);
    coalesce(application_data_sink);
    inbox<byte_array>& outgoing = engine.application_outgoing();
    const bool close_requested_before = outgoing.end_of_data();
    const F inner_flags = inner ? inner.flags() : F::error;
    bool tell;
    {
        std::lock_guard<std::mutex> g(lock);
        tell = compute_flags(inner_flags);
    }
    if (!close_requested_before && (!is_empty(outgoing) || outgoing.end_of_data())) outgoing.notify();
    const bool want_write = !is_empty(record_sink);
    const bool want_read = !engine.network_incoming().end_of_data() && coalesce(application_data_sink) < buffer_step;
    F mask = F::none;
    if (want_read) mask |= F::read_would_block;
    if (want_write) mask |= F::write_would_block;
    if (mask != F::none) inner.set_would_block(mask);
    if (tell && owner_callback) owner_callback(parameters);
}

bool client_stream_socket::background::compute_flags(F inner_flags) {
    const uint32_t before = static_cast<uint32_t>(flags) & 0x7F;
    flags = without(flags, static_cast<uint32_t>(F::posted_flags_changed));
    if (has(inner_flags, static_cast<uint32_t>(F::error))) {
        flags = with(flags, static_cast<uint32_t>(F::error));
    } else {
        if (engine.state() == ztls::client2::connected) {
            inbox<byte_array>& outgoing = engine.application_outgoing();
            if (!outgoing.end_of_data()) {
                if (is_empty(outgoing) && !to_send.empty()) {
                    if (outgoing.empty()) outgoing.push(byte_array());
                    std::swap(to_send, outgoing.front());
                    to_send.clear();
                }
                if (has(flags, static_cast<uint32_t>(F::finishing_write)) && to_send.empty())
                    outgoing.set_end_of_data(true);
            }
            if (to_send.capacity() != to_send.size() || to_send.capacity() < buffer_step)
                flags = without(flags, static_cast<uint32_t>(F::write_would_block));
        }
        if (!has(flags, static_cast<uint32_t>(F::read_finished) | plaintext_ended)) {
            if (received.empty() && !is_empty(application_data_sink))
                std::swap(received, application_data_sink.front());
            if (application_data_sink.end_of_data() && is_empty(application_data_sink))
                flags = with(flags, plaintext_ended);
        }
        if (!received.empty() || has(flags, static_cast<uint32_t>(F::read_finished) | plaintext_ended))
            flags = without(flags, static_cast<uint32_t>(F::read_would_block));
        if (has(inner_flags, static_cast<uint32_t>(F::write_finished)) &&
            has(flags, static_cast<uint32_t>(F::finishing_write)) && record_sink.end_of_data() && is_empty(record_sink))
            flags = with(without(flags, static_cast<uint32_t>(F::finishing_write)),
                         static_cast<uint32_t>(F::write_finished));
    }
    return owner_callback && (before != (static_cast<uint32_t>(flags) & 0x7F) || (before & 0x20) != 0);
}

void client_stream_socket::background::write_records(F inner_flags) {
    if (has(inner_flags, static_cast<uint32_t>(F::write_finished | F::finishing_write | F::write_would_block))) return;
    while (!is_empty(record_sink)) {
        byte_array& first = record_sink.front();
        const auto w = inner.write(first.view());
        const int32_t n = w.error == stream_socket::transfer_error::no_error ? w.size : 0;
        if (n == 0) break;
        if (n < first.size()) {
            first.erase(0, n);
            continue;
        }
        if (record_sink.size() > 1)
            record_sink.pop();
        else
            first.clear();
    }
    if (record_sink.end_of_data() && is_empty(record_sink)) inner.finish_write();
}

void client_stream_socket::background::read_records(F inner_flags) {
    if (has(inner_flags, static_cast<uint32_t>(F::read_would_block))) return;
    inbox<byte_array>& input = engine.network_incoming();
    while (!input.end_of_data() && coalesce(application_data_sink) < buffer_step) {
        if (input.empty()) input.push(byte_array());
        byte_array& first = input.front();
        const int32_t size = first.size();
        if (first.capacity() - size < buffer_step) first.reserve(size + buffer_step);
        first.resize_uninitialized(first.capacity());
        const auto r = inner.read({first.data() + size, first.size() - size});
        const int32_t got = r.error == stream_socket::transfer_error::no_error ? r.size : 0;
        first.resize(size + got);
        if (r.error == stream_socket::transfer_error::finished) {
            input.set_end_of_data(true);
        } else if (r.error != stream_socket::transfer_error::no_error) {
            break;
        }
        if (got > 0 || input.end_of_data()) input.notify();
    }
}

void client_stream_socket::background::tls_state_changed() {
    const int32_t state = engine.state();
    if (auto s = incident::custom(location::current(), log_name.view(), incident::level_debug, {})) {
        s.append_message("zel::network::low_latency::tls::client_stream_socket::background::tls_state_changed");
        s.set_detail("TLS State", ztls::client2::state_name(state));
    }
    engine.state_notifier().set(auto_ptr<message>(new message::from_callback([this] { tls_state_changed(); })));
    switch (state) {
        case ztls::client2::received_server_hello_done:
            start_verification();
            break;
        case ztls::client2::connected:
            inner.post_flags_changed();
            break;
        case ztls::client2::error: {
            error_stack errors;
            // A server whose chain was not accepted is one to fail over from, as an unreachable one is.
            if (certificate_rejected)
                errors.push(socket_error::bad_server_certificate, socket_error::domain(), location::current());
            errors.append_copies(engine.errors());
            inner.fail(std::move(errors));
            break;
        }
        default:
            break;
    }
}

void client_stream_socket::background::start_verification() {
    auto info = make_shared<certificate_async_operation::info>();
    const endpoints_result ends = inner.endpoints();
    info->local_address = ends.local;
    info->remote_address = ends.remote;
    // The chain is judged for the name the connection was opened for, never for the endpoint reached
    // (which is a proxy when the stream goes through one).
    if (info->remote_address.has_value()) info->remote_address->server_name = string(server_name.view());
    info->endpoints_error = static_cast<int32_t>(ends.error);
    auto chain = make_shared<array<array<unsigned char>>>();
    if (const array<byte_array>* received_chain = engine.server_certificate_chain()) {
        for (const byte_array& block : *received_chain) {
            array<unsigned char> copy;
            copy.append(block.view());
            chain->push_back(std::move(copy));
        }
    }
    info->certificates = chain;
    info->client_certificate_requested = engine.certificate_requested();
    if (socket_options.certificate_callback) {
        info->completion_dispatcher = own_thread;
        info->completion = [this](const shared_ptr<certificate_async_operation::info>& done) {
            tls_certificate_async_operation_complete(done);
        };
        pending_certificate_operation = info;
        info->tracker = &pending_certificate_operation;
        if (socket_options.callback_dispatcher) {
            auto callback = socket_options.certificate_callback;
            auto_ptr<message> m(new message::from_callback(
                [callback, info]() mutable { callback(certificate_async_operation(info)); }));
            m->fill_location(location::current());
            socket_options.callback_dispatcher->post(std::move(m));
        } else {
            socket_options.certificate_callback(certificate_async_operation(info));
        }
        return;
    }
    if (socket_options.certificate_store) {
        info->accepted = certificate_async_operation::trusted_by(*info, *socket_options.certificate_store);
    }
    tls_certificate_async_operation_complete(info);
}

void client_stream_socket::background::tls_certificate_async_operation_complete(
    const shared_ptr<certificate_async_operation::info>& info) {
    if (!info->accepted) {
        certificate_rejected = true;
        engine.abort_with_alert(ztls::alert::fatal(ztls::alert_description::bad_certificate), location::current(),
                                string());
        return;
    }
    if (engine.certificate_requested()) {
        shared_ptr<ztls::private_certificate> candidate;
        if (info->client_certificate) {
            auto loaded = make_shared<ztls::private_certificate>(&info->client_certificate->blocks);
            if (loaded->is_usable()) candidate = loaded;
        }
        if (!candidate && socket_options.client_certificate && socket_options.client_certificate->is_usable())
            candidate = socket_options.client_certificate;
        if (candidate) {
            engine.set_client_certificate(candidate);
        } else if (auto s = incident::custom(location::current(), log_name.view(), incident::level_debug, {})) {
            s.append_message(
                "zel::network::low_latency::tls::client_stream_socket::background::"
                "tls_certificate_async_operation_complete\nA TLS server did ask for a client certificate, but no "
                "appropriate one was found.");
            s.set_detail("Local Address", info->local_address.has_value() ? info->local_address->to_string().view()
                                                                          : string("nullptr").view());
            s.set_detail("Remote Address", info->remote_address.has_value() ? info->remote_address->to_string().view()
                                                                            : string("nullptr").view());
            s.set_detail("TLS Server Name", server_name.view());
        }
    }
    engine.accept_server_certificate();
}

// ---- the socket --------------------------------------------------------------------------------------------

const uuid& client_stream_socket::type_id() noexcept {
    static const uuid id{0x192b24bc, 0x12eb, 0x409a, {0xb5, 0x0f, 0xcd, 0x87, 0x97, 0x05, 0x0c, 0xda}};
    return id;
}

client_stream_socket::client_stream_socket(stream_socket&& inner, const ztls::client2::options& engine_options,
                                           const options& socket_options) {
    stream_socket held(std::move(inner));
    const background_object::owner<background>::factory make =
        [&held, &engine_options, &socket_options](background_object::owner<background>::storage_type& storage,
                                                  const shared_ptr<message::dispatcher>& dispatcher) {
            return new (static_cast<void*>(&storage)) background(held, engine_options, socket_options, dispatcher);
        };
    // The inner socket runs the construction on its own thread.
    stream_socket& runner = held;
    owner_.reset(new background_object::owner<background>(runner, make));
    if (owner_->object() == nullptr) {
        owner_.reset();
        throw general_exception("_background.is_null()");
    }
}

client_stream_socket::client_stream_socket(client_stream_socket&& other) noexcept : owner_(std::move(other.owner_)) {}

client_stream_socket::~client_stream_socket() {
    if (owner_ && owner_->object() != nullptr) {
        if (auto s = incident::debug_general())
            s.append_message("zel::network::low_latency::tls::client_stream_socket::~client_stream_socket");
    }
    owner_.reset();
}

client_stream_socket::background* client_stream_socket::object() const noexcept {
    return owner_ ? owner_->object() : nullptr;
}

void* client_stream_socket::query_interface(const uuid& id) {
    if (id == type_id()) return this;
    background* b = object();
    return b != nullptr && b->inner ? b->inner.query_interface(id) : nullptr;
}

F client_stream_socket::flags() {
    background* b = object();
    if (b == nullptr) return F::error;
    std::lock_guard<std::mutex> g(b->lock);
    return b->flags;
}

stream_socket::transfer_result client_stream_socket::read(array_ref<unsigned char> buffer) {
    background* b = object();
    if (b == nullptr) return {0, stream_socket::transfer_error::general};
    stream_socket::transfer_result result;
    {
        std::lock_guard<std::mutex> g(b->lock);
        if (!b->received.empty()) {
            const int32_t n = std::min(buffer.size(), b->received.size());
            std::memcpy(buffer.data(), b->received.data(), static_cast<size_t>(n));
            b->received.erase(0, n);
            return {n, stream_socket::transfer_error::no_error};
        }
        if (has(b->flags, static_cast<uint32_t>(F::read_finished) | plaintext_ended)) {
            b->flags = with(without(b->flags, plaintext_ended), static_cast<uint32_t>(F::read_finished));
            return {0, stream_socket::transfer_error::finished};
        }
        b->flags = with(b->flags, static_cast<uint32_t>(F::read_would_block));
        result = {0, stream_socket::transfer_error::would_block};
    }
    b->inner.set_would_block(F::read_would_block);
    return result;
}

stream_socket::transfer_result client_stream_socket::write(array_const_ref<unsigned char> data) {
    background* b = object();
    if (b == nullptr) return {0, stream_socket::transfer_error::general};
    bool was_empty;
    int32_t n;
    {
        std::lock_guard<std::mutex> g(b->lock);
        if (has(b->flags, static_cast<uint32_t>(F::write_finished | F::finishing_write)))
            return {0, stream_socket::transfer_error::finished};
        if (has(b->flags, static_cast<uint32_t>(F::write_would_block)))
            return {0, stream_socket::transfer_error::would_block};
        if (b->to_send.capacity() < buffer_step) b->to_send.reserve(buffer_step);
        const int32_t free = b->to_send.capacity() - b->to_send.size();
        if (free == 0) {
            b->flags = with(b->flags, static_cast<uint32_t>(F::write_would_block));
            return {0, stream_socket::transfer_error::would_block};
        }
        was_empty = b->to_send.empty();
        n = std::min(data.size(), free);
        b->to_send.append(data.data(), n);
    }
    if (was_empty) b->inner.post_flags_changed();
    return {n, stream_socket::transfer_error::no_error};
}

F client_stream_socket::finish_write() {
    background* b = object();
    if (b == nullptr) return F::error;
    F now;
    {
        std::lock_guard<std::mutex> g(b->lock);
        if (has(b->flags, static_cast<uint32_t>(F::write_finished | F::finishing_write))) return b->flags;
        b->flags = with(b->flags, static_cast<uint32_t>(F::finishing_write));
        now = b->flags;
    }
    b->inner.post_flags_changed();
    return now;
}

F client_stream_socket::set_flags_changed_callback(flags_changed_callback&& callback) {
    background* b = object();
    if (b == nullptr) return F::error;
    std::lock_guard<std::mutex> g(b->lock);
    if (&callback != &b->owner_callback) b->owner_callback = std::move(callback);
    return b->flags;
}

void client_stream_socket::set_would_block(F mask) {
    background* b = object();
    if (b == nullptr) return;
    {
        std::lock_guard<std::mutex> g(b->lock);
        if (any(mask, F::read_would_block)) b->flags = with(b->flags, static_cast<uint32_t>(F::read_would_block));
        if (any(mask, F::write_would_block)) b->flags = with(b->flags, static_cast<uint32_t>(F::write_would_block));
    }
    b->inner.post_flags_changed();
}

endpoints_result client_stream_socket::endpoints() {
    background* b = object();
    if (b == nullptr) return {{}, {}, endpoints_error::general};
    return b->inner.endpoints();
}

void client_stream_socket::get_errors(error_stack& out) {
    if (background* b = object()) b->inner.get_errors(out);
}

void client_stream_socket::fail(error_stack&& errors) {
    if (background* b = object()) b->inner.fail(std::move(errors));
}

void client_stream_socket::post_flags_changed() {
    background* b = object();
    if (b == nullptr) return;
    {
        std::lock_guard<std::mutex> g(b->lock);
        b->flags = with(b->flags, static_cast<uint32_t>(F::posted_flags_changed));
    }
    b->inner.post_flags_changed();
}

void client_stream_socket::construct_object(background_object::holder& holder) {
    if (background* b = object()) b->inner.construct_object(holder);
}

void client_stream_socket::add_traffic_meter(const shared_ptr<traffic_meter>& meter) {
    if (background* b = object()) b->inner.add_traffic_meter(meter);
}

void client_stream_socket::remove_traffic_meter(const shared_ptr<traffic_meter>& meter) {
    if (background* b = object()) b->inner.remove_traffic_meter(meter);
}

stream_socket make_client_stream_socket(stream_socket&& inner, const ztls::options& record, const address& server,
                                        const client_stream_socket::options& socket_options) {
    auto engine_options = make_client_options(record);
    const array_const_ref<char> name = server_name_of(server);
    if (!name.empty()) {
        engine_options.server_names.clear();
        ztls::client2::options::server_name entry;
        entry.name = string(name);
        engine_options.server_names.push_back(std::move(entry));
    }
    try {
        return stream_socket::make<client_stream_socket>(std::move(inner), engine_options, socket_options);
    } catch (const general_exception&) {
        return stream_socket();
    }
}

}  // namespace zel::network::low_latency::tls
