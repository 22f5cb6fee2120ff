#!/usr/bin/env python3
"""Writes zel/src/zel_sms_tables.cpp: the GSM 7-bit character tables of SMS user data (3GPP TS
23.038 6.2.1 and Annex A) and the fallback table that turns other characters into the default
alphabet.

Run once from the repository root; the output is committed. The default alphabet and its extension
table are the ones of the character-set converters (scripts/gen/charset_tables.py, checked there
against Perl's Encode::GSM0338). The national language tables are transcribed below; a language
without a transcription keeps every position undefined (a space), so no character is ever found in
it. The fallback rows come from Unicode compatibility decompositions (Python's unicodedata) with the
combining marks dropped, plus a few rows of our own; every replacement uses only characters of the
default alphabet. The script prints the CRC-32 of the tables that the checksum test compares.
"""
import importlib.util, os, sys, unicodedata, zlib

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location('charset_tables', os.path.join(here, 'charset_tables.py'))
charset_tables = importlib.util.module_from_spec(spec)
spec.loader.exec_module(charset_tables)

SPACE = 0x20
ESC = 0x1B


def default_locking():
    t = list(charset_tables.GSM)
    t[ESC] = SPACE  # the escape holds no character
    return t


def default_single():
    t = [SPACE] * 128
    for septet, cp in charset_tables.ESCAPES.items():
        t[septet] = cp
    return t


# The brackets and symbols shared by the national single shift tables.
COMMON_SINGLE = {0x0A: 0x0C, 0x14: 0x5E, 0x28: 0x7B, 0x29: 0x7D, 0x2F: 0x5C, 0x3C: 0x5B, 0x3D: 0x7E,
                 0x3E: 0x5D, 0x40: 0x7C, 0x65: 0x20AC}


def single(extra):
    t = [SPACE] * 128
    for septet, cp in {**COMMON_SINGLE, **extra}.items():
        t[septet] = cp
    return t


def locking_from(changes):
    t = default_locking()
    for septet, cp in changes.items():
        t[septet] = cp
    return t


# Turkish (Annex A.2.1 and A.3.1). Position 0x09 reads as small c with cedilla, as in the default.
TURKISH_LOCKING = locking_from({0x04: 0x20AC, 0x07: 0x0131, 0x0B: 0x011E, 0x0C: 0x011F, 0x1C: 0x015E,
                                0x1D: 0x015F, 0x40: 0x0130, 0x60: 0x00E7})
TURKISH_SINGLE = single({0x47: 0x011E, 0x49: 0x0130, 0x53: 0x015E, 0x63: 0x00E7, 0x67: 0x011F,
                         0x69: 0x0131, 0x73: 0x015F})
# Spanish (A.3.2); it has no locking shift table of its own.
SPANISH_SINGLE = single({0x09: 0x00E7, 0x41: 0x00C1, 0x49: 0x00CD, 0x4F: 0x00D3, 0x55: 0x00DA, 0x61: 0x00E1,
                         0x69: 0x00ED, 0x6F: 0x00F3, 0x75: 0x00FA})
# Portuguese (A.2.2 and A.3.3).
PORTUGUESE_LOCKING = locking_from({0x04: 0x00EA, 0x06: 0x00FA, 0x07: 0x00ED, 0x08: 0x00F3, 0x09: 0x00E7,
                                   0x0B: 0x00D4, 0x0C: 0x00F4, 0x0E: 0x00C1, 0x0F: 0x00E1, 0x12: 0x00AA,
                                   0x13: 0x00C7, 0x14: 0x00C0, 0x15: 0x221E, 0x16: 0x005E, 0x17: 0x005C,
                                   0x18: 0x20AC, 0x19: 0x00D3, 0x1A: 0x007C, 0x1C: 0x00C2, 0x1D: 0x00E2,
                                   0x1E: 0x00CA, 0x24: 0x00BA, 0x40: 0x00CD, 0x5B: 0x00C3, 0x5C: 0x00D5,
                                   0x5D: 0x00DA, 0x60: 0x007E, 0x7B: 0x00E3, 0x7C: 0x00F5, 0x7D: 0x0060})
PORTUGUESE_SINGLE = single({0x05: 0x00EA, 0x09: 0x00E7, 0x0B: 0x00D4, 0x0C: 0x00F4, 0x0E: 0x00C1, 0x0F: 0x00E1,
                            0x12: 0x03A6, 0x13: 0x0393, 0x15: 0x03A9, 0x16: 0x03A0, 0x17: 0x03A8, 0x18: 0x03A3,
                            0x19: 0x0398, 0x1F: 0x00CA, 0x41: 0x00C0, 0x49: 0x00CD, 0x4F: 0x00D3, 0x55: 0x00DA,
                            0x5B: 0x00C3, 0x5C: 0x00D5, 0x61: 0x00C2, 0x69: 0x00ED, 0x6F: 0x00F3, 0x75: 0x00FA,
                            0x7B: 0x00E3, 0x7C: 0x00F5, 0x7F: 0x00E2})

UNDEFINED = [SPACE] * 128
LANGUAGES = ['Unspecified', 'Turkish', 'Spanish', 'Portuguese', 'Bengali', 'Gujarati', 'Hindi', 'Kannada',
             'Malayalam', 'Oriya', 'Punjabi', 'Tamil', 'Telugu', 'Urdu']
LOCKING = [default_locking(), TURKISH_LOCKING, default_locking(), PORTUGUESE_LOCKING] + [UNDEFINED] * 10
SINGLE = [default_single(), TURKISH_SINGLE, SPANISH_SINGLE, PORTUGUESE_SINGLE] + [UNDEFINED] * 10
for table in LOCKING[1:]:
    table[ESC] = SPACE
assert all(len(t) == 128 for t in LOCKING + SINGLE)

# ---- fallback --------------------------------------------------------------------------------------

ALPHABET = {cp for i, cp in enumerate(LOCKING[0]) if i != ESC}
EXTENSION = {cp for cp in SINGLE[0] if cp != SPACE}
OWN_ROWS = {0x09: ' ', 0x60: "'", 0xA9: '(c)', 0xAE: '(R)', 0xB1: '+-', 0xD7: 'x', 0xF7: ':', 0x152: 'OE',
            0x153: 'oe', 0x2018: "'", 0x2019: "'", 0x201A: "'", 0x201B: "'", 0x201C: '"', 0x201D: '"',
            0x201E: '"', 0x2013: '-', 0x2014: '-', 0x2015: '-', 0x2212: '-', 0x2022: '.', 0x2026: '...',
            0x2122: 'TM', 0xAB: '"', 0xBB: '"', 0x2039: "'", 0x203A: "'", 0xB7: '.', 0xA0: ' ', 0x2002: ' ',
            0x2003: ' ', 0x2009: ' ', 0x200A: ' ', 0x202F: ' ', 0x3000: ' ', 0x0110: 'D', 0x0111: 'd',
            0x0126: 'H', 0x0127: 'h', 0x0131: 'i', 0x0141: 'L', 0x0142: 'l', 0x0166: 'T', 0x0167: 't', 0x0180: 'b',
            0x0197: 'I', 0x01B5: 'Z', 0x01B6: 'z', 0x0138: 'k', 0x00D0: 'D', 0x00F0: 'd', 0x00DE: 'TH', 0x00FE: 'th'}
# Characters inside decompositions that stand for a plain one.
INSIDE = {0x2044: '/', 0x2215: '/'}


def replacement(cp):
    if cp in OWN_ROWS:
        return OWN_ROWS[cp]
    if 0xD800 <= cp <= 0xDFFF:
        return None
    decomposed = unicodedata.normalize('NFKD', chr(cp))
    kept = ''.join(INSIDE.get(ord(c), c) for c in decomposed if not unicodedata.combining(c))
    if not kept or kept == chr(cp) or len(kept) > 6:
        return None
    if all(ord(c) in ALPHABET for c in kept):
        return kept
    return None


def fallback_rows():
    rows = []
    for cp in range(0x09, 0xFFEF):
        if cp in ALPHABET or cp in EXTENSION:
            continue
        r = replacement(cp)
        if r:
            assert all(ord(c) in ALPHABET for c in r), hex(cp)
            rows.append((cp, r))
    return rows


def fmt(values, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append('    ' + ' '.join(f'0x{v:04X},' for v in values[i:i + per_line]))
    return '\n'.join(out)


def checksum():
    data = b''.join(cp.to_bytes(2, 'little') for t in LOCKING + SINGLE for cp in t)
    return zlib.crc32(data)


def main():
    rows = fallback_rows()
    text = ''.join(r for _, r in rows)
    out = ['// Generated by scripts/gen/sms_tables.py; do not edit.',
           '// GSM 7-bit locking and single shift tables by national language, and the fallback rows.',
           '#include "zel_sms_tables.h"', '', 'namespace zel::sms::tables {', '',
           f'// CRC-32 of the 28 tables as little-endian 16-bit units: 0x{checksum():08X}.',
           'const char16_t locking[14][128] = {']
    for name, t in zip(LANGUAGES, LOCKING):
        out += [f'    // {name}', '    {', fmt(t, 8).replace('    ', '        ', 1).replace('\n    ', '\n        '), '    },']
    out += ['};', '', 'const char16_t single_shift[14][128] = {']
    for name, t in zip(LANGUAGES, SINGLE):
        out += [f'    // {name}', '    {', fmt(t, 8).replace('    ', '        ', 1).replace('\n    ', '\n        '), '    },']
    out += ['};', '', f'const int32_t fallback_count = {len(rows)};', '',
            '// Sorted by code point: the code point, the byte offset of its UTF-8 replacement in fallback_text, its length.',
            'const fallback_row fallback_rows[] = {']
    offset = 0
    for cp, r in rows:
        n = len(r.encode('utf-8'))
        out.append(f'    {{0x{cp:04X}, {offset}, {n}}},')
        offset += n
    escaped = text.replace('\\', '\\\\').replace('"', '\\"').replace('?', '\\?')
    chunks = [escaped[i:i + 96] for i in range(0, len(escaped), 96)]
    out += ['};', '', 'const char fallback_text[] =']
    out += [f'    "{c}"' for c in chunks]
    out[-1] += ';'
    out += ['', '}  // namespace zel::sms::tables', '']
    with open('zel/src/zel_sms_tables.cpp', 'w') as f:
        f.write('\n'.join(out))
    print(f'0x{checksum():08X} {len(rows)} fallback rows')


if __name__ == '__main__':
    main()
