#pragma once
// The log statements of the runtime (message loop, background work, thread entries, thread servers, the
// ticker) leave through this one function, which hands them to the incident log.

#include <cstdint>
#include <exception>

#include "zel_location.h"

namespace zel::hidden {

struct runtime_report {
    enum class kind {
        busy_code,  // Warning, GENERAL code 1 "Busy Code": a handler ran 150 ms or longer
        bug,        // Bug, GENERAL code 0: an exception escaped a handler, a background work or a thread
    };
    kind what;
    zel::location where;           // the poster's location (busy code, handlers) or the thread's starter
    const char* message = "";      // bug: what was running ("Message handler threw", ...)
    const char* reason = "";       // bug: the exception's text
    std::int64_t start_us = 0;     // busy code: the loop clock when the handler began
    std::int64_t duration_us = 0;  // busy code: how long it ran
};

// Commits a Warning in the GENERAL domain with code 1 ("Busy Code") and the details "Unix Timestamp",
// "Uptime Timestamp" and "Duration" (microseconds), or a Bug whose message says what was running and
// whose detail "Exception" holds the exception's text; both at `where`. Never throws; any thread.
void report_runtime_incident(const runtime_report& r) noexcept;

// Runs `f` as a boundary: an exception escaping it goes no further and is reported as a Bug at `where` whose
// message is `what`. Returns whether `f` finished normally.
template <class F>
bool run_reporting_bugs(const zel::location& where, const char* what, F&& f) noexcept {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        report_runtime_incident({runtime_report::kind::bug, where, what, e.what()});
    } catch (...) {
        report_runtime_incident({runtime_report::kind::bug, where, what, "unknown exception"});
    }
    return false;
}

// Receives every report before it is logged (tests); null for none. Set while no report can be made.
using runtime_report_observer = void (*)(const runtime_report&);
void set_runtime_report_observer(runtime_report_observer observer) noexcept;

}  // namespace zel::hidden
