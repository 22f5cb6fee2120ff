#pragma once
// Uploads incident entries as events to a server that speaks the Sentry store protocol (version 4): each
// entry that passes the consumer's filter becomes one JSON event, sent by POST with an "X-Sentry-Auth"
// header. Entries wait in a bounded queue (oldest uploaded first, one request at a time); starts are limited
// per minute; failed uploads are retried with the same event after 5, 10, 20 ... up to 320 s; entries that
// find the queue full are counted per kind and reported later in one "Missed incident counts." event.
//
// Reports travel encrypted: the store URL needs "https", or "http" to a loopback host (a local relay or a
// test). Without a usable DSN there is no store URL and nothing is ever sent; no target is built in.
// Everything runs on the main loop's thread; destroying the reporter drops what is queued unsent.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_incident.h"
#include "zel_message.h"
#include "zel_net_http_client.h"
#include "zel_random_uniform.h"
#include "zel_stable_array.h"

namespace zel::network {

class communicator2;

class sentry_client final : public incident::consumer {
public:
    struct options {
        string public_key;
        string secret_key;
        string scheme;
        string host;  // with ":port" when there is one
        string path;  // empty or ending in "/"
        string project_id;
        string client_name = "zentrio-sentry-client";
        string platform;
        string server_name;
        string release;
        string_map tags;
        int32_t queue_limit = 100;
        int32_t uploads_per_period = 20;

        // Takes scheme "://" public key ":" secret key "@" host "/" [path] project id. False, with the
        // options unchanged, when a part is missing.
        bool parse_dsn(array_const_ref<char> dsn);
    };

    sentry_client(communicator2& comm, const options& o, incident::filter_ptr filter);
    ~sentry_client() override;

    void consume(const shared_ptr<const incident::entry>& e) override;
    // Posts the held notification once the queue is empty (at once when it is).
    void notify() override;

    // The store URL; empty when the options give no usable one.
    const string& store_url() const noexcept { return store_url_; }
    int32_t queued() const noexcept { return queue_.size(); }
    int32_t budget() const noexcept { return budget_; }

    // 32 upper-case hex digits from four draws (little-endian): byte 7 := (byte 7 & 0x0B) | 0x04 and
    // byte 8 := (byte 8 & 0x02) | 0x01.
    static string make_event_id(random::uniform::generator& g);
    // The store URL of the options; false when the DSN parts give none or the reports would travel in clear.
    static bool build_store_url(string& out, const options& o);

private:
    struct missed_count {
        string key;
        int32_t count = 0;
    };

    void build_event();
    void send_event();
    void on_upload_done();
    void complete_upload();
    void schedule_retry();
    void post_tick();
    void on_tick();
    void count_missed(const incident::entry& e);

    options options_;
    random::uniform::generator random_;
    string store_url_;
    int32_t upload_state_ = 0;
    array<shared_ptr<const incident::entry>> queue_;  // newest first; the back is being uploaded
    string body_;
    http::client client_;
    message::source timers_;  // retries
    message::source tick_;    // the budget's period
    int32_t budget_;
    array<missed_count> missed_;  // sorted by key, ASCII case folded
    int32_t current_delay_ms_ = 5000;
    bool notify_pending_ = false;
};

}  // namespace zel::network
