#include "zel_inflate.h"

#include <cstring>

namespace zel::inflate {
namespace {

constexpr int32_t window_size = 32768;
constexpr int32_t max_bits = 15;

const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t reverse_bits(uint32_t code, int32_t length) {
    uint32_t out = 0;
    for (int32_t i = 0; i < length; ++i) {
        out = (out << 1) | (code & 1);
        code >>= 1;
    }
    return out;
}

// Bits least-significant first. Requests past the end of the input complete with zero bits while the
// end allowance lasts.
class bit_reader {
public:
    bit_reader(array_const_ref<unsigned char> input, int32_t end_allowance)
        : data_(input.data()), remaining_(input.size()), allowance_(end_allowance) {}

    bool need(int32_t n) {
        while (count_ < n) {
            if (remaining_ > 0) {
                buffer_ |= static_cast<uint32_t>(*data_++) << count_;
                --remaining_;
                count_ += 8;
            } else {
                if (allowance_ == 0) return false;
                --allowance_;
                count_ = n;
            }
        }
        return true;
    }
    uint32_t peek(int32_t n) const { return n == 0 ? 0 : buffer_ & ((1u << n) - 1); }
    void drop(int32_t n) {
        buffer_ = n >= 32 ? 0 : buffer_ >> n;
        count_ -= n;
    }
    bool bits(int32_t n, uint32_t& out) {
        if (!need(n)) return false;
        out = peek(n);
        drop(n);
        return true;
    }
    // Discards the bits left in the current byte.
    void align() { drop(count_ % 8); }
    // The next whole byte: from the bit buffer first, then the input.
    bool byte(uint8_t& out) {
        uint32_t v = 0;
        if (!bits(8, v)) return false;
        out = static_cast<uint8_t>(v);
        return true;
    }

private:
    const unsigned char* data_;
    int32_t remaining_;
    int32_t allowance_;
    uint32_t buffer_ = 0;
    int32_t count_ = 0;
};

// Decodes one symbol with the table; null for an invalid code or input that ended.
const table_entry* decode_symbol(bit_reader& in, const table& t) {
    if (t.lookup_bits == 0 || !in.need(t.lookup_bits)) return nullptr;
    const table_entry* e = &t.entries[static_cast<int32_t>(in.peek(t.lookup_bits))];
    if (e->op > 16 && e->op != 99) {
        in.drop(t.lookup_bits);
        const int32_t more = e->op - 16;
        if (!in.need(more)) return nullptr;
        e = &e->next[in.peek(more)];
    }
    if (e->op == 99) return nullptr;
    in.drop(e->bits);
    return e;
}

bool decode_block(bit_reader& in, output_window& out, const table& literals, const table& distances) {
    for (;;) {
        const table_entry* e = decode_symbol(in, literals);
        if (e == nullptr) return false;
        if (e->op == 16) {
            if (!out.put(static_cast<uint8_t>(e->value))) return false;
            continue;
        }
        if (e->op == 15) return true;
        if (e->op > 13) return false;
        uint32_t extra = 0;
        if (!in.bits(e->op, extra)) return false;
        const int32_t length = e->value + static_cast<int32_t>(extra);
        const table_entry* d = decode_symbol(in, distances);
        if (d == nullptr || d->op > 13) return false;
        if (!in.bits(d->op, extra)) return false;
        const int32_t distance = d->value + static_cast<int32_t>(extra);
        if (distance > window_size) return false;
        if (!out.copy(distance, length)) return false;
    }
}

bool stored_block(bit_reader& in, output_window& out) {
    in.align();
    uint8_t lo = 0, hi = 0, skip = 0;
    if (!in.byte(lo) || !in.byte(hi) || !in.byte(skip) || !in.byte(skip)) return false;
    const int32_t length = lo | (hi << 8);
    for (int32_t i = 0; i < length; ++i) {
        uint8_t b = 0;
        if (!in.byte(b) || !out.put(b)) return false;
    }
    return true;
}

bool fixed_tables(table& literals, table& distances) {
    uint8_t lengths[288];
    for (int32_t i = 0; i < 144; ++i) lengths[i] = 8;
    for (int32_t i = 144; i < 256; ++i) lengths[i] = 9;
    for (int32_t i = 256; i < 280; ++i) lengths[i] = 7;
    for (int32_t i = 280; i < 288; ++i) lengths[i] = 8;
    uint8_t distance_lengths[30];
    for (uint8_t& l : distance_lengths) l = 5;
    return build_huffman_table(literals, lengths, 288, 257, length_base, length_extra, 7) &&
           build_huffman_table(distances, distance_lengths, 30, 0, distance_base, distance_extra, 5);
}

bool dynamic_tables(bit_reader& in, table& literals, table& distances) {
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!in.bits(5, hlit) || !in.bits(5, hdist) || !in.bits(4, hclen)) return false;
    const int32_t literal_count = static_cast<int32_t>(hlit) + 257;
    const int32_t distance_count = static_cast<int32_t>(hdist) + 1;
    if (literal_count > 286 || distance_count > 30) return false;
    uint8_t code_lengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; ++i) {
        uint32_t v = 0;
        if (!in.bits(3, v)) return false;
        code_lengths[code_length_order[i]] = static_cast<uint8_t>(v);
    }
    table lengths_table;
    if (!build_huffman_table(lengths_table, code_lengths, 19, 19, nullptr, nullptr, 7)) return false;
    uint8_t lengths[286 + 30] = {};
    const int32_t total = literal_count + distance_count;
    int32_t at = 0;
    while (at < total) {
        const table_entry* e = decode_symbol(in, lengths_table);
        if (e == nullptr) return false;
        const int32_t symbol = e->value;
        if (symbol < 16) {
            lengths[at++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint32_t extra = 0;
        int32_t repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            if (at == 0 || !in.bits(2, extra)) return false;
            value = lengths[at - 1];
            repeat = 3 + static_cast<int32_t>(extra);
        } else if (symbol == 17) {
            if (!in.bits(3, extra)) return false;
            repeat = 3 + static_cast<int32_t>(extra);
        } else {
            if (!in.bits(7, extra)) return false;
            repeat = 11 + static_cast<int32_t>(extra);
        }
        if (at + repeat > total) return false;
        while (repeat-- > 0) lengths[at++] = value;
    }
    return build_huffman_table(literals, lengths, literal_count, 257, length_base, length_extra, 9) &&
           build_huffman_table(distances, lengths + literal_count, distance_count, 0, distance_base, distance_extra, 6);
}

}  // namespace

bool build_huffman_table(table& out, const uint8_t* lengths, int32_t count, int32_t simple, const uint16_t* base,
                         const uint8_t* extra, int32_t lookup_bits) {
    out.lookup_bits = 0;
    out.entries.clear();
    int32_t counts[max_bits + 1] = {};
    for (int32_t i = 0; i < count; ++i) {
        if (lengths[i] > max_bits) return false;
        ++counts[lengths[i]];
    }
    if (counts[0] == count) return true;
    int32_t shortest = 1;
    while (counts[shortest] == 0) ++shortest;
    int32_t longest = max_bits;
    while (counts[longest] == 0) --longest;
    int32_t left = 1;
    for (int32_t len = 1; len <= max_bits; ++len) {
        left <<= 1;
        left -= counts[len];
        if (left < 0) return false;
    }
    int32_t root = lookup_bits;
    if (root < shortest) root = shortest;
    if (root > longest) root = longest;
    const int32_t sub_bits = longest - root;

    // Canonical codes in order of length and symbol.
    uint32_t next_code[max_bits + 2] = {};
    uint32_t code = 0;
    for (int32_t len = 1; len <= max_bits; ++len) {
        code = (code + static_cast<uint32_t>(len > 1 ? counts[len - 1] : 0)) << 1;
        next_code[len] = code;
    }

    // Root entries, then one second-level table of 2^sub_bits entries per root slot that needs one.
    int32_t second_tables = 0;
    array<int32_t, 0> second_of;
    second_of.resize(1 << root);
    for (int32_t& s : second_of) s = -1;
    {
        uint32_t probe[max_bits + 2];
        std::memcpy(probe, next_code, sizeof(probe));
        for (int32_t i = 0; i < count; ++i) {
            const int32_t len = lengths[i];
            if (len <= root) {
                if (len > 0) ++probe[len];
                continue;
            }
            const uint32_t reversed = reverse_bits(probe[len]++, len);
            const int32_t slot = static_cast<int32_t>(reversed & ((1u << root) - 1));
            if (second_of[slot] < 0) second_of[slot] = second_tables++;
        }
    }
    const int32_t root_size = 1 << root;
    const int32_t sub_size = 1 << sub_bits;
    out.entries.resize(root_size + second_tables * sub_size);
    for (table_entry& e : out.entries) e = table_entry();
    for (int32_t slot = 0; slot < root_size; ++slot) {
        if (second_of[slot] < 0) continue;
        table_entry& link = out.entries[slot];
        link.op = static_cast<uint8_t>(16 + sub_bits);
        link.bits = static_cast<uint8_t>(root);
        link.next = out.entries.data() + root_size + second_of[slot] * sub_size;
    }
    for (int32_t symbol = 0; symbol < count; ++symbol) {
        const int32_t len = lengths[symbol];
        if (len == 0) continue;
        table_entry e;
        if (symbol < simple) {
            e.op = symbol == 256 && simple == 257 ? 15 : 16;
            e.value = static_cast<uint16_t>(symbol);
        } else {
            const int32_t index = symbol - simple;
            const int32_t limit = simple == 257 ? 29 : 30;
            if (base == nullptr || index >= limit) {
                e.op = 99;
            } else {
                e.op = extra[index];
                e.value = base[index];
            }
        }
        const uint32_t reversed = reverse_bits(next_code[len]++, len);
        if (len <= root) {
            e.bits = static_cast<uint8_t>(len);
            for (uint32_t fill = reversed; fill < static_cast<uint32_t>(root_size); fill += 1u << len)
                out.entries[fill] = e;
        } else {
            e.bits = static_cast<uint8_t>(len - root);
            table_entry* sub =
                out.entries.data() + root_size + second_of[static_cast<int32_t>(reversed & (root_size - 1))] * sub_size;
            const uint32_t high = reversed >> root;
            for (uint32_t fill = high; fill < static_cast<uint32_t>(sub_size); fill += 1u << (len - root))
                sub[fill] = e;
        }
    }
    out.lookup_bits = root;
    return true;
}

output_window::output_window(serializer& sink, int64_t max_output) : sink_(sink), max_output_(max_output) {
    window_.resize(window_size);
}

output_window::~output_window() { std::memset(window_.data(), 0, static_cast<std::size_t>(window_.size())); }

bool output_window::put(uint8_t byte) {
    if (total_ >= max_output_) return false;
    window_[position_] = byte;
    ++total_;
    ++pending_;
    if (++position_ == window_size) {
        position_ = 0;
        return drain();
    }
    return true;
}

bool output_window::copy(int32_t distance, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        if (!put(window_[(position_ - distance) & (window_size - 1)])) return false;
    }
    return true;
}

bool output_window::drain() {
    if (pending_ == 0) return true;
    const int32_t start = position_ == 0 ? window_size - pending_ : position_ - pending_;
    const int32_t n = pending_;
    pending_ = 0;
    crc_.put(window_.data() + start, n);
    return sink_.write(array_const_ref<unsigned char>(window_.data() + start, n)) == n;
}

bool output_window::flush() { return drain(); }

bool decode(array_const_ref<unsigned char> compressed, output_window& out) {
    bit_reader in(compressed, 2);
    for (;;) {
        uint32_t final_block = 0, type = 0;
        if (!in.bits(1, final_block) || !in.bits(2, type)) return false;
        bool ok = false;
        if (type == 0) {
            ok = stored_block(in, out);
        } else if (type == 1 || type == 2) {
            table literals;
            table distances;
            ok = (type == 1 ? fixed_tables(literals, distances) : dynamic_tables(in, literals, distances)) &&
                 decode_block(in, out, literals, distances);
        }
        if (!ok) return false;
        if (final_block != 0) return out.flush();
    }
}

}  // namespace zel::inflate
