#include "zel_net_interface.h"

#include <utility>

#include "zel_format.h"
#include "zel_text.h"

namespace zel::network {

namespace {

struct kind_texts {
    const char* key;
    const char* display;
};

constexpr kind_texts kinds[] = {
    {"unspecified", "Unspecified"}, {"loopback", "Loopback"}, {"wifi", "Wi-Fi"}, {"ap", "Access Point"},
    {"cellular", "Cellular"},       {"cable", "Cable"},       {"vpn", "VPN"},    {"tunnel", "Tunnel"},
};
constexpr int32_t kind_count = static_cast<int32_t>(sizeof(kinds) / sizeof(kinds[0]));

bool valid_kind(interface_kind kind) noexcept {
    const auto v = static_cast<int32_t>(kind);
    return v >= 0 && v < kind_count;
}

bool contains(const array<interface_kind>& list, interface_kind kind) noexcept {
    for (interface_kind k : list)
        if (k == kind) return true;
    return false;
}

bool has_ipv4(const address& a) noexcept { return a.ipv4.value != 0; }
bool has_ipv6(const address& a) noexcept { return !a.ipv6.is_unspecified(); }

bool ipv6_link_local(const ipv6_address& a) noexcept {
    return a.words[0] == 0xFE80 && a.words[1] == 0 && a.words[2] == 0 && a.words[3] == 0;
}
bool ipv6_loopback(const ipv6_address& a) noexcept {
    for (int i = 0; i < 7; ++i)
        if (a.words[i] != 0) return false;
    return a.words[7] == 1;
}

bool is_link_local(const address& a) noexcept {
    if (((a.ipv4.value >> 16) == 0xA9FE && !has_ipv6(a)) || ipv6_link_local(a.ipv6)) return true;
    return !has_ipv4(a) && ipv6_link_local(a.ipv6);
}

bool is_loopback(const address& a) noexcept {
    if (((a.ipv4.value >> 24) == 127 && !has_ipv6(a)) || ipv6_loopback(a.ipv6)) return true;
    return !has_ipv4(a) && ipv6_loopback(a.ipv6);
}

bool suits_remote(const address& record, const address& remote) noexcept {
    if (has_ipv4(remote)) return has_ipv4(record) || (has_ipv6(remote) && has_ipv6(record));
    if (has_ipv6(remote)) return has_ipv6(record);
    return true;
}

}  // namespace

array_const_ref<char> interface_kind_key(interface_kind kind) noexcept {
    return valid_kind(kind) ? array_const_ref<char>(kinds[static_cast<int32_t>(kind)].key)
                            : array_const_ref<char>("unspecified");
}

array_const_ref<char> interface_kind_text(interface_kind kind) noexcept {
    return valid_kind(kind) ? array_const_ref<char>(kinds[static_cast<int32_t>(kind)].display)
                            : array_const_ref<char>("!!!");
}

bool interface_kind_from_key(interface_kind& out, array_const_ref<char> text) noexcept {
    for (int32_t i = 0; i < kind_count; ++i) {
        if (text::equals_ascii_ignore_case(text, kinds[i].key)) {
            out = static_cast<interface_kind>(i);
            return true;
        }
    }
    return false;
}

bool network_change_reset_strategy::parse(network_change_reset_strategy& out, array_const_ref<char> text) noexcept {
    for (int32_t v = always; v <= if_needed; ++v) {
        if (text == to_text(v)) {
            out.value = static_cast<value_type>(v);
            return true;
        }
    }
    return false;
}

array_const_ref<char> network_change_reset_strategy::to_text(int32_t value) noexcept {
    switch (value) {
        case always:
            return "always";
        case if_different:
            return "if_different";
        case if_needed:
            return "if_needed";
        default:
            return "bug";
    }
}

string interface_flags_text(uint32_t flags) {
    static const char* const names[] = {"up", "loopback", "point-to-point", "multicast"};
    string out;
    for (int32_t bit = 0; bit < 32; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        if (!out.empty()) out.push_back(',');
        out.append(bit < 4 ? array_const_ref<char>(names[bit]) : array_const_ref<char>("<invalid>"));
    }
    return out;
}

void interface_info::swap(interface_info& other) noexcept {
    std::swap(name, other.name);
    address.swap(other.address);
    std::swap(prefix_length, other.prefix_length);
    std::swap(kind, other.kind);
    std::swap(underlying_kind, other.underlying_kind);
    std::swap(flags, other.flags);
}

string interface_info::to_string() const {
    string out;
    format::format(out, "%{} (%{}/%{d} %{} %{} %{})", name, address.address_text_2(""), prefix_length,
                   interface_kind_text(kind), interface_kind_text(underlying_kind), interface_flags_text(flags));
    return out;
}

string interface_info::short_text() const {
    string out;
    format::format(out, "%{} [%{}]", name, address.address_text_2(""));
    return out;
}

string interfaces_text(const interface_list& list) {
    string out;
    for (const interface_info& record : list) {
        out.append(record.to_string());
        out.push_back('\n');
    }
    return out;
}

const interface_info* find_interface_by_address(const interface_list& list, const address& where) noexcept {
    for (const interface_info& record : list) {
        if (has_ipv4(record.address) && record.address.ipv4 == where.ipv4) return &record;
        if (has_ipv6(record.address) && record.address.ipv6 == where.ipv6) return &record;
    }
    return nullptr;
}

// ---- interface_detector_base ----

interface_detector_base::~interface_detector_base() = default;

void interface_detector_base::get_all_interfaces(interface_list& out) {
    out.clear();
    interface_list all;
    do_get_all_interfaces(all);
    for (interface_info& record : all)
        if ((record.flags & interface_up) != 0) out.push_back(std::move(record));
}

void interface_detector_base::get_interface_for_destination(optional<interface_info>& out, const address& destination) {
    out.reset();
    interface_list list;
    get_all_interfaces(list);
    if (list.empty()) return;
    address local;
    do_get_local_address(local, destination);
    if (const interface_info* found = find_interface_by_address(list, local)) out = *found;
}

optional<interface_kind> interface_detector_base::get_interface_kind_for_destination(const address& destination) {
    optional<interface_info> record;
    get_interface_for_destination(record, destination);
    if (!record.has_value()) return {};
    return record->underlying_kind != interface_kind::unspecified ? record->underlying_kind : record->kind;
}

// ---- interface_constraint ----

bool interface_constraint::check(const interface_constraint& constraint, array<address>& out, const address& desired,
                                 const address& remote, const interface_provider& provider) {
    out.clear();
    if (constraint.empty()) {
        out.push_back(desired);
        return true;
    }
    interface_list interfaces;
    provider(interfaces, desired, remote);
    return resolve(constraint, out, desired, remote, interfaces);
}

bool interface_constraint::check_with_interfaces(const interface_constraint& constraint, array<address>& out,
                                                 const address& desired, const address& remote,
                                                 const interface_list& interfaces) {
    out.clear();
    if (constraint.empty()) {
        out.push_back(desired);
        return true;
    }
    return resolve(constraint, out, desired, remote, interfaces);
}

bool interface_constraint::resolve(const interface_constraint& constraint, array<address>& out, const address& desired,
                                   const address& remote, const interface_list& interfaces) {
    out.clear();
    if (has_ipv4(desired) || has_ipv6(desired)) {
        const interface_info* found = nullptr;
        for (const interface_info& record : interfaces) {
            const bool same =
                has_ipv4(desired) ? record.address.ipv4 == desired.ipv4 : record.address.ipv6 == desired.ipv6;
            if (same) {
                found = &record;
                break;
            }
        }
        if (found == nullptr || !contains(constraint.kinds, found->kind)) return false;
        out.push_back(desired);
        return true;
    }
    for (interface_kind kind : constraint.kinds) {
        for (const interface_info& record : interfaces) {
            const address& a = record.address;
            if ((record.flags & interface_up) == 0 || record.kind != kind) continue;
            if (!has_ipv4(a) && !has_ipv6(a) && a.host.empty()) continue;
            if (is_link_local(a) || is_loopback(a) || !suits_remote(a, remote)) continue;
            address feasible = desired;
            feasible.ipv4 = a.ipv4;
            feasible.ipv6 = a.ipv6;
            out.push_back(std::move(feasible));
        }
    }
    return !out.empty();
}

// ---- ordering by preference ----

void filter_and_sort_interfaces(const array<interface_kind>& preference, interface_list& list, const address& hint) {
    bool any = false;
    interface_kind common = interface_kind::unspecified;
    for (const interface_info& record : list) {
        if (record.kind == interface_kind::vpn || record.kind == interface_kind::tunnel) continue;
        if ((record.flags & interface_up) == 0 || (record.flags & interface_loopback) != 0) continue;
        if (!any) {
            common = record.kind;
            any = true;
        } else if (record.kind != common) {
            common = interface_kind::unspecified;
        }
    }
    interface_list kept;
    for (interface_info& record : list) {
        const bool virtual_kind = record.kind == interface_kind::vpn || record.kind == interface_kind::tunnel;
        const interface_kind checked = virtual_kind && common != interface_kind::unspecified ? common : record.kind;
        if (preference.empty() || !contains(preference, record.kind) || !contains(preference, checked)) continue;
        if (has_ipv4(hint) && !has_ipv4(record.address)) continue;
        if (has_ipv6(hint) && !has_ipv6(record.address)) continue;
        kept.push_back(std::move(record));
    }
    list = std::move(kept);
    hidden::interface_heap::order order{&preference};
    hidden::interface_heap::sort({list.data(), list.size()}, order);
}

namespace hidden {

int32_t interface_heap::order::rank(const interface_info& record) const noexcept {
    for (int32_t i = 0; i < preference->size(); ++i)
        if ((*preference)[i] == record.kind) return i;
    return preference->size();
}

interface_heap interface_heap::sift_down(interface_heap heap, int32_t start, const order& o) noexcept {
    const int32_t n = heap.count;
    int32_t i = start;
    while (i < n / 2) {
        const int32_t left = 2 * i + 1;
        const int32_t right = 2 * i + 2;
        int32_t best = i;
        if (o.rank(heap.first[left]) > o.rank(heap.first[best])) best = left;
        if (right != n && o.rank(heap.first[right]) > o.rank(heap.first[best])) best = right;
        if (best == i) break;
        heap.first[i].swap(heap.first[best]);
        i = best;
    }
    return heap;
}

interface_heap interface_heap::make_heap(interface_heap heap, const order& o) noexcept {
    for (int32_t i = heap.count / 2 - 1; i >= 0; --i) sift_down(heap, i, o);
    return heap;
}

void interface_heap::sort(interface_heap heap, const order& o) noexcept {
    const int32_t n = heap.count;
    if (n < 2) return;
    make_heap(heap, o);
    heap.first[0].swap(heap.first[n - 1]);
    for (int32_t m = n - 1; m >= 2; --m) {
        sift_down({heap.first, m}, 0, o);
        heap.first[0].swap(heap.first[m - 1]);
    }
}

}  // namespace hidden

}  // namespace zel::network
