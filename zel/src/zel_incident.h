#pragma once
// Incidents: the log statements of the whole program. Any thread starts a statement at a level,
// appends a message and details and commits it; registered consumers receive the finished entries
// on the main loop's thread.
//
// Guarantees:
// - Nothing is built unless a consumer's filter wants the statement; call sites test the builder
//   (it converts to false when inactive) before formatting anything.
// - Commit only queues: the main loop delivers the queued entries in batches that run at most
//   50 ms each and then give the loop at least as much time before the next batch.
// - Logging cannot recurse: a statement started while incident code runs on the same thread
//   (in a filter, the commit hook, a consumer) is dropped. It cannot flood either: from 1000
//   undelivered entries on, statements are refused until fewer than 500 wait, and one Warning entry
//   with the origins and counts of the refused statements is delivered before the next accepted one.
#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_format.h"
#include "zel_location.h"
#include "zel_message.h"
#include "zel_shared_ptr.h"
#include "zel_stable_array.h"

struct sockaddr;

namespace zel {
class error_domain;
template <typename T>
class optional;
namespace network {
struct address;
}
}  // namespace zel

namespace zel::incident {

// Levels and their texts.
inline constexpr int32_t level_request_only = 0;
inline constexpr int32_t level_debug = 1;
inline constexpr int32_t level_info = 2;
inline constexpr int32_t level_warning = 3;
inline constexpr int32_t level_error = 4;
inline constexpr int32_t level_bug = 5;

// "Request Only", "Debug", "Info", "Warning", "Error", "Bug"; "???" for any other level.
array_const_ref<char> level_name(int32_t level) noexcept;

// A level as a value ordered by the level number; consumers compare it with a threshold.
struct severity {
    int32_t level = level_info;
    friend auto operator<=>(const severity&, const severity&) = default;
};

// A process-wide family of incident codes that can name its codes.
class domain {
public:
    virtual ~domain();
    virtual array_const_ref<char> name() const noexcept = 0;
    // Appends the text of a code; by default the name and the code in parentheses: "NAME(7)".
    virtual void describe(string& out, int32_t code) const;
};

namespace general {
// "GENERAL": code 0 "Message", 1 "Busy Code", any other "???".
class _domain final : public incident::domain {
public:
    array_const_ref<char> name() const noexcept override;
    void describe(string& out, int32_t code) const override;
};
const incident::domain* domain() noexcept;
}  // namespace general

// A code in its domain; {0, GENERAL} marks an ordinary message.
struct incident_code {
    int32_t code = 0;
    const incident::domain* domain = general::domain();
};

// One log record. Shared read-only with the consumers once delivered.
struct entry {
    string origin;           // "file.cpp:120" of the statement
    uint32_t thread_id = 0;  // the thread that started the statement
    string correlation_id;   // empty when the statement has none
    int64_t time = 0;        // microseconds since 1970-01-01 UTC at the start of the statement
    int32_t level = level_info;
    int32_t code = 0;
    const incident::domain* domain = general::domain();
    string message;
    string_map details;  // insertion-ordered; keys compare byte-wise
    string payload;      // bulk text printed last

    // The full text: level, code text, time, thread, origin, message, correlation id, details,
    // payload, each block ending in "\n" and the entry in an empty line. A GENERAL Debug entry with
    // code 0 leaves out the level, code and origin lines. With a previous entry the time line also
    // gives the milliseconds since it; `omit_time` leaves the time out.
    void format(string& out, const entry* previous, bool omit_time) const;
    // Only message, correlation id (when asked), details and payload.
    void format_body(string& out, bool with_correlation_id) const;
};

// Line builders of `entry::format`: the time line (nothing when `omit_time`) and the thread line
// ("TID: n\n", nothing for the start-up thread).
void format_elapsed_prefix(string& out, const entry& e, const entry* previous, bool omit_time);
void format_thread_prefix(string& out, const entry& e);

// What a filter answers: a set of these flags.
using filter_result = uint32_t;
inline constexpr filter_result want_entry = 1;  // build the entry (the commit hook sees it); alone it is not queued
inline constexpr filter_result deliver = 2;     // queue the entry for delivery to the consumers
inline constexpr filter_result persist = 4;     // also write it to the persistent incident file

// What a filter sees; nothing in it is owned.
struct filter_input {
    array_const_ref<char> origin;
    array_const_ref<char> correlation_id;
    severity level;
    int32_t code = 0;
    const incident::domain* domain = nullptr;
};

// Filters run under the incident lock on the committing thread and on the main thread during
// delivery: they must be fast, and whatever they log is dropped.
using filter = callback<filter_result(const filter_input&)>;
using filter_ptr = shared_ptr<const filter>;

namespace hidden {
class log;
class dispatcher;
}  // namespace hidden

// The statement builder. Returned by the starting functions; committed when it goes out of scope
// (also while an exception unwinds), on the thread that started it. The appending operations need
// an active builder.
class custom {
public:
    custom(const location& where, array_const_ref<char> correlation_id, int32_t level, incident_code code);
    custom(custom&& other) noexcept;
    custom& operator=(custom&&) = delete;
    ~custom() { commit(); }

    explicit operator bool() const noexcept { return entry_ != nullptr; }
    bool active() const noexcept { return entry_ != nullptr; }

    // Appends text to the message; successive appends are concatenated.
    custom& append_message(array_const_ref<char> text);
    // Appends the pattern formatted with the arguments ("%{}" formatter) to the message.
    template <typename... Args>
    custom& append_message_formatted(array_const_ref<char> pattern, const Args&... args) {
        format::format(entry_->message, pattern, args...);
        return *this;
    }
    // Stores the text under the key: an existing key keeps its position and takes the new value.
    custom& set_detail(array_const_ref<char> key, array_const_ref<char> text);
    // Stores the pattern formatted with the arguments under the key, formatted in `scratch`.
    template <typename... Args>
    custom& set_detail_formatted(array_const_ref<char> key, array_const_ref<char> pattern, const Args&... args) {
        scratch_.clear();
        format::format(scratch_, pattern, args...);
        return set_detail(key, scratch_);
    }
    custom& set_detail_int(array_const_ref<char> key, array_const_ref<char> pattern, int32_t value) {
        return set_detail_formatted(key, pattern, value);
    }
    custom& set_detail_int64(array_const_ref<char> key, array_const_ref<char> pattern, int64_t value) {
        return set_detail_formatted(key, pattern, value);
    }
    custom& set_detail_two_int64(array_const_ref<char> key, array_const_ref<char> pattern, uint64_t first,
                                 int64_t second) {
        return set_detail_formatted(key, pattern, first, second);
    }
    // UTF-16 text, written as UTF-8.
    custom& add_wide_text(array_const_ref<char> key, array_const_ref<char> pattern, array_const_ref<char16_t> text) {
        return set_detail_formatted(key, pattern, text);
    }
    custom& set_detail_wide_text(array_const_ref<char> key, array_const_ref<char16_t> text) {
        return set_detail_formatted(key, "%{}", text);
    }
    // The platform error code's description (zel/src/zel_platform_error.h): text, then the code.
    custom& set_detail_win32_error(array_const_ref<char> key, int32_t code);
    // The domain's message for the code followed by the code in parentheses: "Connection Reset (5)".
    custom& set_detail_error_code(array_const_ref<char> key, int32_t code, const error_domain& domain);
    // Appends bulk text (a protocol message, a dump) printed after the details.
    custom& append_payload(array_const_ref<char> text);
    // The location as the base name of its file, ":" and the line ("zel_incident.cpp:42").
    custom& set_detail_location(array_const_ref<char> key, const location& where) {
        return set_detail_formatted(key, "%{}", where);
    }
    // The endpoint's text (zel::network::address::to_string); defined with the address record.
    custom& set_detail_address(array_const_ref<char> key, const network::address& value);
    // The pattern formatted with the endpoint's text, or with "nullptr" when the optional is empty.
    custom& set_detail_host_port(array_const_ref<char> key, array_const_ref<char> pattern,
                                 const optional<network::address>& value);
    // The endpoint text of an AF_INET or AF_INET6 socket address (an IPv4-mapped IPv6 address reads as
    // IPv4, ":port" only for a port other than 0); "(unspecified)" for another family or no address.
    custom& set_detail_sockaddr(array_const_ref<char> key, const sockaddr* value);
    // The pattern with the prefix address (as set_detail_sockaddr writes it), "/" and the length at its
    // first placeholder; the placeholder's spec is not applied.
    custom& set_detail_address_prefix(array_const_ref<char> key, array_const_ref<char> pattern, const sockaddr* prefix,
                                      uint8_t length);

    // Drops the statement: commit delivers nothing afterwards.
    void discard() noexcept { cancelled_ = true; }

    // Hands the entry on and releases everything; later calls do nothing. Never throws.
    void commit() noexcept;
    void commit_fwd() noexcept { commit(); }

    // The entry being built, for setters of other subsystems; null when inactive.
    entry* get() noexcept { return entry_.get(); }
    // Room for formatting a value before it is stored.
    string& scratch() noexcept { return scratch_; }

private:
    auto_ptr<entry> entry_;
    filter_result wanted_ = 0;
    hidden::log* log_ = nullptr;
    string scratch_;
    bool persist_ = false;
    bool cancelled_ = false;
};

// Starting a statement: each reads the wall clock and asks every consumer's filter.
custom request_only(const location& where, array_const_ref<char> correlation_id = {}, incident_code code = {});
custom debug(const location& where, array_const_ref<char> correlation_id = {}, incident_code code = {});
custom info(const location& where, array_const_ref<char> correlation_id = {}, incident_code code = {});
custom warning(const location& where, array_const_ref<char> correlation_id = {}, incident_code code = {});
custom error(const location& where, array_const_ref<char> correlation_id = {}, incident_code code = {});
custom bug(const location& where, array_const_ref<char> correlation_id = {}, incident_code code = {});
custom make(const location& where, array_const_ref<char> correlation_id, incident_code code, int32_t level);
// A Debug statement without correlation id in {0, GENERAL}.
custom debug_general(const location& where = location::current());

// The base of every log receiver. Consumers are created, re-filtered and destroyed on the main
// loop's thread; the first one creates the main message loop reference of the incident log.
class consumer : noncopyable {
public:
    consumer(array_const_ref<char> name, filter_ptr filter);
    virtual ~consumer();

    // Receives each delivered entry that this consumer's filter accepts, on the main thread.
    // Must not throw; anything it logs is dropped.
    virtual void consume(const shared_ptr<const entry>& e) = 0;
    // Posts the message waiting in `holder`, if any.
    virtual void notify();

    // Replaces the filter; when registering the new one fails, the previous one is put back.
    void set_filter(filter_ptr filter);
    const filter_ptr& current_filter() const noexcept { return filter_; }
    array_const_ref<char> name() const noexcept { return name_; }

protected:
    // Lets derived consumers defer their own work to the main loop.
    message::holder holder;

private:
    friend class hidden::dispatcher;
    hidden::dispatcher* dispatcher_;
    filter_ptr filter_;
    string name_;
};

// Called for every built entry in the committing thread, with logging on that thread suppressed
// (the traffic log's hook). Must not throw. Null removes it.
using commit_hook = void (*)(const entry& e) noexcept;
void set_commit_hook(commit_hook hook) noexcept;

// Writes an entry to the persistent incident file when a filter or the builder asks for it.
using persistent_writer = void (*)(const entry& e) noexcept;
void set_persistent_writer(persistent_writer writer) noexcept;

// The thread id of entries; the id of the thread that ran the static initialisers.
uint32_t current_thread_id() noexcept;
uint32_t startup_thread_id() noexcept;

}  // namespace zel::incident
