#include "zel_net_dns_records.h"

#include <algorithm>
#include <mutex>

#include "zel_msg_loop.h"
#include "zel_random_uniform.h"
#include "zel_text_split.h"

namespace zel::network::dns {

std::string_view type_name(record_type code) noexcept {
    switch (code) {
        case 1:
            return "A";
        case 2:
            return "NS";
        case 5:
            return "CNAME";
        case 6:
            return "SOA";
        case 11:
            return "WKS";
        case 12:
            return "PTR";
        case 13:
            return "HINFO";
        case 14:
            return "MINFO";
        case 15:
            return "MX";
        case 16:
            return "TXT";
        case 28:
            return "AAAA";
        case 33:
            return "SRV";
        case 35:
            return "NAPTR";
        case 41:
            return "OPT";
        case 46:
            return "RRSIG";
        case 48:
            return "DNSKEY";
        case 252:
            return "AXFR";
        case 253:
            return "MAILB";
        case 255:
            return "ALL";
        default:
            return "!!!";
    }
}

std::string_view result_name(result code) noexcept {
    switch (code) {
        case results::success:
            return "Success";
        case results::invalid_name:
            return "Invalid Name";
        case results::logic_error:
            return "Logic Error";
        case results::invalid_answer:
            return "Invalid Answer";
        case results::timeout:
            return "Timeout";
        default:
            return "!!!";
    }
}

int64_t now_ms() noexcept { return message_loop::now_us() / 1000; }

bool names_equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
        if (x != y) return false;
    }
    return true;
}

namespace naptr {
namespace {
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_token(std::string_view part) {
    if (part.empty() || !is_letter(part[0])) return false;
    return std::all_of(part.begin() + 1, part.end(), [](char c) { return is_letter(c) || (c >= '0' && c <= '9'); });
}
}  // namespace

bool parse_services(std::string_view services, string& service, array<string, 0>& protocols) {
    array<text::view> parts;
    text::split_to_list(parts, text::view(services), "+", std::numeric_limits<int32_t>::max(), true);
    protocols.clear();
    for (int32_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i].view();
        if (!(i == 0 && part.empty()) && !is_token(part)) return false;
        if (i == 0) {
            service = string(part);
        } else {
            protocols.push_back(string(part));
        }
    }
    return true;
}
}  // namespace naptr

namespace srv {

void arrange(array<record, 0>& records) {
    if (records.size() < 2) return;
    const auto before = [](const record& x, const record& y) {
        return x.priority != y.priority ? x.priority < y.priority : x.weight > y.weight;
    };
    std::make_heap(records.begin(), records.end(), before);
    std::sort_heap(records.begin(), records.end(), before);
    int32_t start = 0;
    while (start < records.size()) {
        int32_t end = start;
        uint32_t sum = 0;
        while (end < records.size() && records[end].priority == records[start].priority) sum += records[end++].weight;
        shuffle_by_weight(records, start, end, sum);
        start = end;
    }
}

void shuffle_by_weight(array<record, 0>& records, int32_t start, int32_t end, uint32_t weight_sum) {
    if (weight_sum == 0) return;
    while (end > start && records[end - 1].weight == 0) --end;
    auto& shared = random::uniform::generator::global();
    for (int32_t i = start; end - i >= 2; ++i) {
        for (int32_t c = i;; c = c + 1 < end ? c + 1 : i) {
            uint32_t r;
            {
                const std::lock_guard<std::mutex> hold(shared.lock);
                r = shared.instance.next();
            }
            const double limit =
                static_cast<double>(static_cast<float>(records[c].weight) / static_cast<float>(weight_sum)) *
                4294967295.0;
            if (r <= limit) {
                if (c != i) std::swap(records[c], records[i]);
                break;
            }
        }
    }
}

}  // namespace srv
}  // namespace zel::network::dns
