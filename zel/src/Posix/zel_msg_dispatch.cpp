#include "Posix/zel_msg_dispatch.h"

#include "zel_runtime_report.h"

namespace zel::hidden {

namespace {
constexpr std::int64_t busy_code_us = 150000;
}

timed_message make_timed_message(message_id id, zel::auto_ptr<message> m, std::int64_t now, std::int64_t units_per_ms,
                                 std::int32_t delay_ms, std::int32_t mode, std::int64_t generation, const void* target,
                                 const void* cookie) {
    const std::int32_t delay = delay_ms < 0 ? 0 : delay_ms;
    timed_message e;
    e.due = now + std::int64_t{delay} * units_per_ms;
    e.id = id;
    e.generation = generation;
    e.msg = std::move(m);
    e.mode = mode == message::repeating ? message::repeating : message::one_shot;
    e.period_ms = delay;
    e.target = target;
    e.cookie = cookie;
    return e;
}

std::int64_t run_handler(message& m, const zel::location& where, std::int64_t start_us,
                         std::int64_t (*now_us)() noexcept, const char* what) noexcept {
    run_reporting_bugs(where, what, [&m] { m.handle(); });
    const std::int64_t end = now_us();
    const std::int64_t duration = end - start_us;
    if (duration >= busy_code_us) {
        runtime_report r{runtime_report::kind::busy_code, where};
        r.start_us = start_us;
        r.duration_us = duration;
        report_runtime_incident(r);
    }
    return end;
}

void posting_context::post(zel::auto_ptr<message> m) {
    std::lock_guard<std::mutex> g(lock_);
    const bool was_empty = incoming_.empty();
    incoming_.push_back({0, std::move(m), nullptr, nullptr});
    if (was_empty) {
        pending_.store(true, std::memory_order_release);
        wake_.signal();
    }
}

void posting_context::take_incoming(ring<queued_message>& into) {
    if (!pending_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> g(lock_);
    incoming_.swap(into);
    pending_.store(false, std::memory_order_relaxed);
    // Posters signal under the lock when the ring turns non-empty, so this drain swallows no wake-up of a
    // message left behind.
    wake_.drain();
}

void background_job::run() noexcept {
    run_reporting_bugs(work_->location, "Background work threw", [this] { work_->handle(); });
    run_reporting_bugs(work_->location, "Background completion lost",
                       [this] { context_->post(std::move(completion_)); });
}

}  // namespace zel::hidden
