#include "zel_ticker.h"

#include <utility>

#include "zel_per_thread_registry.h"
#include "zel_runtime_report.h"

namespace zel {

// The record under the registry key: the number of holds and the ticker. It keeps the thread's registry
// while it exists.
struct ticker::registration {
    std::int32_t count = 1;
    per_thread_registry::holder registry;
    ticker* instance = nullptr;
};

ticker::registration* ticker::find_registration() {
    per_thread_registry::holder h;
    per_thread_registry::acquire(h);
    return static_cast<registration*>(per_thread_registry::find(h, registry_key));
}

namespace {

// The number of ticks k with last < k <= now and (phase + k) mod period = 0.
std::int32_t periods_passed(std::int32_t last, std::int32_t now, std::int32_t phase, std::int32_t period) {
    if (now <= last) return 0;
    const std::int64_t first_hit = (period - phase % period) % period;  // the smallest k >= 0 that fires
    auto hits_up_to = [&](std::int64_t x) -> std::int64_t { return x < first_hit ? 0 : (x - first_hit) / period + 1; };
    return static_cast<std::int32_t>(hits_up_to(now) - hits_up_to(last));
}

}  // namespace

ticker& ticker::acquire_shared() {
    if (registration* r = find_registration()) {
        ++r->count;
        return *r->instance;
    }
    auto* r = new registration();
    per_thread_registry::acquire(r->registry);
    try {
        r->instance = new ticker();
        per_thread_registry::set(r->registry, registry_key, r);
    } catch (...) {
        delete r->instance;
        delete r;
        throw;
    }
    return *r->instance;
}

void ticker::release_thread_registration() noexcept {
    registration* r = find_registration();
    if (!r || --r->count > 0) return;
    per_thread_registry::set(r->registry, registry_key, nullptr);  // removing never allocates
    delete r->instance;
    delete r;  // releases the registry
}

ticker::ticker() : start_(zel::message_loop::now_us()) {
    source_.post_delayed_mode2(zel::make_fun_message(zel::callback<void()>(this, &ticker::tick)), tick_ms);
}

ticker::~ticker() {
    compact();
    entries_.clear();
    source_.cancel_all();
}

ticker::entry::entry(const zel::location& where, zel::callback<void(std::int32_t)> cb, std::int32_t ph,
                     std::int32_t per)
    : location(where), callback(std::move(cb)), phase(ph), period(per) {}

ticker::entry::~entry() { release_thread_registration(); }

zel::shared_ptr<ticker::entry> ticker::add(zel::callback<void(std::int32_t)> callback, std::int32_t period_ms,
                                           const zel::location& where) {
    const std::int64_t ms = period_ms < 1 ? 1 : period_ms;  // wide: rounding up must not overflow
    const auto period = static_cast<std::int32_t>((ms + (tick_ms - 1)) / tick_ms);
    const std::int32_t id = next_id_++;
    acquire_shared();  // the entry's hold, given back by its destructor
    zel::shared_ptr<entry> e;
    try {
        e = zel::make_shared<entry>(where, std::move(callback), id % period, period);
    } catch (...) {
        release_thread_registration();
        throw;
    }
    entries_.push_back(zel::weak_ptr<entry>(e));
    return e;
}

void ticker::compact() {
    std::int32_t write = 0;
    for (std::int32_t read = 0; read < entries_.size(); ++read) {
        if (entries_[read].expired()) continue;
        if (write != read) entries_[write] = std::move(entries_[read]);
        ++write;
    }
    entries_.pop_back(entries_.size() - write);
}

void ticker::tick() {
    acquire_shared();  // a callback may drop the last subscription
    struct release_on_exit {
        ~release_on_exit() { release_thread_registration(); }
    } release;
    const std::int64_t elapsed_ms = (zel::message_loop::now_us() - start_) / 1000;
    const auto now = static_cast<std::int32_t>(elapsed_ms / tick_ms);
    if (now != last_tick_) {
        bool dead = false;
        for (std::int32_t k = 0; k < entries_.size(); ++k) {
            zel::shared_ptr<entry> e = entries_[k].lock();
            if (!e) {
                dead = true;
                continue;
            }
            const std::int32_t m = periods_passed(last_tick_, now, e->phase, e->period);
            // A subscriber that throws is reported; the others still get this tick, and it is recorded.
            if (m > 0) hidden::run_reporting_bugs(e->location, "Ticker callback threw", [&] { e->callback(m); });
        }
        if (dead) compact();
        last_tick_ = now;
    }
}

}  // namespace zel
