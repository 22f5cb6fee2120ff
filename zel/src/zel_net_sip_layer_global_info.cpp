#include "zel_net_sip_layer_global_info.h"

#include <algorithm>

#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_sip_layer_transport.h"
#include "zel_text.h"

namespace zel::network::sip::layer {

namespace {

// <0, 0, >0 as a is before, equal to or after b, ASCII case ignored.
int compare_ignoring_case(array_const_ref<char> a, array_const_ref<char> b) noexcept {
    const int32_t n = std::min(a.size(), b.size());
    for (int32_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(text::ascii_lower(a[i]));
        const unsigned char y = static_cast<unsigned char>(text::ascii_lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::array<uint16_t, 8> key_of(const network::ipv6_address& a) noexcept {
    std::array<uint16_t, 8> k{};
    std::copy(std::begin(a.words), std::end(a.words), k.begin());
    return k;
}

}  // namespace

// ---- request counters ----

void request_counters::count(int64_t now_ms, array_const_ref<char> key) {
    const int64_t m = now_ms / 60000;
    if (m != minute) {
        const int64_t shift = std::min<int64_t>(m > minute ? m - minute : bucket_count, bucket_count);
        const int32_t k = static_cast<int32_t>(shift);
        for (int32_t i = 0; i < bucket_count; ++i) {
            if (i + k < bucket_count) {
                buckets[i] = std::move(buckets[i + k]);
            } else {
                buckets[i] = array<counter>();
            }
        }
        minute = m;
    }
    array<counter>& newest = buckets[bucket_count - 1];
    int32_t lo = 0;
    int32_t hi = newest.size();
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (compare_ignoring_case(newest[mid].key, key) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == newest.size() || compare_ignoring_case(newest[lo].key, key) != 0) {
        newest.insert(lo, counter{stable_array<char>::intern(key), 0});
    }
    ++newest[lo].count;
}

int32_t request_counters::count_of(int32_t bucket, array_const_ref<char> key) const noexcept {
    for (const counter& c : buckets[bucket]) {
        if (compare_ignoring_case(c.key, key) == 0) return c.count;
    }
    return 0;
}

void remote_address_info::add_host_name(array_const_ref<char> name) {
    if (name.empty()) return;
    int32_t i = 0;
    while (i < host_names.size() && compare_ignoring_case(host_names[i], name) < 0) ++i;
    if (i < host_names.size() && compare_ignoring_case(host_names[i], name) == 0) return;
    host_names.insert(i, string(name));
}

// ---- failed addresses ----

bool global::failed_address::same_as(const network::address& a) const noexcept {
    return array_const_ref<char>(host) == array_const_ref<char>(a.host) && ipv4 == a.ipv4 && ipv6 == a.ipv6 &&
           port == a.port && array_const_ref<char>(requested_name) == array_const_ref<char>(a.server_name);
}

void global::record_failed_address(const network::address& a, int64_t now_ms) {
    int32_t slot = -1;
    int32_t stale = -1;
    for (int32_t i = 0; i < failed_.size(); ++i) {
        if (failed_[i].same_as(a)) {
            slot = i;
            break;
        }
        if (now_ms - failed_[i].failed_at >= failed_address_lifetime_ms) stale = i;
    }
    if (slot < 0) slot = stale;
    if (slot < 0) {
        failed_.emplace_back();
        slot = failed_.size() - 1;
    }
    failed_address& f = failed_[slot];
    f.host = a.host;
    f.ipv4 = a.ipv4;
    f.ipv6 = a.ipv6;
    f.port = a.port;
    f.requested_name = a.server_name;
    f.failed_at = now_ms;
}

bool global::recently_failed(const network::address& a, int64_t now_ms, int64_t* age_ms) const {
    for (int32_t i = failed_.size() - 1; i >= 0; --i) {
        const int64_t age = now_ms - failed_[i].failed_at;
        if (age < failed_address_lifetime_ms && failed_[i].same_as(a)) {
            if (age_ms) *age_ms = age;
            return true;
        }
    }
    return false;
}

// ---- remote-address registry ----

remote_address_info& global::find_or_create(const network::address& a) {
    if (!a.ipv6.is_unspecified()) return ipv6_[key_of(a.ipv6)];
    return ipv4_[a.ipv4.value];
}

remote_address_info* global::find(const network::address& a) noexcept {
    if (!a.ipv6.is_unspecified()) {
        auto it = ipv6_.find(key_of(a.ipv6));
        return it == ipv6_.end() ? nullptr : &it->second;
    }
    auto it = ipv4_.find(a.ipv4.value);
    return it == ipv4_.end() ? nullptr : &it->second;
}

void global::record_resolved_addresses(const destination_record& record, int64_t now_ms) {
    for (const address_entry& e : record.addresses) {
        remote_address_info& info = find_or_create(e);
        info.last_activity = now_ms;
        info.resolved = true;
        info.add_host_name(e.host);
        info.add_host_name(e.requested_name());
    }
    prune(now_ms);
}

void global::prune(int64_t now_ms) {
    auto prune_map = [now_ms](auto& map) {
        for (auto it = map.begin(); it != map.end();) {
            if (now_ms - it->second.last_activity > registry_lifetime_ms) {
                it = map.erase(it);
            } else {
                ++it;
            }
        }
    };
    prune_map(ipv4_);
    prune_map(ipv6_);
}

// ---- socket mortuary ----

namespace {

class repeating_call final : public message {
public:
    explicit repeating_call(global::socket_mortuary& m) : m_(m) {}
    void handle() override { m_.tick(); }

private:
    global::socket_mortuary& m_;
};

int64_t now_seconds() noexcept { return message_loop::now_us() / 1000000; }

}  // namespace

global::socket_mortuary::handle& global::socket_mortuary::handle::operator=(handle&& other) noexcept {
    if (this != &other) {
        release();
        block_ = std::move(other.block_);
    }
    return *this;
}

void global::socket_mortuary::handle::release() noexcept {
    if (block_) {
        --*block_;
        block_.reset();
    }
}

global::socket_mortuary::socket_mortuary() : count_(make_shared<int32_t>(0)) {
    correlation_id_.append_bracketed_hex("SipSocketMortuary", reinterpret_cast<uintptr_t>(this));
}

global::socket_mortuary::~socket_mortuary() { timer_.cancel_all(); }

global::socket_mortuary::handle global::socket_mortuary::reserve() {
    if (!running_) {
        timer_.post_delayed_mode2(auto_ptr<message>(new repeating_call(*this)), tick_ms);
        running_ = true;
    }
    handle h;
    h.block_ = count_;
    ++*count_;
    if (heap_.capacity() - heap_.size() < *count_) heap_.reserve(heap_.size() + *count_);
    return h;
}

void global::socket_mortuary::hand_over(handle& h, socket_ptr socket, int64_t deadline_s) {
    if (socket && h && h.block_.get() == count_.get()) {
        heap_.push_back(grave{deadline_s, std::move(socket)});
        sift_up(heap_.size() - 1);
    }
    h.release();
    socket.reset();
}

void global::socket_mortuary::sift_up(int32_t i) noexcept {
    while (i > 0) {
        const int32_t parent = (i - 1) / 2;
        if (!(heap_[i].deadline < heap_[parent].deadline)) break;
        std::swap(heap_[i], heap_[parent]);
        i = parent;
    }
}

void global::socket_mortuary::sift_down(int32_t i) noexcept {
    const int32_t n = heap_.size();
    for (;;) {
        const int32_t l = 2 * i + 1;
        if (l >= n) break;
        int32_t c = l;
        if (l + 1 < n && heap_[l + 1].deadline < heap_[l].deadline) c = l + 1;
        if (!(heap_[c].deadline < heap_[i].deadline)) break;
        std::swap(heap_[i], heap_[c]);
        i = c;
    }
}

void global::socket_mortuary::tick() {
    const int64_t now = now_seconds();
    const int32_t size_at_entry = heap_.size();
    const int32_t spare_at_entry = spare_capacity();
    while (!heap_.empty() && heap_[0].deadline < now) {
        socket_ptr closing = std::move(heap_[0].socket);
        if (heap_.size() > 1) heap_[0] = std::move(heap_.back());
        heap_.pop_back();
        sift_down(0);
        closing.reset();
    }
    const int32_t reserved = *count_;
    if (heap_.empty() && reserved == 0) {
        heap_ = array<grave>();
        timer_.cancel_all();
        running_ = false;
    } else {
        const int32_t size = heap_.size();
        const int32_t spare = spare_capacity();
        if (spare > 4 * size && 4 * reserved < spare && size + 2 * reserved > 15) {
            try {
                array<grave> smaller;
                smaller.reserve(size + 2 * reserved);
                for (grave& g : heap_) smaller.push_back(std::move(g));
                heap_ = std::move(smaller);
            } catch (...) {
                // The heap keeps its storage.
            }
        }
    }
    if (heap_.size() != size_at_entry || spare_capacity() != spare_at_entry) {
        if (zel::incident::custom s = zel::incident::info(location::current(), correlation_id_)) {
            s.append_message("zel::network::sip::layer::global::socket_mortuary::tick");
            s.set_detail_int("Closed Sockets", "%{}", size_at_entry - heap_.size());
            s.set_detail_int("Waiting Sockets", "%{}", heap_.size());
            s.set_detail_int("Entry Back Capacity", "%{}", spare_at_entry);
            s.set_detail_int("Exit Back Capacity", "%{}", spare_capacity());
            s.set_detail_int("Required Back Capacity", "%{}", reserved);
        }
    }
}

}  // namespace zel::network::sip::layer
