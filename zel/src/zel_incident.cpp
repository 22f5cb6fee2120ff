#include "zel_incident.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "zel_error.h"
#include "zel_msg_loop.h"
#include "zel_number.h"
#include "zel_time_platform.h"

namespace zel::incident {
namespace {

// Guards the process-wide log pointer, log.count, log.pending, log.skip_notice, the swaps of
// log.filters and of pending with delivering. Not recursive: code that runs under it with callouts
// (filters) raises the thread's depth so that whatever it logs is dropped before the lock is taken.
std::mutex incident_lock;

// Incident code running on this thread: statements started meanwhile are dropped.
thread_local int32_t depth = 0;

struct depth_guard {
    depth_guard() noexcept { ++depth; }
    ~depth_guard() { --depth; }
    depth_guard(const depth_guard&) = delete;
    depth_guard& operator=(const depth_guard&) = delete;
};

const uint32_t startup_thread = static_cast<uint32_t>(::gettid());

std::atomic<commit_hook> hook{nullptr};
std::atomic<persistent_writer> writer{nullptr};

constexpr int32_t flood_on = 1000;
constexpr int32_t flood_off = 500;
constexpr int64_t delivery_budget_ms = 50;

}  // namespace

namespace hidden {

// Entries in insertion order; removal order is always insertion order.
class entry_ring {
public:
    int32_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    void push(auto_ptr<entry> e) {
        const int32_t length = slots_.size();
        if (size_ == length) {
            if (head_ != 0) {
                slots_.insert(head_, std::move(e));
                ++head_;
            } else {
                slots_.push_back(std::move(e));
            }
        } else {
            slots_[(head_ + size_) % length] = std::move(e);
        }
        ++size_;
    }

    auto_ptr<entry> pop() noexcept {
        if (size_ == 0) return auto_ptr<entry>();
        auto_ptr<entry> e = std::move(slots_[head_]);
        --size_;
        head_ = size_ == 0 ? 0 : (head_ + 1) % slots_.size();
        return e;
    }

    void swap(entry_ring& other) noexcept {
        std::swap(slots_, other.slots_);
        std::swap(head_, other.head_);
        std::swap(size_, other.size_);
    }

private:
    array<auto_ptr<entry>> slots_;
    int32_t head_ = 0;
    int32_t size_ = 0;
};

// The process-wide queue between committing threads and the main loop.
class log {
public:
    shared_ptr<message::dispatcher::multi_thread_context> main_loop;
    entry_ring delivering;                      // main thread only
    auto_ptr<message::holder> deliver_message;  // main thread only; dropped there when the last consumer goes
    int32_t count = 1;                          // under the lock
    array<filter_ptr> filters;                  // under the lock
    entry_ring pending;                         // under the lock
    auto_ptr<entry> skip_notice;                // under the lock

    // Takes one reference on the process-wide log; null when there is none. Under the lock.
    static log* retain_current() noexcept;
    // Releases one reference; the caller holds the lock. Returns the log when it must be destroyed
    // (outside the lock, so that nothing destroyed with it runs under the lock).
    log* release_locked() noexcept { return --count == 0 ? this : nullptr; }

    static log* retain_if_exists(filter_result& wanted, const filter_input& input) noexcept;
    static void push(log* l, auto_ptr<entry> e);
};

log* current_log = nullptr;  // under the lock

void release(log* l) noexcept {
    log* doomed;
    {
        std::lock_guard<std::mutex> lock(incident_lock);
        doomed = l->release_locked();
    }
    delete doomed;
}

// The consumers and their filters, on the main thread.
class dispatcher {
public:
    dispatcher();
    ~dispatcher();

    void add(consumer* c);
    void remove(consumer* c) noexcept;
    void deliver();

    int32_t count = 0;
    message::source source;
    log* the_log = nullptr;
    array<consumer*> consumers;
    array<filter_ptr> filters;

private:
    // The position of a running delivery in `consumers`, kept right when a consumer is removed
    // meanwhile; one per nested delivery.
    struct delivery_cursor {
        int32_t index;
        delivery_cursor* outer;
    };
    delivery_cursor* cursors_ = nullptr;

    message_loop::instance loop_;
    void rebuild_filters();
    auto_ptr<message> make_deliver_message();
};

dispatcher* current_dispatcher = nullptr;  // main thread only

namespace {

void wake() noexcept {
    log* l;
    {
        std::lock_guard<std::mutex> lock(incident_lock);
        l = log::retain_current();
    }
    if (l == nullptr) return;
    if (l->delivering.empty()) {
        std::lock_guard<std::mutex> lock(incident_lock);
        l->pending.swap(l->delivering);
    }
    if (!l->delivering.empty() && l->deliver_message) l->deliver_message->post();
    release(l);
}

auto_ptr<entry> new_entry(const location& where, uint32_t thread_id, array_const_ref<char> correlation_id, int64_t time,
                          int32_t level, incident_code code) {
    auto_ptr<entry> e(new entry);
    where.append_to(e->origin);
    e->thread_id = thread_id;
    e->correlation_id.assign(correlation_id);
    e->time = time;
    e->level = level;
    e->code = code.code;
    e->domain = code.domain;
    return e;
}

}  // namespace

log* log::retain_current() noexcept {
    if (current_log == nullptr) return nullptr;
    ++current_log->count;
    return current_log;
}

log* log::retain_if_exists(filter_result& wanted, const filter_input& input) noexcept {
    wanted = 0;
    if (depth > 0) return nullptr;
    std::lock_guard<std::mutex> lock(incident_lock);
    log* l = current_log;
    if (l == nullptr) return nullptr;
    {
        depth_guard in_filters;
        for (int32_t i = l->filters.size() - 1; i >= 0; --i) {
            try {
                wanted |= (*l->filters[i])(input);
            } catch (...) {
                // A filter that throws wants nothing.
            }
        }
    }
    if (wanted == 0) return nullptr;

    const int32_t pending = l->pending.size();
    if (pending >= flood_on && !l->skip_notice) {
        try {
            l->skip_notice = new_entry(location::current(), current_thread_id(), {}, time::now_us(), level_warning, {});
            l->skip_notice->message.assign(
                "zel::incident::hidden::log::retain_if_exists\n"
                "Skipping incident entries due to excessive reporting activity");
        } catch (...) {
            l->skip_notice.reset();
            wanted = 0;
            return nullptr;
        }
    }
    if (pending < flood_off || !l->skip_notice) {
        ++l->count;
        return l;
    }
    wanted = 0;
    try {
        stable_array_pair& counted = l->skip_notice->details.find_or_insert(input.origin);
        int32_t n = 0;
        if (!counted.value_to_int(n)) n = 0;
        counted.set_value_int(n + 1);
    } catch (...) {
        // The count is lost; the statement stays refused.
    }
    return nullptr;
}

void log::push(log* l, auto_ptr<entry> e) {
    std::lock_guard<std::mutex> lock(incident_lock);
    const bool was_empty = l->pending.empty();
    if (l->skip_notice) l->pending.push(std::move(l->skip_notice));
    l->pending.push(std::move(e));
    if (was_empty) {
        auto_ptr<message> m = make_fun_message(callback<void()>(&wake));
        m->fill_location(location::current());
        l->main_loop->post(std::move(m));
    }
}

dispatcher::dispatcher() { current_dispatcher = this; }

dispatcher::~dispatcher() {
    current_dispatcher = nullptr;
    source.cancel_all();
}

auto_ptr<message> dispatcher::make_deliver_message() {
    auto_ptr<message> m(new message::from_callback(one_shot_callback<void()>([this] { deliver(); })));
    m->fill_location(location::current());
    return m;
}

void dispatcher::rebuild_filters() {
    filters.clear();
    for (int32_t i = consumers.size() - 1; i >= 0; --i) {
        const filter_ptr& f = consumers[i]->filter_;
        bool known = false;
        for (int32_t k = 0; k < filters.size() && !known; ++k) known = filters[k].get() == f.get();
        if (!known) filters.push_back(f);
    }
}

void dispatcher::add(consumer* c) {
    bool present = false;
    for (int32_t i = consumers.size() - 1; i >= 0 && !present; --i) present = consumers[i] == c;
    if (!present) consumers.push_back(c);
    rebuild_filters();
    if (the_log != nullptr) {
        {
            std::lock_guard<std::mutex> lock(incident_lock);
            std::swap(filters, the_log->filters);
        }
        rebuild_filters();  // the old list came back; filter references drop outside the lock
        return;
    }
    auto_ptr<log> fresh(new log);
    fresh->main_loop = message_loop::multi_thread_context();
    fresh->deliver_message.reset(new message::holder);
    fresh->filters = filters;
    {
        std::lock_guard<std::mutex> lock(incident_lock);
        if (current_log == nullptr) {
            current_log = fresh.get();
            the_log = fresh.release();
        } else {
            the_log = current_log;
            ++the_log->count;
        }
    }
    deliver();
}

void dispatcher::remove(consumer* c) noexcept {
    for (int32_t i = consumers.size() - 1; i >= 0; --i) {
        if (consumers[i] == c) {
            consumers.erase(i, 1);
            // Those after it moved down by one, the consumer being served among them.
            for (delivery_cursor* d = cursors_; d != nullptr; d = d->outer)
                if (i < d->index) --d->index;
            break;
        }
    }
    if (the_log == nullptr) return;
    if (consumers.empty()) {
        // The holder belongs to the main thread: drop it here, before the last reference to the log
        // may go on another thread.
        the_log->deliver_message.reset();
        log* doomed;
        array<filter_ptr> old_filters;
        {
            std::lock_guard<std::mutex> lock(incident_lock);
            if (current_log == the_log) current_log = nullptr;
            std::swap(old_filters, the_log->filters);
            doomed = the_log->release_locked();
        }
        delete doomed;
        the_log = nullptr;
        filters.clear();
        return;
    }
    bool shared = false;
    for (int32_t i = 0; i < consumers.size() && !shared; ++i) shared = consumers[i]->filter_.get() == c->filter_.get();
    if (shared) return;
    rebuild_filters();
    {
        std::lock_guard<std::mutex> lock(incident_lock);
        std::swap(filters, the_log->filters);
    }
    rebuild_filters();
}

void dispatcher::deliver() {
    log* l = the_log;
    if (l == nullptr) return;
    // Consumers may come and go while they consume: keep this dispatcher and the log alive.
    ++count;
    {
        std::lock_guard<std::mutex> lock(incident_lock);
        ++l->count;
    }
    const int64_t start = time::performance_counter_value();
    int64_t elapsed_ms = 0;
    bool finished = false;
    while (!finished) {
        auto_ptr<entry> next = l->delivering.pop();
        if (!next) {
            if (l->deliver_message && the_log == l) {
                l->deliver_message->set(make_deliver_message());
                {
                    std::lock_guard<std::mutex> lock(incident_lock);
                    l->pending.swap(l->delivering);
                }
                if (!l->delivering.empty()) l->deliver_message->post();
            }
            finished = true;
            break;
        }
        const shared_ptr<const entry> shared(next.release());
        // Consumers may remove others inside consume: the cursor follows them, so each consumer still
        // registered gets the entry once.
        delivery_cursor cursor{consumers.size() - 1, cursors_};
        cursors_ = &cursor;
        for (; cursor.index >= 0; --cursor.index) {
            if (cursor.index >= consumers.size()) continue;
            consumer* c = consumers[cursor.index];
            depth_guard in_consumer;
            filter_input input;
            input.origin = shared->origin;
            input.correlation_id = shared->correlation_id;
            input.level = severity{shared->level};
            input.code = shared->code;
            input.domain = shared->domain;
            const filter_ptr f = c->filter_;
            try {
                if (f && (*f)(input) != 0) c->consume(shared);
            } catch (...) {
                // Consumers must not throw; one that does loses this entry, the others still get it.
            }
        }
        cursors_ = cursor.outer;
        elapsed_ms = (time::performance_counter_value() - start) / 1000000;
        if (elapsed_ms >= delivery_budget_ms) break;
    }
    if (!finished && the_log == l) source.post_delayed(make_deliver_message(), static_cast<int32_t>(elapsed_ms));
    release(l);
    if (--count == 0) delete this;
}

}  // namespace hidden

// ---- levels and domains --------------------------------------------------------------------

array_const_ref<char> level_name(int32_t level) noexcept {
    switch (level) {
        case level_request_only:
            return "Request Only";
        case level_debug:
            return "Debug";
        case level_info:
            return "Info";
        case level_warning:
            return "Warning";
        case level_error:
            return "Error";
        case level_bug:
            return "Bug";
        default:
            return "???";
    }
}

domain::~domain() = default;

void domain::describe(string& out, int32_t code) const {
    out.append(name());
    out += '(';
    fixed_string digits;
    digits.append_int(code);
    out.append(digits.view());
    out += ')';
}

namespace general {

array_const_ref<char> _domain::name() const noexcept { return "GENERAL"; }

void _domain::describe(string& out, int32_t code) const {
    out.append(code == 0 ? array_const_ref<char>("Message") : code == 1 ? "Busy Code" : "???");
}

const incident::domain* domain() noexcept {
    static const _domain instance;
    return &instance;
}

}  // namespace general

uint32_t current_thread_id() noexcept { return static_cast<uint32_t>(::gettid()); }
uint32_t startup_thread_id() noexcept { return startup_thread; }

void set_commit_hook(commit_hook h) noexcept { hook.store(h); }
void set_persistent_writer(persistent_writer w) noexcept { writer.store(w); }

// ---- statements ----------------------------------------------------------------------------

custom::custom(const location& where, array_const_ref<char> correlation_id, int32_t level, incident_code code) {
    const int64_t now = time::now_us();
    if (depth > 0) return;
    // The origin text "file:line" for the filters, on the stack while nobody wants the statement.
    const array_const_ref<char> file = where.file_name();
    char digits[34];
    const int32_t digit_count = format_unsigned(digits, static_cast<uint32_t>(where.line), 10);
    char text[256];
    const int32_t length = file.size() + 1 + digit_count;
    if (length > static_cast<int32_t>(sizeof text)) return;  // no source file name is that long
    std::memcpy(text, file.data(), static_cast<size_t>(file.size()));
    text[file.size()] = ':';
    std::memcpy(text + file.size() + 1, digits, static_cast<size_t>(digit_count));

    filter_input input;
    input.origin = array_const_ref<char>(text, length);
    input.correlation_id = correlation_id;
    input.level = severity{level};
    input.code = code.code;
    input.domain = code.domain;
    log_ = hidden::log::retain_if_exists(wanted_, input);
    if (log_ == nullptr) return;
    try {
        entry_ = auto_ptr<entry>(new entry);
        entry_->origin.assign(input.origin);
        entry_->thread_id = current_thread_id();
        entry_->correlation_id.assign(correlation_id);
        entry_->time = now;
        entry_->level = level;
        entry_->code = code.code;
        entry_->domain = code.domain;
    } catch (...) {
        entry_.reset();
        hidden::release(std::exchange(log_, nullptr));
        wanted_ = 0;
    }
}

custom::custom(custom&& other) noexcept
    : entry_(std::move(other.entry_)),
      wanted_(std::exchange(other.wanted_, 0)),
      log_(std::exchange(other.log_, nullptr)),
      scratch_(std::move(other.scratch_)),
      persist_(std::exchange(other.persist_, false)),
      cancelled_(std::exchange(other.cancelled_, false)) {}

custom& custom::append_message(array_const_ref<char> text) {
    entry_->message.append(text);
    return *this;
}

custom& custom::set_detail(array_const_ref<char> key, array_const_ref<char> text) {
    entry_->details.set_move(key, stable_array<char>::intern(text));
    return *this;
}

custom& custom::set_detail_error_code(array_const_ref<char> key, int32_t code, const error_domain& domain) {
    scratch_.clear();
    domain.message(scratch_, code);
    format::format(scratch_, " (%{})", code);
    return set_detail(key, scratch_);
}

custom& custom::append_payload(array_const_ref<char> text) {
    entry_->payload.append(text);
    return *this;
}

void custom::commit() noexcept {
    if (log_ != nullptr && entry_ && !cancelled_) {
        depth_guard in_commit;
        if (commit_hook h = hook.load()) h(*entry_);
        if (persist_ || (wanted_ & persist) != 0)
            if (persistent_writer w = writer.load()) w(*entry_);
        if ((wanted_ & (want_entry | deliver)) != want_entry) {
            try {
                hidden::log::push(log_, std::move(entry_));
            } catch (...) {
                // Out of memory while queueing: the entry is dropped, the statement never throws.
            }
        }
    }
    scratch_ = string();
    if (log_ != nullptr) hidden::release(std::exchange(log_, nullptr));
    entry_.reset();
    wanted_ = 0;
}

custom make(const location& where, array_const_ref<char> correlation_id, incident_code code, int32_t level) {
    return custom(where, correlation_id, level, code);
}
custom request_only(const location& where, array_const_ref<char> correlation_id, incident_code code) {
    return custom(where, correlation_id, level_request_only, code);
}
custom debug(const location& where, array_const_ref<char> correlation_id, incident_code code) {
    return custom(where, correlation_id, level_debug, code);
}
custom info(const location& where, array_const_ref<char> correlation_id, incident_code code) {
    return custom(where, correlation_id, level_info, code);
}
custom warning(const location& where, array_const_ref<char> correlation_id, incident_code code) {
    return custom(where, correlation_id, level_warning, code);
}
custom error(const location& where, array_const_ref<char> correlation_id, incident_code code) {
    return custom(where, correlation_id, level_error, code);
}
custom bug(const location& where, array_const_ref<char> correlation_id, incident_code code) {
    return custom(where, correlation_id, level_bug, code);
}
custom debug_general(const location& where) { return custom(where, {}, level_debug, {}); }

// ---- consumers -----------------------------------------------------------------------------

consumer::consumer(array_const_ref<char> name, filter_ptr f)
    : dispatcher_(nullptr), filter_(std::move(f)), name_(name) {
    hidden::dispatcher* d = hidden::current_dispatcher;
    if (d == nullptr) d = new hidden::dispatcher;
    ++d->count;
    dispatcher_ = d;
    try {
        d->add(this);
    } catch (...) {
        d->remove(this);
        if (--d->count == 0) delete d;
        throw;
    }
}

consumer::~consumer() {
    dispatcher_->remove(this);
    holder.reset();
    if (--dispatcher_->count == 0) delete dispatcher_;
}

void consumer::notify() { holder.post(location::current()); }

void consumer::set_filter(filter_ptr f) {
    filter_ptr previous = std::exchange(filter_, std::move(f));
    try {
        dispatcher_->add(this);
    } catch (...) {
        filter_ = std::move(previous);
        dispatcher_->add(this);
        throw;
    }
}

}  // namespace zel::incident
