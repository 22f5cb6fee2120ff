#include "zel_runtime_report.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "Posix/zel_posix_fd.h"
#include "zel_msg_loop.h"

namespace zel::hidden {
namespace {

std::atomic<runtime_report_observer> observer{nullptr};
const std::int64_t process_start_us = zel::posix::monotonic_now_us();

}  // namespace

void set_runtime_report_observer(runtime_report_observer o) noexcept { observer.store(o); }

void report_runtime_incident(const runtime_report& r) noexcept {
    if (runtime_report_observer o = observer.load()) o(r);
    // Until the incident log takes these statements they go to the standard error stream.
    const char* file = r.where.file ? r.where.file : "";
    if (r.what == runtime_report::kind::busy_code) {
        const std::int64_t unix_us = zel::posix::realtime_now_us() - (zel::message_loop::now_us() - r.start_us);
        const std::int64_t uptime_us =
            zel::posix::monotonic_now_us() - process_start_us - (zel::message_loop::now_us() - r.start_us);
        std::fprintf(stderr,
                     "Warning: Busy Code at %s:%d; Unix Timestamp: %" PRId64 "; Uptime Timestamp: %" PRId64
                     "; Duration: %" PRId64 "\n",
                     file, r.where.line, unix_us, uptime_us, r.duration_us);
    } else {
        std::fprintf(stderr, "Bug: %s at %s:%d; What: %s\n", r.message, file, r.where.line, r.reason);
    }
}

}  // namespace zel::hidden
