#include "zel_net_http_sentry_client.h"

#include <cstring>

#include "zel_format.h"
#include "zel_json.h"
#include "zel_json_writer.h"
#include "zel_net_address.h"
#include "zel_net_communicator2.h"
#include "zel_text.h"
#include "zel_time.h"
#include "zel_time_platform.h"

namespace zel::network {

namespace {

using text_ref = array_const_ref<char>;

constexpr int32_t initial_delay_ms = 5000;
constexpr int32_t maximum_delay_ms = 320000;
constexpr int32_t period_ms = 60000;

// The position of the first occurrence of `what` in `text` at or after `from`, or -1.
int32_t find(text_ref text, text_ref what, int32_t from = 0) noexcept {
    for (int32_t i = from; i + what.size() <= text.size(); ++i)
        if (std::memcmp(text.data() + i, what.data(), static_cast<size_t>(what.size())) == 0) return i;
    return -1;
}

text_ref slice(text_ref text, int32_t from, int32_t to) noexcept { return text_ref(text.data() + from, to - from); }

// A host (with an optional port) that names this machine: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(text_ref host) {
    const address a = address::parse(host, 0, true);
    if (!a.host.empty()) return text::equals_ascii_ignore_case(a.host, "localhost");
    if (a.ipv4.value != 0) {
        const string shown = a.address_text_2("");
        return shown.size() > 4 && std::memcmp(shown.data(), "127.", 4) == 0;
    }
    static const uint16_t loopback6[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a.ipv6.words, loopback6, sizeof(loopback6)) == 0;
}

int compare_folded(text_ref a, text_ref b) noexcept {
    const int32_t n = a.size() < b.size() ? a.size() : b.size();
    for (int32_t i = 0; i < n; ++i) {
        const int ca = text::ascii_lower(a[i]);
        const int cb = text::ascii_lower(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

text_ref level_text(int32_t level) noexcept {
    switch (level) {
        case incident::level_debug:
            return "debug";
        case incident::level_info:
            return "info";
        case incident::level_warning:
            return "warning";
        case incident::level_error:
            return "error";
        default:
            return "fatal";
    }
}

void set_text(json::dict& d, text_ref key, text_ref value) {
    json::object o;
    o.emplace_string().assign(value);
    d.insert_or_assign(key, o);
}

}  // namespace

bool sentry_client::options::parse_dsn(text_ref dsn) {
    if (dsn.size() < 3) return false;
    const int32_t scheme_end = find(dsn, "://");
    if (scheme_end < 0) return false;
    const int32_t key_start = scheme_end + 3;
    const int32_t colon = find(dsn, ":", key_start);
    if (colon < 0) return false;
    const int32_t at = find(dsn, "@", colon + 1);
    if (at < 0) return false;
    const int32_t slash = find(dsn, "/", at + 1);
    if (slash < 0) return false;
    int32_t last = slash;
    for (int32_t i = slash + 1; i < dsn.size(); ++i)
        if (dsn[i] == '/') last = i;
    const text_ref scheme_text = slice(dsn, 0, scheme_end);
    const text_ref public_text = slice(dsn, key_start, colon);
    const text_ref secret_text = slice(dsn, colon + 1, at);
    const text_ref host_text = slice(dsn, at + 1, slash);
    const text_ref path_text = slice(dsn, slash + 1, last == slash ? slash + 1 : last + 1);
    const text_ref project_text = slice(dsn, last + 1, dsn.size());
    if (scheme_text.empty() || public_text.empty() || secret_text.empty() || host_text.empty() || project_text.empty())
        return false;
    scheme.assign(scheme_text);
    public_key.assign(public_text);
    secret_key.assign(secret_text);
    host.assign(host_text);
    path.assign(path_text);
    project_id.assign(project_text);
    return true;
}

bool sentry_client::build_store_url(string& out, const options& o) {
    out.clear();
    if (text::equals_ascii_ignore_case(o.scheme, "https")) {
        out.append("https://");
    } else if (text::equals_ascii_ignore_case(o.scheme, "http") && is_loopback_host(o.host)) {
        // The auth header carries the secret key and events carry incident details: in clear only locally.
        out.append("http://");
    } else {
        return false;
    }
    if (o.host.empty()) return false;
    out.append(o.host);
    out += '/';
    if (!o.path.empty()) {
        if (o.path[o.path.size() - 1] != '/') return false;
        out.append(o.path);
    }
    if (o.project_id.empty()) return false;
    out.append("api/");
    out.append(o.project_id);
    out.append("/store/");
    return true;
}

sentry_client::sentry_client(communicator2& comm, const options& o, incident::filter_ptr filter)
    : consumer("", static_cast<incident::filter_ptr&&>(filter)),
      options_(o),
      client_(comm, http::client_options(), ""),
      timers_(comm.dispatcher()),
      tick_(comm.dispatcher()),
      budget_(o.uploads_per_period) {
    if (!build_store_url(store_url_, options_)) store_url_.clear();
    post_tick();
}

void sentry_client::post_tick() {
    tick_.post_delayed(auto_ptr<message>(new message::from_callback([this] {
                           post_tick();
                           on_tick();
                       })),
                       period_ms);
}

sentry_client::~sentry_client() {
    tick_.cancel_all();
    timers_.cancel_all();
}

void sentry_client::notify() {
    if (queue_.empty()) {
        holder.post();
        notify_pending_ = false;
    } else {
        notify_pending_ = true;
    }
}

void sentry_client::count_missed(const incident::entry& e) {
    string code_text;
    e.domain->describe(code_text, e.code);
    string key;
    format::format(key, "%{}:%{}@%{}", incident::level_name(e.level), code_text, e.origin);
    int32_t lo = 0, hi = missed_.size();
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (compare_folded(missed_[mid].key, key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == missed_.size() || compare_folded(missed_[lo].key, key) != 0) {
        missed_count fresh;
        fresh.key = static_cast<string&&>(key);
        missed_.insert(lo, static_cast<missed_count&&>(fresh));
    }
    ++missed_[lo].count;
}

void sentry_client::consume(const shared_ptr<const incident::entry>& e) {
    if (store_url_.empty()) return;
    if (queue_.size() == options_.queue_limit) {
        count_missed(*e);
        return;
    }
    const bool start = queue_.empty() && budget_ > 0;
    queue_.insert(0, e);
    if (start) {
        build_event();
        send_event();
    }
}

string sentry_client::make_event_id(random::uniform::generator& g) {
    unsigned char id[16];
    for (int32_t i = 0; i < 4; ++i) {
        const uint32_t v = g.next();
        for (int32_t b = 0; b < 4; ++b) id[i * 4 + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    id[7] = static_cast<unsigned char>((id[7] & 0x0B) | 0x04);
    id[8] = static_cast<unsigned char>((id[8] & 0x02) | 0x01);
    static const char digits[] = "0123456789ABCDEF";
    string text;
    for (const unsigned char b : id) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

void sentry_client::build_event() {
    const incident::entry& e = *queue_[queue_.size() - 1];
    json::dict d;

    set_text(d, "event_id", make_event_id(random_));
    set_text(d, "message", e.message);
    string stamp;
    time::append_iso8601w3c(stamp, time::microseconds_to_parts(e.time), 5);
    if (!stamp.empty() && stamp[stamp.size() - 1] == 'Z') stamp.resize(stamp.size() - 1);
    set_text(d, "timestamp", stamp);
    set_text(d, "level", level_text(e.level));
    set_text(d, "logger", options_.client_name);
    set_text(d, "culprit", e.origin);
    if (!options_.platform.empty()) set_text(d, "platform", options_.platform);
    if (!options_.server_name.empty()) set_text(d, "server_name", options_.server_name);
    if (!options_.release.empty()) set_text(d, "release", options_.release);
    if (options_.tags.size() != 0) {
        json::object tags;
        json::dict& t = tags.emplace_dict();
        for (const stable_array_pair& p : options_.tags) set_text(t, p.name, p.value);
        d.insert_or_assign("tags", tags);
    }
    json::object extra;
    json::dict& x = extra.emplace_dict();
    string code_text;
    e.domain->describe(code_text, e.code);
    set_text(x, "Incident Code", code_text);
    for (const stable_array_pair& p : e.details) set_text(x, p.name, p.value);
    d.insert_or_assign("extra", extra);
    body_ = json::write_dict_text(d, "   ");
}

void sentry_client::send_event() {
    const int32_t s = client_.impl().state();
    if (s != http::client::done && s != http::client::ready) {
        http::client_options current;
        client_.start(client_.impl().options(current));
    }
    http::header_list headers;
    string auth;
    format::format(auth,
                   "Sentry sentry_version=4, sentry_client=%{}/1.0, sentry_timestamp=%{d}, sentry_key=%{}, "
                   "sentry_secret=%{}",
                   options_.client_name, time::now_unix().seconds, options_.public_key, options_.secret_key);
    headers.append("X-Sentry-Auth", auth);
    http::request_body body;
    body.text = body_;
    http::response_body response;
    if (client_.start_request("POST", store_url_, headers, body, response,
                              [this](http::client&) { on_upload_done(); })) {
        upload_state_ = 1;
        --budget_;
    } else {
        upload_state_ = client_.impl().state();
        schedule_retry();
    }
}

void sentry_client::on_upload_done() {
    upload_state_ = client_.impl().state();
    const string& code = client_.impl().response().status_code;
    if (upload_state_ != http::client::done || (!code.empty() && code[0] == '5')) {
        schedule_retry();
        return;
    }
    current_delay_ms_ = initial_delay_ms;
    complete_upload();
    if (!missed_.empty()) {
        shared_ptr<incident::entry> report = make_shared<incident::entry>();
        const location here = location::current();
        format::format(report->origin, "%{}:%{}", here.file_name(), here.line);
        report->thread_id = incident::current_thread_id();
        report->time = time::now_us();
        report->level = incident::level_warning;
        report->code = 0;
        report->domain = incident::general::domain();
        report->message.assign("Missed incident counts.");
        for (const missed_count& m : missed_) {
            report->details.find_or_insert(m.key).set_value_int(m.count);
        }
        missed_.clear();
        queue_.insert(0, shared_ptr<const incident::entry>(report));
    }
    if (queue_.empty()) {
        if (notify_pending_) notify();
        return;
    }
    if (budget_ > 0) {
        build_event();
        send_event();
    }
}

void sentry_client::complete_upload() {
    if (!queue_.empty()) queue_.pop_back();
}

void sentry_client::schedule_retry() {
    if (budget_ <= 0) {
        current_delay_ms_ = initial_delay_ms;
        return;
    }
    timers_.post_delayed(auto_ptr<message>(new message::from_callback([this] { send_event(); })), current_delay_ms_);
    current_delay_ms_ = current_delay_ms_ * 2 < maximum_delay_ms ? current_delay_ms_ * 2 : maximum_delay_ms;
}

void sentry_client::on_tick() {
    const bool restart = !queue_.empty() && budget_ == 0 && upload_state_ != 1;
    budget_ = options_.uploads_per_period;
    if (restart) {
        build_event();
        send_event();
    }
}

}  // namespace zel::network
