#include "zel_runtime_report.h"

#include <atomic>

#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_time_platform.h"

namespace zel::hidden {
namespace {

std::atomic<runtime_report_observer> observer{nullptr};

}  // namespace

void set_runtime_report_observer(runtime_report_observer o) noexcept { observer.store(o); }

void report_runtime_incident(const runtime_report& r) noexcept {
    if (runtime_report_observer o = observer.load()) o(r);
    try {
        if (r.what == runtime_report::kind::busy_code) {
            // Both stamps are taken at the start of the handler: now minus the time it ran.
            const std::int64_t elapsed_us = zel::message_loop::now_us() - r.start_us;
            const std::int64_t unix_us = zel::time::now_us() - elapsed_us;
            const std::int64_t uptime_us =
                (zel::time::performance_counter_value() - zel::time::process_start_counter()) / 1000 - elapsed_us;
            if (auto s = zel::incident::warning(r.where, {}, {1, zel::incident::general::domain()})) {
                s.set_detail_int64("Unix Timestamp", "%{}", unix_us);
                s.set_detail_int64("Uptime Timestamp", "%{}", uptime_us);
                s.set_detail_int64("Duration", "%{}", r.duration_us);
            }
        } else if (auto s = zel::incident::bug(r.where)) {
            s.append_message(r.message);
            s.set_detail("Exception", r.reason);
        }
    } catch (...) {
        // Reporting must never add a failure of its own.
    }
}

}  // namespace zel::hidden
