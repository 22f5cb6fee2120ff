// SMS user data as text: classes of the data coding scheme, header elements, GSM 7-bit and UCS-2
// decoding, joining, segmenting and the fallback transliteration.

#include "zel_sms_text.h"

#include <initializer_list>

#include "zel_sms_tables.h"
#include "zel_unicode.h"

namespace zel::sms {

namespace {

using view = array_const_ref<char>;

constexpr int32_t languages = 14;
constexpr uint8_t escape = 0x1B;
constexpr int32_t user_data_bits = 140 * 8;
constexpr int32_t max_segments = 255;

const char* const language_names[languages] = {"Unspecified", "Turkish", "Spanish", "Portuguese", "Bengali",
                                               "Gujarati",    "Hindi",   "Kannada", "Malayalam",  "Oriya",
                                               "Punjabi",     "Tamil",   "Telugu",  "Urdu"};

bool valid_language(national_language l) noexcept { return l >= 0 && l < languages; }

// The septet of a code point in a locking table, or -1. A space is found only at 0x20 and the
// escape position holds nothing.
int32_t locking_septet(national_language l, uint32_t cp) noexcept {
    if (cp == 0x20) return 0x20;
    for (int32_t i = 0; i < 128; ++i)
        if (i != escape && tables::locking[l][i] == cp) return i;
    return -1;
}

// The septet of a code point in a single shift table, or -1; undefined positions hold spaces.
int32_t single_septet(national_language s, uint32_t cp) noexcept {
    if (cp == 0x20) return -1;
    for (int32_t i = 0; i < 128; ++i)
        if (tables::single_shift[s][i] == cp) return i;
    return -1;
}

// The code points of UTF-8 text; an invalid sequence gives U+FFFD for its first byte.
template <typename Visit>
void each_code_point(view text, Visit visit) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    int32_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0xFFFD;
        int32_t used = utf8::decode_one(cp, p + i, text.size() - i);
        if (used == 0) {
            cp = 0xFFFD;
            used = 1;
        }
        visit(cp);
        i += used;
    }
}

int32_t round_up_septets(int32_t octets) noexcept { return (octets * 8 + 6) / 7; }

// Septets of one character under L and S: 1, 2 (escape), or 0 when neither table has it.
int32_t septet_count(uint32_t cp, national_language l, national_language s) noexcept {
    if (locking_septet(l, cp) >= 0) return 1;
    if (single_septet(s, cp) >= 0) return 2;
    return 0;
}

int32_t national_elements(national_language l, national_language s) noexcept { return (l != 0) + (s != 0); }

// Characters per segment for GSM 7-bit: the number of septets each segment carries.
array<int32_t> gsm7_segment_sizes(view text, national_language l, national_language s, bool& single) {
    array<int32_t> costs;
    each_code_point(text, [&](uint32_t cp) {
        const int32_t n = septet_count(cp, l, s);
        costs.push_back(n == 0 ? 1 : n);
    });
    const int32_t k = national_elements(l, s);
    const int32_t single_header = k == 0 ? 0 : round_up_septets(1 + 3 * k);
    int32_t total = 0;
    for (int32_t c : costs) total += c;
    array<int32_t> sizes;
    single = (single_header + total) * 7 <= user_data_bits;
    if (single) {
        sizes.push_back(costs.size());
        return sizes;
    }
    const int32_t header = round_up_septets(6 + 3 * k);
    int32_t used = header, count = 0;
    for (int32_t c : costs) {
        if ((used + c) * 7 > user_data_bits) {
            sizes.push_back(count);
            used = header;
            count = 0;
        }
        used += c;
        ++count;
    }
    if (count > 0) sizes.push_back(count);
    return sizes;
}

// UTF-16 units of each character; above U+FFFF a pair of two.
array<uint32_t> code_points(view text) {
    array<uint32_t> out;
    each_code_point(text, [&](uint32_t cp) { out.push_back(cp); });
    return out;
}

array<int32_t> ucs2_segment_sizes(const array<uint32_t>& cps, bool& single) {
    int32_t units = 0;
    for (uint32_t cp : cps) units += cp > 0xFFFF ? 2 : 1;
    array<int32_t> sizes;
    single = units <= 70;
    if (single) {
        sizes.push_back(cps.size());
        return sizes;
    }
    int32_t used = 0, count = 0;
    for (uint32_t cp : cps) {
        const int32_t n = cp > 0xFFFF ? 2 : 1;
        if (used + n > 67) {
            sizes.push_back(count);
            used = 0;
            count = 0;
        }
        used += n;
        ++count;
    }
    if (count > 0) sizes.push_back(count);
    return sizes;
}

// Walks the information elements of a header (the octets after UDHL, `length` of them).
template <typename Visit>
void each_element(const unsigned char* header, int32_t length, Visit visit) {
    int32_t pos = 0;
    while (length - pos >= 2) {
        const uint8_t iei = header[pos];
        const uint8_t n = header[pos + 1];
        if (pos + 2 + n > length) break;
        visit(iei, header + pos + 2, n);
        pos += 2 + n;
    }
}

void append_octets(byte_array& out, std::initializer_list<uint8_t> octets) {
    for (uint8_t o : octets) out.push_back(o);
}

// The numbering of segment `index` of `count`.
void number_segment(fragment& f, uint32_t reference, int32_t index, int32_t count) {
    f.reference = reference;
    f.total = static_cast<uint32_t>(count);
    f.sequence = static_cast<uint32_t>(index + 1);
}

// The concatenation element of segment `index` of `count`.
void append_concatenation(byte_array& ud, uint32_t reference, int32_t index, int32_t count) {
    append_octets(ud, {0x00, 0x03, static_cast<uint8_t>(reference & 0xFF), static_cast<uint8_t>(count),
                       static_cast<uint8_t>(index + 1)});
}

// Writes septet values least significant bit first from septet position `first` on.
void pack_septets(byte_array& out, int32_t first, const array<uint8_t>& septets) {
    const int32_t total_bits = (first + septets.size()) * 7;
    out.resize((total_bits + 7) / 8);
    for (int32_t i = 0; i < septets.size(); ++i) {
        const int32_t bit = (first + i) * 7;
        const uint32_t v = septets[i] & 0x7F;
        out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (v << (bit % 8)));
        if (bit % 8 > 1) out[bit / 8 + 1] = static_cast<uint8_t>(out[bit / 8 + 1] | (v >> (8 - bit % 8)));
    }
}

// The header length octet (UDHL) of user data that carries a header; -1 when the data is empty
// or the header would reach past it.
int32_t header_length(bytes ud) noexcept {
    if (ud.empty() || ud[0] > ud.size() - 1) return -1;
    return ud[0];
}

decode_status decode_gsm7(string& out, const fragment& f) {
    national_language l = 0, s = 0;
    int32_t n = static_cast<int32_t>(f.user_data_length);
    const byte_array& ud = f.user_data;
    int32_t first = 0;
    if (f.user_data_header_indicator) {
        const int32_t udhl = header_length(ud.view());
        if (udhl < 0) return decode_status::bad_header;
        each_element(ud.data() + 1, udhl, [&](uint8_t iei, const unsigned char* value, uint8_t length) {
            if (length != 1 || value[0] < 1 || value[0] > 13) return;
            if (iei == 0x24) s = value[0];
            if (iei == 0x25) l = value[0];
        });
        if (udhl + 1 >= ud.size()) return decode_status::ok;
        first = round_up_septets(udhl + 1);
        n = n > first ? n - first : 0;
    }
    bool escaped = false;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t bit = (first + i) * 7;
        if ((bit + 6) / 8 >= ud.size()) break;
        uint32_t v = ud[bit / 8] >> (bit % 8);
        if (bit % 8 > 1) v |= static_cast<uint32_t>(ud[bit / 8 + 1]) << (8 - bit % 8);
        v &= 0x7F;
        if (escaped) {
            utf8::append_code_point(out, tables::single_shift[s][v]);
            escaped = false;
        } else if (v == escape) {
            escaped = true;
        } else {
            utf8::append_code_point(out, tables::locking[l][v]);
        }
    }
    return decode_status::ok;
}

decode_status decode_ucs2(string& out, const fragment& f) {
    const byte_array& ud = f.user_data;
    int32_t at = 0;
    if (f.user_data_header_indicator) {
        const int32_t udhl = header_length(ud.view());
        if (udhl < 0) return decode_status::bad_header;
        at = udhl + 1;
    }
    uint32_t pending_high = 0;
    for (; at + 1 < ud.size(); at += 2) {
        const uint32_t unit = static_cast<uint32_t>(ud[at]) << 8 | ud[at + 1];
        if (pending_high != 0) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                utf8::append_code_point(out, (((pending_high & 0x3FF) << 10) | (unit & 0x3FF)) + 0x10000);
                pending_high = 0;
                continue;
            }
            utf8::append_code_point(out, 0xFFFD);
            pending_high = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pending_high = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            utf8::append_code_point(out, 0xFFFD);
        } else {
            utf8::append_code_point(out, unit);
        }
    }
    if (pending_high != 0) utf8::append_code_point(out, 0xFFFD);
    return decode_status::ok;
}

}  // namespace

array_const_ref<char> national_language_name(national_language value) noexcept {
    return valid_language(value) ? view(language_names[value]) : view("!!!");
}

array_const_ref<char> national_language_name_or_empty(national_language value) noexcept {
    return valid_language(value) ? view(language_names[value]) : view();
}

bool is_compressed(uint8_t dcs) noexcept { return (dcs & 0xC0) == 0 && (dcs & 0x20) != 0; }

bool is_gsm7(uint8_t dcs) noexcept {
    const uint8_t group = dcs >> 4;
    if ((group & 0xC) == 0) return ((dcs >> 2) & 3) == 0;
    return group == 0xC || group == 0xD || (group == 0xF && (dcs & 0x04) == 0);
}

bool is_ucs2(uint8_t dcs) noexcept {
    const uint8_t group = dcs >> 4;
    if ((group & 0xC) == 0) return ((dcs >> 2) & 3) == 2;
    return group == 0xE;
}

bool fragment::from_deliver(fragment& out, const deliver& pdu) {
    fragment f;
    f.user_data_length = pdu.user_data_length;
    f.user_data = pdu.user_data;
    f.data_coding_scheme = pdu.data_coding_scheme;
    f.user_data_header_indicator = pdu.user_data_header_indicator;
    if (f.user_data_header_indicator) read_concatenation(f.user_data.view(), f);
    out = std::move(f);
    return true;
}

bool fragment::from_status_report(fragment& out, const status_report& pdu) {
    if ((pdu.parameter_indicator & 4) == 0) return false;
    fragment f;
    f.user_data_length = pdu.user_data_length;
    f.user_data = pdu.user_data;
    f.data_coding_scheme = (pdu.parameter_indicator & 2) != 0 ? pdu.data_coding_scheme : 0;
    f.user_data_header_indicator = pdu.user_data_header_indicator;
    if (f.user_data_header_indicator) read_concatenation(f.user_data.view(), f);
    out = std::move(f);
    return true;
}

void read_concatenation(bytes ud, fragment& target) {
    const int32_t udhl = header_length(ud);
    if (udhl < 0) return;
    each_element(ud.data() + 1, udhl, [&](uint8_t iei, const unsigned char* v, uint8_t n) {
        uint32_t reference = 0, total = 0, sequence = 0;
        if (iei == 0x00 && n == 3) {
            reference = v[0];
            total = v[1];
            sequence = v[2];
        } else if (iei == 0x08 && n == 4) {
            reference = static_cast<uint32_t>(v[0]) << 8 | v[1];
            total = v[2];
            sequence = v[3];
        } else {
            return;
        }
        if (total == 0 || sequence == 0 || sequence > total) return;
        target.reference = reference;
        target.total = total;
        target.sequence = sequence;
    });
}

decode_status decode_text(string& out, const fragment& f) {
    if (is_compressed(f.data_coding_scheme)) return decode_status::compressed;
    if (is_gsm7(f.data_coding_scheme)) return decode_gsm7(out, f);
    if (is_ucs2(f.data_coding_scheme)) return decode_ucs2(out, f);
    return decode_status::unsupported_coding;
}

decode_status join_fragments(string& out, array_const_ref<fragment> fragments, view marker) {
    decode_status status = decode_status::ok;
    bool just_marked = false;
    auto mark = [&] {
        if (!just_marked) out.append(marker);
        just_marked = true;
    };
    uint32_t expected = 1;
    for (const fragment& f : fragments) {
        if (f.sequence != expected) {
            status = decode_status::incomplete;
            mark();
        }
        const int32_t before = out.size();
        const decode_status result = decode_text(out, f);
        if (out.size() != before) just_marked = false;
        if (result != decode_status::ok && out.size() == before) mark();
        if (status == decode_status::ok) status = result;
        expected = f.sequence + 1;
    }
    if (!fragments.empty() && fragments[fragments.size() - 1].sequence != fragments[fragments.size() - 1].total) {
        status = decode_status::incomplete;
        mark();
    }
    return status;
}

national_language pick_single_shift(view text, national_language l) {
    if (!valid_language(l)) return -1;
    uint32_t candidates = (1u << languages) - 1;
    each_code_point(text, [&](uint32_t cp) {
        if (candidates == 0 || locking_septet(l, cp) >= 0) return;
        for (int32_t s = 0; s < languages; ++s)
            if ((candidates & (1u << s)) != 0 && single_septet(s, cp) < 0) candidates &= ~(1u << s);
    });
    for (int32_t s = 0; s < languages; ++s)
        if ((candidates & (1u << s)) != 0) return s;
    return -1;
}

bool fits_gsm7(view text, national_language l) { return pick_single_shift(text, l) >= 0; }

int32_t count_gsm7_segments(view text, national_language l, national_language s) {
    if (!valid_language(l) || !valid_language(s)) return 0;
    bool single = false;
    return gsm7_segment_sizes(text, l, s, single).size();
}

int32_t count_ucs2_segments(view text) {
    bool single = false;
    return ucs2_segment_sizes(code_points(text), single).size();
}

bool segment_text(array<fragment>& out, view text, uint32_t reference, national_language l) {
    out.clear();
    const national_language s = pick_single_shift(text, l);
    const array<uint32_t> cps = code_points(text);
    bool single = false;
    if (s >= 0) {
        const array<int32_t> sizes = gsm7_segment_sizes(text, l, s, single);
        if (sizes.size() > max_segments) return false;
        const int32_t k = national_elements(l, s);
        int32_t next = 0;
        out.resize(sizes.size());
        for (int32_t seg = 0; seg < sizes.size(); ++seg) {
            fragment& f = out[seg];
            number_segment(f, reference, seg, sizes.size());
            f.data_coding_scheme = 0x00;
            f.user_data_header_indicator = !single || k > 0;
            byte_array& ud = f.user_data;
            if (f.user_data_header_indicator) {
                ud.push_back(static_cast<uint8_t>(3 * k + (single ? 0 : 5)));
                if (l != 0) append_octets(ud, {0x25, 0x01, static_cast<uint8_t>(l)});
                if (s != 0) append_octets(ud, {0x24, 0x01, static_cast<uint8_t>(s)});
                if (!single) append_concatenation(ud, reference, seg, sizes.size());
            }
            const int32_t header_septets = ud.empty() ? 0 : round_up_septets(ud.size());
            array<uint8_t> septets;
            for (int32_t i = 0; i < sizes[seg]; ++i, ++next) {
                const uint32_t cp = cps[next];
                const int32_t locked = locking_septet(l, cp);
                if (locked >= 0) {
                    septets.push_back(static_cast<uint8_t>(locked));
                } else {
                    septets.push_back(escape);
                    septets.push_back(static_cast<uint8_t>(single_septet(s, cp)));
                }
            }
            pack_septets(ud, header_septets, septets);
            f.user_data_length = static_cast<uint32_t>(header_septets + septets.size());
        }
        return true;
    }
    const array<int32_t> sizes = ucs2_segment_sizes(cps, single);
    if (sizes.size() > max_segments) return false;
    int32_t next = 0;
    out.resize(sizes.size());
    for (int32_t seg = 0; seg < sizes.size(); ++seg) {
        fragment& f = out[seg];
        number_segment(f, reference, seg, sizes.size());
        f.data_coding_scheme = 0x08;
        f.user_data_header_indicator = !single;
        byte_array& ud = f.user_data;
        if (!single) {
            ud.push_back(0x05);
            append_concatenation(ud, reference, seg, sizes.size());
        }
        for (int32_t i = 0; i < sizes[seg]; ++i, ++next) {
            const utf16::encoded_one e = utf16::encode_one(cps[next]);
            for (int32_t u = 0; u < e.count; ++u) {
                ud.push_back(static_cast<uint8_t>(e.units[u] >> 8));
                ud.push_back(static_cast<uint8_t>(e.units[u] & 0xFF));
            }
        }
        f.user_data_length = static_cast<uint32_t>(ud.size());
    }
    return true;
}

string to_gsm_fallback(view text) {
    string out;
    each_code_point(text, [&](uint32_t cp) {
        if (locking_septet(0, cp) >= 0 || single_septet(0, cp) >= 0) {
            utf8::append_code_point(out, cp);
            return;
        }
        int32_t lo = 0, hi = tables::fallback_count;
        while (lo < hi) {
            const int32_t mid = (lo + hi) / 2;
            if (tables::fallback_rows[mid].code_point < cp) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo < tables::fallback_count && tables::fallback_rows[lo].code_point == cp) {
            const tables::fallback_row& row = tables::fallback_rows[lo];
            out.append(tables::fallback_text + row.offset, row.length);
        } else {
            out.push_back('?');
        }
    });
    return out;
}

}  // namespace zel::sms
