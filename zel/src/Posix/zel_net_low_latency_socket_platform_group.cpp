#include "Posix/zel_net_low_latency_socket_platform_group.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Posix/zel_net_low_latency_socket_platform_entry.h"
#include "Posix/zel_net_platform.h"
#include "zel_exception.h"
#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_socket_error.h"
#include "zel_platform_error.h"
#include "zel_runtime_report.h"
#include "zel_time_platform.h"

namespace zel::network::low_latency::platform {

namespace {

using entry_t = socket_group_manager::socket_entry;
using holder_t = background_object::holder;

constexpr char shared_ctor[] = "zel::network::low_latency::platform::socket_group_manager::shared::shared\n";
constexpr char shared_dtor[] = "zel::network::low_latency::platform::socket_group_manager::shared::~shared\n";
constexpr char shared_run[] = "zel::network::low_latency::platform::socket_group_manager::shared::run\n";
constexpr char dispatch_name[] =
    "zel::network::low_latency::platform::socket_group_manager::shared::message_dispatcher::dispatch\n";
// What a message that throws on the group thread is reported as.
constexpr char ignoring_exception[] =
    "zel::network::low_latency::platform::socket_group_manager::shared::message_dispatcher::dispatch\n"
    "Ignoring unhandled exception.";

constexpr std::uint64_t wake_tag = 1;
constexpr std::uint64_t posted_tag = 2;
constexpr int pool_threads = 2;
constexpr std::int32_t longest_wait_ms = 1000;

std::int64_t real_now_us() noexcept {
    try {
        return zel::time::performance_counter_value() / 1000;
    } catch (...) {
        return 0;
    }
}

void log_line(const char* function, array_const_ref<char> sentence, const location& where = location::current()) {
    if (auto s = incident::debug_general(where)) {
        s.append_message(function);
        s.append_message(sentence);
    }
}

int so_error(int fd) noexcept {
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) return errno;
    return code;
}

// Pushes the socket error (when the number has one) and then the platform error with the note.
void push_errors(error_stack& errors, int32_t code, array_const_ref<char> note, bool connect_completion,
                 const location& where) {
    int32_t kind = 0;
    if (win::network::socket_error_kind(code, kind))
        errors.push(kind, socket_error::domain(), where);
    else if (connect_completion && code == ETIMEDOUT)
        // A connection attempt that timed out is a failed connect, like a refused one.
        errors.push(socket_error::cannot_connect, socket_error::domain(), where);
    errors.push(code, win::error::domain(), where, note);
}

}  // namespace

// ---- the group's state, shared by its owners and its thread ---------------------------------------------

struct socket_group_manager::shared::state {
    std::mutex new_lock;
    std::vector<std::unique_ptr<entry_t>> new_entries;
    std::mutex start_lock;
    std::vector<std::unique_ptr<entry_t>> start_queue;
    std::mutex update_lock;
    std::vector<entry_t*> update_queue;
    std::mutex construct_lock;
    std::vector<holder_t*> construct_queue;
    std::mutex destroy_lock;
    std::vector<holder_t*> destroy_queue;
    std::mutex control_lock;
    std::uint32_t control = 0;
    static constexpr std::uint32_t stop_requested = 1;

    zel::posix::event_fd wake_event;
    std::thread thread;  // touched by the group's owners only
    std::atomic<std::thread::id> thread_id{};
    std::atomic<bool> ended{false};  // changed under construct_lock and destroy_lock

    // The group thread's own data.
    zel::shared_ptr<message_dispatcher> dispatcher;
    zel::posix::epoll_set epoll;
    std::vector<std::unique_ptr<entry_t>> active_entries;
    std::vector<std::unique_ptr<entry_t>> incoming;
    std::vector<entry_t*> examine_now;  // entries to look at without waiting (no readiness needed)
    // Spare lists the passes swap with the queues, so that their room is kept from pass to pass.
    std::vector<entry_t*> examine;
    std::vector<entry_t*> update_work;

    void wake() noexcept { wake_event.signal(); }
    bool on_thread() const noexcept { return thread_id.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    template <class T>
    static bool push_and_tell(std::mutex& lock, std::vector<T>& queue, T value) {
        std::lock_guard<std::mutex> g(lock);
        queue.push_back(std::move(value));
        return queue.size() == 1;
    }

    // The group thread itself needs no wake-up: it runs the update pass later in the same pass, or, for an
    // update queued during that pass, does not wait before the next one (updates_pending).
    void queue_update(entry_t* e) {
        if (push_and_tell(update_lock, update_queue, e) && !on_thread()) wake();
    }
    bool updates_pending() {
        std::lock_guard<std::mutex> g(update_lock);
        return !update_queue.empty();
    }

    void run() noexcept;
    void loop();
    void apply_events(entry_t& e, std::uint32_t events);
    void invoke(entry_t& e, const shared_ptr<flags_changed_callback>& callback);
    void rearm(entry_t& e, std::uint32_t flags);
    void take_over_new_entries();
    bool update_pass();
    void close_released();
    void fail_active_entries();
    void finish_background_objects();
};

namespace {

// The epoll mask for an entry's flag word: reads and writes it waits for, and the end of the peer's data
// until that was reported.
std::uint32_t watch_mask(const entry_t& e, std::uint32_t flags) {
    std::uint32_t mask = 0;
    if (flags & entry_t::read_interest) mask |= EPOLLIN;
    if (flags & entry_t::write_interest) mask |= EPOLLOUT;
    if (e.max_write_size > 0 && !e.close_reported) mask |= EPOLLRDHUP;
    return mask;
}

}  // namespace

void socket_group_manager::shared::state::rearm(entry_t& e, std::uint32_t flags) {
    const std::uint32_t mask = watch_mask(e, flags);
    if (mask != 0 && e.socket.get() >= 0)
        epoll.modify(e.socket.get(), mask | EPOLLONESHOT, reinterpret_cast<std::uintptr_t>(&e));
}

void socket_group_manager::shared::state::invoke(entry_t& e, const shared_ptr<flags_changed_callback>& callback) {
    if (!callback || !*callback) return;
    const bool ok = zel::hidden::run_reporting_bugs(location::current(), "Flags-changed callback threw",
                                                    [&callback] { (*callback)(flags_changed_parameters{}); });
    if (ok) return;
    // Only this socket fails; the group goes on serving the others.
    std::lock_guard<std::mutex> g(e.lock);
    if (e.flags & entry_t::error) return;
    e.flags |= entry_t::error;
    e.errors.push(socket_error::general, socket_error::domain(), location::current(),
                  "The flags-changed callback threw.");
}

// Turns what epoll reported for the entry (nothing when it is examined without readiness) into flag
// changes, calls the owner when the word changed and watches the socket again.
void socket_group_manager::shared::state::apply_events(entry_t& e, std::uint32_t events) {
    const int fd = e.socket.get();
    if (fd < 0) return;
    std::uint32_t flags_before;
    {
        std::lock_guard<std::mutex> g(e.lock);
        flags_before = e.flags;
    }
    const bool stream = e.max_write_size > 0;
    bool connected = false, writable = false, readable = false, closed = false;
    int code = 0;
    const char* note = "";
    if (events != 0) {
        if ((flags_before & entry_t::connect_pending) && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            connected = true;
            code = so_error(fd);
            note = "events.iErrorCode[FD_CONNECT_BIT]";
        } else if (events & EPOLLOUT) {
            writable = true;
        }
        if (events & EPOLLIN) readable = true;
        if (!connected) {
            if (stream && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
                if (!e.close_reported) {
                    closed = true;
                    code = so_error(fd);
                    note = "events.iErrorCode[FD_CLOSE_BIT]";
                    e.close_reported = true;
                } else {
                    // After the close every operation answers at once.
                    readable = writable = true;
                }
            } else if (!stream && (events & EPOLLERR)) {
                // An ICMP-born error of a datagram socket (port unreachable and the like) is consumed, never
                // reported: the socket stays usable.
                so_error(fd);
            }
        }
    }

    shared_ptr<flags_changed_callback> callback;
    std::uint32_t flags_after;
    {
        std::lock_guard<std::mutex> g(e.lock);
        if (e.flags & entry_t::released) return;
        if (e.flags & entry_t::error) {
            const bool unreported = (e.flags & entry_t::error_unreported) != 0;
            e.flags &= ~entry_t::error_unreported;
            if (unreported) callback = e.on_flags_changed;
            flags_after = e.flags;
        } else if (code != 0) {
            e.flags |= entry_t::error;
            push_errors(e.errors, code, note, connected, location::current());
            callback = e.on_flags_changed;
            flags_after = e.flags;
        } else {
            const std::uint32_t old = e.flags;
            if (readable || closed)
                e.flags &= ~(entry_t::read_would_block | entry_t::read_interest);
            else if (!(e.flags & entry_t::read_interest))
                e.flags &= ~entry_t::read_would_block;
            if (writable || connected)
                e.flags &= ~(entry_t::write_would_block | entry_t::write_interest | entry_t::connect_pending);
            else if (!(e.flags & entry_t::write_interest))
                e.flags &= ~entry_t::write_would_block;
            if (e.flags != old) callback = e.on_flags_changed;
            flags_after = e.flags;
        }
    }
    if (!(flags_after & entry_t::error) && events != 0) rearm(e, flags_after);
    invoke(e, callback);
}

void socket_group_manager::shared::state::take_over_new_entries() {
    {
        std::lock_guard<std::mutex> g(start_lock);
        incoming.swap(start_queue);
    }
    for (auto& owned : incoming) {
        entry_t* e = owned.get();
        active_entries.push_back(std::move(owned));
        try {
            epoll.add(e->socket.get(), EPOLLONESHOT, reinterpret_cast<std::uintptr_t>(e));
        } catch (const zel::win::platform_exception& x) {
            std::lock_guard<std::mutex> g(e->lock);
            if (!(e->flags & entry_t::error)) {
                e->flags |= entry_t::error | entry_t::error_unreported;
                e->errors.push(socket_error::general, socket_error::domain(), location::current());
                e->errors.push(x.error().code, win::error::domain(), location::current(), "epoll_ctl()");
            }
        }
        {
            std::lock_guard<std::mutex> g(e->lock);
            e->flags |= entry_t::registered;
        }
        std::lock_guard<std::mutex> g(update_lock);
        update_queue.push_back(e);
    }
    incoming.clear();
}

// Returns whether a socket was closed.
bool socket_group_manager::shared::state::update_pass() {
    std::vector<entry_t*>& work = update_work;
    work.clear();
    {
        std::lock_guard<std::mutex> g(update_lock);
        work.swap(update_queue);
    }
    std::sort(work.begin(), work.end());
    bool closed_any = false;
    entry_t* previous = nullptr;
    for (auto it = work.rbegin(); it != work.rend(); ++it) {
        entry_t* e = *it;
        if (e == previous) continue;
        previous = e;
        shared_ptr<flags_changed_callback> callback;
        bool call = false;
        std::unique_lock<std::mutex> g(e->lock);
        const std::uint32_t f = e->flags;
        if (f & entry_t::closing) {
            if (e->socket.get() >= 0) {
                epoll.remove(e->socket.get());
                e->socket.reset();
            }
            closed_any = true;
        } else if (f & entry_t::released) {
            e->flags |= entry_t::closing;
            g.unlock();
            queue_update(e);
        } else if (f & entry_t::error) {
            if (f & (entry_t::error_unreported | entry_t::posted_flags_changed)) {
                e->flags &= ~(entry_t::error_unreported | entry_t::posted_flags_changed);
                callback = e->on_flags_changed;
                call = true;
            }
            g.unlock();
        } else {
            e->flags &= ~entry_t::posted_flags_changed;
            callback = e->on_flags_changed;
            g.unlock();
            rearm(*e, f);
            // Examined now when that can clear a would-block bit: one the owner set without waiting for the
            // direction. A read that is waited for is left to the readiness report.
            const bool read_unwatched = (f & entry_t::read_would_block) && !(f & entry_t::read_interest);
            if (!(f & entry_t::write_interest) && ((f & entry_t::write_would_block) || read_unwatched))
                examine_now.push_back(e);
            call = (f & entry_t::posted_flags_changed) != 0;
        }
        if (call) invoke(*e, callback);
    }
    return closed_any;
}

void socket_group_manager::shared::state::close_released() {
    const std::size_t before = active_entries.size();
    std::vector<std::unique_ptr<entry_t>> gone;
    auto keep = std::stable_partition(active_entries.begin(), active_entries.end(),
                                      [](const std::unique_ptr<entry_t>& e) { return e->socket.get() >= 0; });
    for (auto it = keep; it != active_entries.end(); ++it) gone.push_back(std::move(*it));
    active_entries.erase(keep, active_entries.end());
    gone.clear();
    if (auto s = incident::debug_general(location::current())) {
        s.append_message(shared_run);
        s.append_message("Closed some sockets.");
        s.set_detail_int("Closed Socket Count", "%{}", static_cast<int32_t>(before - active_entries.size()));
        s.set_detail_int("Active Socket Count", "%{}", static_cast<int32_t>(active_entries.size()));
    }
}

void socket_group_manager::shared::state::fail_active_entries() {
    for (auto it = active_entries.rbegin(); it != active_entries.rend(); ++it) {
        entry_t& e = **it;
        if (e.socket.get() >= 0) epoll.remove(e.socket.get());
        shared_ptr<flags_changed_callback> callback;
        {
            std::lock_guard<std::mutex> g(e.lock);
            if (e.flags & entry_t::released) continue;
            if (e.flags & entry_t::error) {
                const bool unreported = (e.flags & entry_t::error_unreported) != 0;
                e.flags &= ~entry_t::error_unreported;
                if (!unreported) continue;
            } else {
                e.flags |= entry_t::error;
                e.errors.push(socket_error::general, socket_error::domain(), location::current());
            }
            callback = e.on_flags_changed;
        }
        if (callback && *callback)
            zel::hidden::run_reporting_bugs(location::current(), "Flags-changed callback threw",
                                            [&callback] { (*callback)(flags_changed_parameters{}); });
    }
}

// After the thread ended: every holder still waiting is completed at once, and later ones will be too.
void socket_group_manager::shared::state::finish_background_objects() {
    std::vector<holder_t*> constructs, destroys;
    {
        std::lock_guard<std::mutex> a(construct_lock);
        std::lock_guard<std::mutex> b(destroy_lock);
        ended.store(true, std::memory_order_release);
        constructs.swap(construct_queue);
        destroys.swap(destroy_queue);
    }
    for (auto it = destroys.rbegin(); it != destroys.rend(); ++it) (*it)->abandon();
    for (auto it = constructs.rbegin(); it != constructs.rend(); ++it) (*it)->abandon();
}

void socket_group_manager::shared::state::loop() {
    dispatcher = zel::make_shared<message_dispatcher>();
    epoll.add(wake_event.fd(), EPOLLIN, wake_tag);
    epoll.add(dispatcher->wake_fd(), EPOLLIN, posted_tag);
    log_line(shared_run, "Thread started.");

    zel::posix::epoll_set::ready_event ready[64];
    for (;;) {
        int wait = dispatcher->dispatch();
        if (!examine_now.empty() || updates_pending()) wait = 0;
        const int n = epoll.wait(ready, 64, wait);
        if (n < 0) zel::posix::throw_system_error(errno, "::epoll_wait(_epoll, events, 64, timeout)");

        examine.clear();
        examine.swap(examine_now);
        bool woken = false;
        for (int k = 0; k < n; ++k) {
            if (ready[k].data == wake_tag) {
                wake_event.drain();
                woken = true;
            } else if (ready[k].data == posted_tag) {
                woken = true;
            } else {
                entry_t* e = reinterpret_cast<entry_t*>(static_cast<std::uintptr_t>(ready[k].data));
                apply_events(*e, ready[k].events);
                examine.erase(std::remove(examine.begin(), examine.end(), e), examine.end());
            }
        }
        for (entry_t* e : examine) apply_events(*e, 0);

        if (woken) {
            std::vector<holder_t*> destroys, constructs;
            {
                std::lock_guard<std::mutex> g(destroy_lock);
                destroys.swap(destroy_queue);
            }
            for (auto it = destroys.rbegin(); it != destroys.rend(); ++it) (*it)->destroy();
            {
                std::lock_guard<std::mutex> g(construct_lock);
                constructs.swap(construct_queue);
            }
            for (auto it = constructs.rbegin(); it != constructs.rend(); ++it) (*it)->construct(dispatcher);
        }
        dispatcher->take_posted();

        std::uint32_t control_word;
        {
            std::lock_guard<std::mutex> g(control_lock);
            control_word = std::exchange(control, 0);
        }
        if (control_word & stop_requested) break;

        take_over_new_entries();
        if (update_pass()) close_released();
    }
    log_line(shared_run, "Exiting thread as requested.");
}

void socket_group_manager::shared::state::run() noexcept {
    thread_id.store(std::this_thread::get_id());
    try {
        loop();
    } catch (...) {
        error_stack reason;
        string text;
        try {
            throw;
        } catch (const zel::exception& x) {
            x.append_message(text);
        } catch (const std::exception& x) {
            text = x.what();
        } catch (...) {
            text = "Unknown exception.";
        }
        reason.push(generic_error::subcomponent_failure, generic_error::domain(), location::current(), text);
        if (auto s = incident::debug_general(location::current())) {
            s.append_message(shared_run);
            s.append_message("Exiting thread because of unrecoverable error condition.");
            s.set_detail_formatted("Reason", "%{}", reason);
        }
    }
    zel::hidden::run_reporting_bugs(location::current(), "Socket group thread failed", [this] {
        fail_active_entries();
        finish_background_objects();
    });
}

// ---- shared ---------------------------------------------------------------------------------------------

socket_group_manager::shared::shared() : state_(std::make_shared<state>()) {
    log_line(shared_ctor, "Starting thread.");
    try {
        state_->thread = std::thread([s = state_] { s->run(); });
    } catch (const std::system_error&) {
        zel::throw_general_exception("zel::thread::try_begin failed");
    }
}

socket_group_manager::shared::~shared() {
    log_line(shared_dtor, "Stopping thread.");
    {
        std::lock_guard<std::mutex> g(state_->control_lock);
        state_->control |= state::stop_requested;
    }
    state_->wake();
    if (on_group_thread()) {
        // The thread cannot wait for itself: it leaves its loop once the code that dropped the group returns
        // to it, and its own reference keeps the state until then.
        if (state_->thread.joinable()) state_->thread.detach();
        return;
    }
    if (state_->thread.joinable()) state_->thread.join();
    log_line(shared_dtor, "Thread stopped.");
}

bool socket_group_manager::shared::on_group_thread() const noexcept {
    return state_->thread_id.load() == std::this_thread::get_id();
}

void socket_group_manager::shared::end_thread_for_testing() {
    {
        std::lock_guard<std::mutex> g(state_->control_lock);
        state_->control |= state::stop_requested;
    }
    state_->wake();
    if (state_->thread.joinable()) state_->thread.join();
}

bool socket_group_manager::shared::thread_ended() const noexcept {
    return state_->ended.load(std::memory_order_acquire);
}

socket_group_manager::socket_entry* socket_group_manager::shared::add_new_entry(auto_ptr<socket_entry> entry) {
    std::unique_ptr<socket_entry> owned(entry.release());
    socket_entry* raw = owned.get();
    std::lock_guard<std::mutex> g(state_->new_lock);
    state_->new_entries.push_back(std::move(owned));
    return raw;
}

void socket_group_manager::shared::start_entry(socket_entry* entry) {
    bool tell = false;
    {
        std::lock_guard<std::mutex> a(state_->new_lock);
        auto& list = state_->new_entries;
        auto it = std::find_if(list.begin(), list.end(), [entry](const auto& p) { return p.get() == entry; });
        if (it == list.end()) return;
        std::lock_guard<std::mutex> b(state_->start_lock);
        state_->start_queue.push_back(std::move(*it));
        list.erase(it);
        tell = state_->start_queue.size() == 1;
    }
    if (tell) state_->wake();
}

void socket_group_manager::shared::queue_update(socket_entry* entry) { state_->queue_update(entry); }

void socket_group_manager::shared::release_entry(socket_entry* entry) {
    auto take = [entry](std::mutex& lock, std::vector<std::unique_ptr<socket_entry>>& list) {
        std::unique_ptr<socket_entry> found;
        std::lock_guard<std::mutex> g(lock);
        auto it = std::find_if(list.begin(), list.end(), [entry](const auto& p) { return p.get() == entry; });
        if (it != list.end()) {
            found = std::move(*it);
            list.erase(it);
        }
        return found;
    };
    if (take(state_->start_lock, state_->start_queue)) return;
    if (take(state_->new_lock, state_->new_entries)) return;
    bool tell = false;
    {
        std::lock_guard<std::mutex> a(state_->update_lock);
        std::lock_guard<std::mutex> b(entry->lock);
        entry->flags |= socket_entry::released;
        if (entry->flags & socket_entry::registered) {
            state_->update_queue.push_back(entry);
            tell = state_->update_queue.size() == 1;
        }
    }
    if (tell) state_->wake();
}

void socket_group_manager::shared::construct_object(const shared_ptr<shared>& group,
                                                    background_object::holder& holder) {
    // The request keeps the group, so its thread still runs when the owner asks for the destruction.
    holder.destroy_request = [group](background_object::holder& h) {
        state* s = group->state_.get();
        if (s->thread_id.load() == std::this_thread::get_id()) {
            h.destroy();
            return;
        }
        {
            std::lock_guard<std::mutex> g(s->destroy_lock);
            if (!s->ended.load(std::memory_order_relaxed)) {
                s->destroy_queue.push_back(&h);
                if (s->destroy_queue.size() == 1) s->wake();
                return;
            }
        }
        h.abandon();
    };
    state& s = *group->state_;
    if (group->on_group_thread()) {
        holder.construct(s.dispatcher);
        return;
    }
    {
        std::lock_guard<std::mutex> g(s.construct_lock);
        if (!s.ended.load(std::memory_order_relaxed)) {
            s.construct_queue.push_back(&holder);
            if (s.construct_queue.size() == 1) s.wake();
            return;
        }
    }
    holder.abandon();
}

// ---- the dispatcher -------------------------------------------------------------------------------------

using message_dispatcher = socket_group_manager::shared::message_dispatcher;

message_dispatcher::message_dispatcher(clock_function clock)
    : clock_(clock), context_(zel::make_shared<zel::hidden::posting_context>()) {}

message_dispatcher::~message_dispatcher() {
    pool_.reset();
    for (;;) {
        std::vector<zel::hidden::timed_message> t = timers_.take_all();
        auto q = std::move(immediate_);
        immediate_ = zel::hidden::ring<zel::hidden::queued_message>();
        auto in = std::move(incoming_);
        incoming_ = zel::hidden::ring<zel::hidden::queued_message>();
        if (t.empty() && q.empty() && in.empty()) break;
    }
}

std::int64_t message_dispatcher::now() const noexcept {
    if (clock_) return clock_();
    // The loop's clock, so that a test moving it moves these timers too. Replacing that clock while the
    // thread runs may step it back: the step is absorbed, the dispatcher's time never decreases.
    const std::int64_t reading = zel::message_loop::now_us() / 1000;
    if (reading + loop_clock_offset_ < loop_clock_floor_) loop_clock_offset_ = loop_clock_floor_ - reading;
    loop_clock_floor_ = reading + loop_clock_offset_;
    return loop_clock_floor_;
}

message_id message_dispatcher::post(zel::auto_ptr<message> m, std::int32_t delay_ms, std::int32_t mode,
                                    const void* target, const void* cookie) {
    const message_id id = next_id_++;
    if (mode == message::immediate) {
        immediate_.push_back({id, std::move(m), target, cookie});
        return id;
    }
    timers_.push(
        zel::hidden::make_timed_message(id, std::move(m), now(), 1, delay_ms, mode, generation_, target, cookie));
    return id;
}

std::int32_t message_dispatcher::cancel(message_id id) noexcept {
    const std::uint32_t n = immediate_.remove_if([id](const zel::hidden::queued_message& e) { return e.id == id; });
    if (n != 0) return static_cast<std::int32_t>(n);
    return static_cast<std::int32_t>(timers_.remove(id));
}

void message_dispatcher::cancel_target(const void* target) noexcept {
    if (!target) return;
    immediate_.remove_if([target](const zel::hidden::queued_message& e) { return e.target == target; });
    timers_.remove_target(target);
}

void message_dispatcher::cancel_cookie(const void* cookie) noexcept {
    if (!cookie) return;
    immediate_.remove_if([cookie](const zel::hidden::queued_message& e) { return e.cookie == cookie; });
    timers_.remove_cookie(cookie);
}

void message_dispatcher::cancel_target_cookie(const void* target, const void* cookie) noexcept {
    if (!target || !cookie) return;
    immediate_.remove_if(
        [target, cookie](const zel::hidden::queued_message& e) { return e.target == target && e.cookie == cookie; });
    timers_.remove_target_cookie(target, cookie);
}

zel::shared_ptr<message::dispatcher::multi_thread_context> message_dispatcher::get_multi_thread_context() {
    return context_;
}

void message_dispatcher::post_background_work(zel::auto_ptr<message> work, zel::auto_ptr<message> completion) {
    if (!pool_) pool_ = std::make_unique<zel::posix::thread_pool>(pool_threads);
    if (pool_->try_start()) {
        completion->fill_location(work->location);
        pool_->submit(std::make_unique<zel::hidden::background_job>(std::move(work), std::move(completion), context_));
        return;
    }
    post(std::move(work), 0, message::immediate, nullptr, nullptr);
    post(std::move(completion), 0, message::immediate, nullptr, nullptr);
}

void message_dispatcher::take_posted() {
    if (incoming_.empty()) context_->take_incoming(incoming_);
    while (!incoming_.empty()) {
        zel::hidden::queued_message q = incoming_.pop_front();
        post(std::move(q.msg), 0, message::immediate, context_.get(), nullptr);
    }
}

bool message_dispatcher::run_immediate() {
    if (immediate_.empty()) return false;
    zel::hidden::queued_message q = immediate_.pop_front();
    zel::hidden::run_handler(*q.msg, q.msg->location, real_now_us(), &real_now_us, ignoring_exception);
    return true;
}

std::int32_t message_dispatcher::wait_ms(std::int64_t now) const {
    if (!immediate_.empty()) return 0;
    const zel::hidden::timed_message* t = timers_.top();
    if (!t) return longest_wait_ms;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(t->due - now, 0, longest_wait_ms));
}

std::int32_t message_dispatcher::dispatch() {
    const std::int64_t now_ms = now();
    if (now_ms < last_time_) {
        zel::hidden::run_reporting_bugs(location::current(), dispatch_name, [] {
            zel::throw_general_exception("current_monotonic_time < _last_monotonic_time");
        });
        return wait_ms(now_ms);
    }
    last_time_ = now_ms;
    const bool immediate_first = !prefer_timers_;
    prefer_timers_ = !prefer_timers_;
    if (immediate_first && run_immediate()) return wait_ms(now());

    zel::hidden::timed_message e;
    if (timers_.pop_expired(now_ms, ++generation_, e)) {
        const zel::location where = e.msg->location;
        if (e.mode == message::repeating) {
            message& lent = *e.msg;
            e.due = now_ms + e.period_ms;
            e.generation = generation_;
            timers_.push(std::move(e));
            zel::hidden::run_handler(lent, where, real_now_us(), &real_now_us, ignoring_exception);
        } else {
            zel::auto_ptr<message> taken = std::move(e.msg);
            e = zel::hidden::timed_message{};
            zel::hidden::run_handler(*taken, where, real_now_us(), &real_now_us, ignoring_exception);
        }
    } else if (!prefer_timers_) {
        run_immediate();
    }
    return wait_ms(now());
}

}  // namespace zel::network::low_latency::platform
