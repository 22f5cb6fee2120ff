#include "zel_net_nat64.h"

#include <utility>

#include "zel_incident.h"
#include "zel_net_communicator2.h"
#include "zel_number.h"

namespace zel::network {

namespace {

constexpr uint32_t lengths[] = {32, 40, 48, 56, 64, 96};
// The bytes (network order) that hold a, b, c and d of a.b.c.d under each length.
constexpr int positions[][4] = {{4, 5, 6, 7},   {5, 6, 7, 9},    {6, 7, 9, 10},
                                {7, 9, 10, 11}, {9, 10, 11, 12}, {12, 13, 14, 15}};
constexpr int u_octet = 8;
constexpr uint32_t well_known_a = 0xC00000AA;  // 192.0.0.170
constexpr uint32_t well_known_b = 0xC00000AB;  // 192.0.0.171

int index_of(uint32_t length) {
    for (int i = 0; i < 6; ++i)
        if (lengths[i] == length) return i;
    return -1;
}

void to_bytes(const ipv6_address& a, uint8_t (&out)[16]) {
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<uint8_t>(a.words[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(a.words[i]);
    }
}

void groups_to_bytes(const uint32_t (&groups)[8], uint8_t (&out)[16]) {
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(groups[i]);
    }
}

void bytes_to_groups(const uint8_t (&bytes)[16], uint32_t (&groups)[8]) {
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint32_t>(bytes[2 * i]) << 8 | bytes[2 * i + 1];
}

uint32_t read_at(const uint8_t (&bytes)[16], int position) {
    uint32_t value = 0;
    for (int b : positions[position]) value = value << 8 | bytes[b];
    return value;
}

// The first position, shortest length first, whose value matches; -1 when none does.
template <class Match>
bool discover_with(nat64_translation_rule& rule, const ipv6_address& address, Match match) {
    uint8_t bytes[16];
    to_bytes(address, bytes);
    for (int p = 0; p < 6; ++p) {
        if (!match(read_at(bytes, p))) continue;
        for (int b : positions[p]) bytes[b] = 0;
        bytes_to_groups(bytes, rule.groups);
        rule.prefix_length = lengths[p];
        return true;
    }
    return false;
}

}  // namespace

bool nat64_translation_rule::discover_well_known(const ipv6_address& address) {
    return discover_with(*this, address, [](uint32_t v) { return v == well_known_a || v == well_known_b; });
}

bool nat64_translation_rule::discover(const ipv6_address& address, uint32_t ipv4, int32_t prefix_bits) {
    if (prefix_bits < 1 || prefix_bits > 32) return false;
    const uint32_t mask = prefix_bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix_bits);
    return discover_with(*this, address, [ipv4, mask](uint32_t v) { return ((v ^ ipv4) & mask) == 0; });
}

void nat64_translation_rule::embed(uint32_t length, uint32_t ipv4) {
    const int p = index_of(length);
    if (p < 0) return;
    uint8_t bytes[16];
    groups_to_bytes(groups, bytes);
    for (int i = 0; i < 4; ++i) bytes[positions[p][i]] = static_cast<uint8_t>(ipv4 >> (24 - 8 * i));
    bytes_to_groups(bytes, groups);
}

bool nat64_translation_rule::extract(const ipv6_address& address, uint32_t length, uint32_t& ipv4) const {
    const int p = index_of(length);
    if (p < 0) return false;
    uint8_t mine[16], theirs[16];
    groups_to_bytes(groups, mine);
    to_bytes(address, theirs);
    bool compared[16];
    for (bool& c : compared) c = true;
    for (int b : positions[p]) compared[b] = false;
    if (length == 64) compared[u_octet] = false;
    for (int i = 0; i < 16; ++i)
        if (compared[i] && mine[i] != theirs[i]) return false;
    ipv4 = read_at(theirs, p);
    return true;
}

void nat64_translation_rule::to_string(string& out) const {
    ipv6_address a;
    for (int i = 0; i < 8; ++i) a.words[i] = static_cast<uint16_t>(groups[i]);
    out.append(a.to_text().view());
    out.push_back('/');
    char digits[33];
    out.append(array_const_ref<char>(digits, format_unsigned(digits, prefix_length, 10)));
}

// ---- detector ----

nat64_detector::nat64_detector(communicator2& hub)
    : nat64_detector([&hub](auto_ptr<dns::request> r, answer done) {
          return hub.dns_query_aaaa(std::move(r), std::move(done));
      }) {}

nat64_detector::nat64_detector(query_function query) : query_(std::move(query)) {}

nat64_detector::~nat64_detector() {
    pending_query_.reset();
    observers_.clear();
    query_ = nullptr;
}

array_const_ref<char> nat64_detector::state_text(int32_t state) noexcept {
    switch (state) {
        case state_default:
            return "default";
        case state_detecting:
            return "detecting";
        case state_ready:
            return "ready";
        default:
            return "!!!";
    }
}

void nat64_detector::start() {
    if (state_ != state_default) return;
    auto_ptr<dns::request> request(new dns::request());
    request->name = stable_array<char>::intern("ipv4only.arpa");
    request->context = 0;
    pending_query_ = query_(std::move(request), [this](auto_ptr<dns::request> r, auto_ptr<array<dns::aaaa::record>> a) {
        dns_done(std::move(r), std::move(a));
    });
    set_state(pending_query_ ? state_detecting : state_ready);
}

void nat64_detector::dns_done(auto_ptr<dns::request> request, auto_ptr<array<dns::aaaa::record>> answer) {
    bool found = false;
    for (int32_t i = 0; answer && i < answer->size() && !found; ++i) {
        ipv6_address a;
        for (int w = 0; w < 8; ++w) a.words[w] = (*answer)[i].address[w];
        found = rule_.discover_well_known(a);
    }
    if (auto s = incident::debug_general()) {
        s.append_message("zel::network::nat64_detector::dns_done\n");
        s.append_message(found ? "Discovered the translation rule." : "Failed to discover the translation rule.");
        string text;
        rule_.to_string(text);
        s.set_detail("Translation Rule", text.view());
        s.commit();
    }
    request.reset();
    answer.reset();
    // The query is over; its handle may go.
    handle2 finished = std::move(pending_query_);
    set_state(state_ready);
}

void nat64_detector::reset() {
    pending_query_.reset();
    rule_ = nat64_translation_rule();
    set_state(state_default);
}

void nat64_detector::set_state(int32_t next) {
    if (next == state_) return;
    if (auto s = incident::debug_general()) {
        s.append_message("zel::network::nat64_detector::set_state");
        s.set_detail("State", state_text(state_));
        s.set_detail("Next State", state_text(next));
        s.commit();
    }
    state_ = next;
    // Subscribers may subscribe again from their handlers: they join a fresh list.
    array<weak_ptr<message::holder>> woken = std::move(observers_);
    observers_.clear();
    for (int32_t i = woken.size() - 1; i >= 0; --i)
        if (shared_ptr<message::holder> holder = woken[i].lock()) holder->post();
}

nat64_detector::subscription nat64_detector::subscribe(auto_ptr<message> m, const location& where) {
    m->fill_location(where);
    subscription holder = make_shared<message::holder>();
    holder->set(std::move(m), where);
    observers_.push_back(weak_ptr<message::holder>(holder));
    return holder;
}

ipv6_address nat64_detector::synthesize(uint32_t ipv4) const {
    nat64_translation_rule r = rule_;
    r.embed(r.prefix_length, ipv4);
    ipv6_address out;
    for (int i = 0; i < 8; ++i) out.words[i] = static_cast<uint16_t>(r.groups[i]);
    return out;
}

}  // namespace zel::network
