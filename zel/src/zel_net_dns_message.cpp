#include "zel_net_dns_message.h"

namespace zel::network::dns {
namespace {

inline uint16_t read16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t read32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void put16(array<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// The smallest question (root name, type, class) and resource record (root name, type, class, TTL, length).
constexpr int32_t min_question_octets = 5;
constexpr int32_t min_record_octets = 11;
// A name of at most 255 octets has at most 127 labels; more pointers than that cannot belong to a sound name.
constexpr int32_t max_pointers = 128;

void append_label(string& name, const unsigned char* p, int32_t n) {
    if (name.size() != 0) name.push_back('.');
    name.append(reinterpret_cast<const char*>(p), n);
}

bool read_questions(byte_view bytes, int32_t& position, int32_t count, array<message::question>& out) {
    out.resize(count);
    for (auto& q : out) {
        if (!read_name(bytes, position, q.name)) return false;
        if (bytes.size() - position < 4) return false;
        q.type = read16(bytes.data() + position);
        q.record_class = read16(bytes.data() + position + 2);
        position += 4;
    }
    return true;
}

bool read_resource_records(byte_view bytes, int32_t& position, int32_t count, array<message::resource_record>& out) {
    out.resize(count);
    for (auto& rr : out) {
        if (!read_name(bytes, position, rr.name)) return false;
        if (bytes.size() - position < 10) return false;
        const unsigned char* p = bytes.data() + position;
        rr.type = read16(p);
        rr.record_class = read16(p + 2);
        rr.ttl = std::min(read32(p + 4), max_ttl);
        const int32_t length = read16(p + 8);
        position += 10;
        if (bytes.size() - position < length) return false;
        rr.data_offset = position;
        rr.data.assign(byte_view(bytes.data() + position, length));
        position += length;
    }
    return true;
}

}  // namespace

result build_query(array<unsigned char>& packet, std::string_view name, record_type type, bool dnssec_ok) {
    packet.clear();
    packet.reserve(static_cast<int32_t>(name.size()) + 29);
    static constexpr unsigned char header[12] = {0, 0, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 1};
    packet.append(header, 12);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    int32_t octets = 1;
    if (!name.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t dot = name.find('.', start);
            const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
            const std::size_t length = end - start;
            if (length == 0 || length > static_cast<std::size_t>(max_label_octets)) return results::invalid_name;
            octets += static_cast<int32_t>(length) + 1;
            if (octets > max_name_octets) return results::invalid_name;
            packet.push_back(static_cast<unsigned char>(length));
            packet.append(reinterpret_cast<const unsigned char*>(name.data() + start), static_cast<int32_t>(length));
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
    }
    packet.push_back(0);
    put16(packet, static_cast<uint32_t>(type));
    put16(packet, 1);
    const unsigned char opt[11] = {0,
                                   0,
                                   41,
                                   udp_payload_size >> 8,
                                   udp_payload_size & 0xFF,
                                   0,
                                   0,
                                   static_cast<unsigned char>(dnssec_ok ? 0x80 : 0),
                                   0,
                                   0,
                                   0};
    packet.append(opt, 11);
    return results::success;
}

bool read_name(byte_view bytes, int32_t& position, string& name) {
    const int32_t size = bytes.size();
    int32_t p = position;
    int32_t octets = 0;
    for (;;) {
        if (p < 0 || p >= size) return false;
        const int32_t b = bytes[p];
        if (b == 0) {
            if (octets + 1 > max_name_octets) return false;
            position = p + 1;
            return true;
        }
        if (b <= max_label_octets) {
            if (p + 1 + b >= size) return false;  // the name has to end inside the message
            octets += b + 1;
            if (octets + 1 > max_name_octets) return false;
            append_label(name, bytes.data() + p + 1, b);
            p += 1 + b;
            continue;
        }
        if (b < 0xC0) return false;
        if (p + 1 >= size) return false;
        const int32_t target = ((b & 0x3F) << 8) | bytes[p + 1];
        if (!read_name_at(bytes, target, name, octets)) return false;
        position = p + 2;
        return true;
    }
}

bool read_name_at(byte_view bytes, int32_t position, string& name, int32_t octets) {
    const int32_t size = bytes.size();
    int32_t visited[max_pointers];
    int32_t pointers = 0;
    int32_t q = position;
    for (;;) {
        if (q < 0 || q >= size) return false;
        const int32_t b = bytes[q];
        if (b == 0) return octets + 1 <= max_name_octets;
        if (b <= max_label_octets) {
            if (q + 1 + b > size) return false;
            octets += b + 1;
            if (octets + 1 > max_name_octets) return false;
            append_label(name, bytes.data() + q + 1, b);
            q += 1 + b;
            continue;
        }
        if (b < 0xC0) return false;
        if (q + 1 >= size) return false;
        // A loop has to pass a pointer position twice.
        for (int32_t i = 0; i < pointers; ++i) {
            if (visited[i] == q) return false;
        }
        if (pointers == max_pointers) return false;
        visited[pointers++] = q;
        q = ((b & 0x3F) << 8) | bytes[q + 1];
    }
}

bool read_character_string(byte_view bytes, int32_t& position, string& text) {
    const int32_t p = position;
    if (p < 0 || p >= bytes.size()) return false;
    const int32_t b = bytes[p];
    if (p + 1 + b > bytes.size()) return false;
    text.append(reinterpret_cast<const char*>(bytes.data() + p + 1), b);
    position = p + 1 + b;
    return true;
}

std::optional<message> parse_message(byte_view packet) {
    if (packet.size() < 12) return std::nullopt;
    const unsigned char* h = packet.data();
    const int32_t counts[4] = {read16(h + 4), read16(h + 6), read16(h + 8), read16(h + 10)};
    // Counts that the bytes after the header cannot hold fail before anything is allocated.
    const int64_t least =
        int64_t{counts[0]} * min_question_octets + (int64_t{counts[1]} + counts[2] + counts[3]) * min_record_octets;
    if (least > packet.size() - 12) return std::nullopt;
    std::optional<message> out(std::in_place);
    message& m = *out;
    m.bytes.assign(packet);
    m.id = read16(h);
    m.is_query = (h[2] & 0x80) == 0;
    m.opcode = (h[2] >> 3) & 0x0F;
    m.authoritative = (h[2] & 0x04) != 0;
    m.truncated = (h[2] & 0x02) != 0;
    m.recursion_desired = (h[2] & 0x01) != 0;
    m.recursion_available = (h[3] & 0x80) != 0;
    m.response_code = h[3] & 0x0F;
    const byte_view bytes = m.bytes.view();
    int32_t position = 12;
    if (!read_questions(bytes, position, counts[0], m.questions) ||
        !read_resource_records(bytes, position, counts[1], m.answers) ||
        !read_resource_records(bytes, position, counts[2], m.authorities) ||
        !read_resource_records(bytes, position, counts[3], m.additionals)) {
        return std::nullopt;
    }
    return out;
}

bool has_question(const message& reply, std::string_view name, record_type type) noexcept {
    if (reply.questions.size() != 1) return false;
    const auto& q = reply.questions[0];
    if (q.type != type || q.record_class != 1) return false;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return names_equal(q.name.view().view(), name);
}

}  // namespace zel::network::dns
