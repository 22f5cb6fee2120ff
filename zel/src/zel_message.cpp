#include "zel_message.h"

#include <utility>

#include "zel_msg_loop.h"

namespace zel {

message::~message() = default;

void message::fill_location(const zel::location& where) noexcept {
    if (location.file == nullptr || location.file[0] == '\0') location = where;
}

std::int32_t delay_ms_from_us(std::int64_t us) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(us / 1000)));
}

// dispatcher

message::dispatcher::multi_thread_context::~multi_thread_context() = default;

message::dispatcher::~dispatcher() = default;

void message::dispatcher::post_background_work(zel::auto_ptr<message> work, zel::auto_ptr<message> completion) {
    const zel::location here = zel::location::current();
    // The completion is ours until it is posted; posting the work first keeps their order.
    work->fill_location(here);
    post(std::move(work), 0, immediate, nullptr, nullptr);
    completion->fill_location(here);
    post(std::move(completion), 0, immediate, nullptr, nullptr);
}

message_id message::dispatcher::post(zel::auto_ptr<message> m, const void* target, const void* cookie,
                                     const zel::location& where) {
    m->fill_location(where);
    return post(std::move(m), 0, immediate, target, cookie);
}

// source

message::source::source(zel::shared_ptr<dispatcher> d) noexcept : dispatcher_(std::move(d)) {}

message::source::source(const source& other) noexcept : dispatcher_(other.dispatcher_) {}

message::source& message::source::operator=(const source& other) noexcept {
    if (this != &other) {
        cancel_all();
        dispatcher_ = other.dispatcher_;
    }
    return *this;
}

message::source::~source() { cancel_all(); }

void message::source::post_routed(zel::auto_ptr<message> m, std::int32_t delay_ms, std::int32_t mode,
                                  const void* cookie, const zel::location& where) {
    if (dispatcher_) {
        m->fill_location(where);
        dispatcher_->post(std::move(m), delay_ms, mode, this, cookie);
    } else {
        zel::message_loop::post(std::move(m), delay_ms, mode, this, cookie, where);
    }
}

message::source& message::source::post(zel::auto_ptr<message> m, const zel::location& where) {
    post_routed(std::move(m), 0, immediate, nullptr, where);
    return *this;
}

message::source& message::source::post_with_cookie(zel::auto_ptr<message> m, const void* cookie,
                                                   const zel::location& where) {
    post_routed(std::move(m), 0, immediate, cookie, where);
    return *this;
}

message::source& message::source::post_delayed(zel::auto_ptr<message> m, std::int32_t delay_ms,
                                               const zel::location& where) {
    post_routed(std::move(m), delay_ms, one_shot, nullptr, where);
    return *this;
}

message::source& message::source::post_delayed_us(zel::auto_ptr<message> m, std::int64_t delay_us,
                                                  const zel::location& where) {
    post_routed(std::move(m), delay_ms_from_us(delay_us), one_shot, nullptr, where);
    return *this;
}

message::source& message::source::post_delayed_mode2(zel::auto_ptr<message> m, std::int32_t period_ms,
                                                     const zel::location& where) {
    post_routed(std::move(m), period_ms, repeating, nullptr, where);
    return *this;
}

message::source& message::source::post_delayed_mode2_us(zel::auto_ptr<message> m, std::int64_t period_us,
                                                        const zel::location& where) {
    post_routed(std::move(m), delay_ms_from_us(period_us), repeating, nullptr, where);
    return *this;
}

void message::source::cancel_all() noexcept {
    if (dispatcher_)
        dispatcher_->cancel_target(this);
    else
        zel::message_loop::cancel_all(this);
}

zel::shared_ptr<message::dispatcher::multi_thread_context> message::source::multi_thread_context() const {
    if (dispatcher_) return dispatcher_->get_multi_thread_context();
    return zel::message_loop::multi_thread_context();
}

// holder

message::holder::~holder() {
    message_.reset();
    // ~source cancels what is queued and releases the dispatcher.
}

void message::holder::set(zel::auto_ptr<message> m, const zel::location& where) {
    m->fill_location(where);
    zel::auto_ptr<message> old = std::move(message_);
    message_ = std::move(m);
}

void message::holder::post_held(std::int32_t delay_ms, std::int32_t mode, const zel::location& where) {
    if (!message_) return;
    post_routed(std::move(message_), delay_ms, mode, nullptr, where);
}

void message::holder::post(const zel::location& where) { post_held(0, immediate, where); }

void message::holder::post_delayed_ms(std::int32_t delay_ms, const zel::location& where) {
    post_held(delay_ms, one_shot, where);
}

void message::holder::post_delayed_us(std::int64_t delay_us, const zel::location& where) {
    post_held(delay_ms_from_us(delay_us), one_shot, where);
}

void message::holder::reset() noexcept {
    cancel_all();
    message_.reset();
}

}  // namespace zel
