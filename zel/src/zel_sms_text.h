#pragma once
// SMS user data as UTF-8 text and back: data coding scheme classes, the user data header
// (concatenation and national language shifts), GSM 7-bit with the national language tables,
// UCS-2 (with surrogate pairs), joining received fragments and splitting text to send.
//
// Guarantees:
// - decoding never reads outside the user data; a header longer than the data is bad_header;
// - characters outside the Basic Multilingual Plane travel as UTF-16 surrogate pairs that are
//   never split across segments, and received pairs become one code point;
// - segment counts are single octets: a text needing more than 255 segments gives none.

#include <cstdint>

#include "zel_array.h"
#include "zel_sms.h"

namespace zel::sms {

// National language identifiers; 0 is the default alphabet.
using national_language = int32_t;

// "Unspecified", "Turkish", ... "Urdu" for 0 to 13; "!!!" for other values.
array_const_ref<char> national_language_name(national_language value) noexcept;
// The same with the empty text for other values.
array_const_ref<char> national_language_name_or_empty(national_language value) noexcept;

enum class decode_status : int32_t { ok = 1, bad_header = 2, incomplete = 3, unsupported_coding = 4, compressed = 5 };

bool is_compressed(uint8_t data_coding_scheme) noexcept;
bool is_gsm7(uint8_t data_coding_scheme) noexcept;
bool is_ucs2(uint8_t data_coding_scheme) noexcept;

// One SMS of a possibly concatenated message.
struct fragment {
    uint32_t reference = 0;
    uint32_t total = 1;
    uint32_t sequence = 1;
    uint32_t user_data_length = 0;  // TP-UDL: septets or octets, header included
    byte_array user_data;           // header included
    uint8_t data_coding_scheme = 0;
    bool user_data_header_indicator = false;

    static bool from_deliver(fragment& out, const deliver& pdu);
    // False when the report carries no user data.
    static bool from_status_report(fragment& out, const status_report& pdu);
};

// Takes reference, total and sequence from a concatenation element of the header; a header longer
// than the data, or an element with sequence 0 or beyond total, changes nothing.
void read_concatenation(bytes user_data, fragment& target);

// Appends the fragment's text.
decode_status decode_text(string& out, const fragment& f);

// Appends the text of the fragments, given in sequence order, marking gaps and failures once each.
decode_status join_fragments(string& out, array_const_ref<fragment> fragments, array_const_ref<char> marker);

// The first single-shift language (0 to 13) whose table, with locking table L, holds every
// character of the text; -1 when none does. Invalid UTF-8 counts as U+FFFD.
national_language pick_single_shift(array_const_ref<char> text, national_language locking_language);
bool fits_gsm7(array_const_ref<char> text, national_language locking_language);

int32_t count_gsm7_segments(array_const_ref<char> text, national_language locking_language,
                            national_language single_shift_language);
int32_t count_ucs2_segments(array_const_ref<char> text);

// Replaces the output with the segments of the text: GSM 7-bit when the tables hold every
// character, UCS-2 otherwise. False, with no segments, when more than 255 would be needed.
bool segment_text(array<fragment>& out, array_const_ref<char> text, uint32_t reference,
                  national_language locking_language);

// The text with every character that the default alphabet and its extension lack replaced by
// default-alphabet characters ("?" when there is no replacement).
string to_gsm_fallback(array_const_ref<char> text);

}  // namespace zel::sms
