#!/usr/bin/env python3
"""Writes zel/src/zel_charset_tables.cpp: the single-byte code page tables and the GSM 03.38
tables of the character-set converters.

Run once from the repository root; the output is committed. The code pages come from Python's
codecs and are checked against glibc iconv; the GSM 03.38 decode table is checked against Perl's
Encode::GSM0338. The GSM encode tables are derived from the rules in zel_charset.h.
"""
import codecs, subprocess, sys, unicodedata

PAGES = [  # (C name, Python codec, iconv name, value for bytes the codec leaves undefined)
    ('windows_1250', 'cp1250', 'CP1250', lambda b: 0),
    ('windows_1252', 'cp1252', 'CP1252', lambda b: b),
    ('iso_8859_1', 'latin-1', 'ISO-8859-1', None),
    ('iso_8859_2', 'iso8859-2', 'ISO-8859-2', None),
    ('ibm850', 'cp850', 'IBM850', None),
    ('ibm852', 'cp852', 'IBM852', None),
]


def page_table(codec, iconv_name, undefined):
    table = []
    for b in range(0x80, 0x100):
        try:
            cp = ord(bytes([b]).decode(codec))
        except UnicodeDecodeError:
            cp = None
        r = subprocess.run(['iconv', '-f', iconv_name, '-t', 'UTF-32LE'], input=bytes([b]),
                           capture_output=True)
        ic = int.from_bytes(r.stdout, 'little') if r.returncode == 0 and len(r.stdout) == 4 else None
        if cp != ic:
            sys.exit(f'{codec} byte {b:#x}: python {cp} iconv {ic}')
        if cp is None:
            cp = undefined(b)
        table.append(cp)
    upper = [c for c in table if c >= 0x80]
    assert len(upper) == len(set(upper)), codec
    return table


# 3GPP TS 23.038 default alphabet; 0x09 reads as small c with cedilla, a lone escape as no-break space.
GSM = ([0x40, 0xA3, 0x24, 0xA5, 0xE8, 0xE9, 0xF9, 0xEC, 0xF2, 0xE7, 0x0A, 0xD8, 0xF8, 0x0D, 0xC5, 0xE5,
        0x394, 0x5F, 0x3A6, 0x393, 0x39B, 0x3A9, 0x3A0, 0x3A8, 0x3A3, 0x398, 0x39E, 0xA0, 0xC6, 0xE6,
        0xDF, 0xC9, 0x20, 0x21, 0x22, 0x23, 0xA4] + list(range(0x25, 0x40)) + [0xA1] +
       list(range(0x41, 0x5B)) + [0xC4, 0xD6, 0xD1, 0xDC, 0xA7, 0xBF] + list(range(0x61, 0x7B)) +
       [0xE4, 0xF6, 0xF1, 0xFC, 0xE0])
assert len(GSM) == 128
ESCAPES = {0x0A: 0x0C, 0x14: 0x5E, 0x28: 0x7B, 0x29: 0x7D, 0x2F: 0x5C, 0x3C: 0x5B, 0x3D: 0x7E,
           0x3E: 0x5D, 0x40: 0x7C, 0x65: 0x20AC}


def check_gsm_with_perl():
    script = ('use Encode; binmode STDOUT; my $s = Encode::decode("gsm0338", join("", map {chr} 0..127));'
              'print join(" ", map {ord} split //, $s);')
    perl = [int(x) for x in subprocess.run(['perl', '-e', script], capture_output=True,
                                           check=True).stdout.split()]
    # Perl reads 1B 1C as one (unknown) escape, so its list is one shorter from there on.
    mine = GSM[:0x1B] + GSM[0x1D:]
    theirs = perl[:0x1B] + perl[0x1C:]
    for i, (a, b) in enumerate(zip(mine, theirs)):
        if a != b and not (i == 9 and b == 0xC7):
            sys.exit(f'gsm byte {i:#x}: mine {a:#x} perl {b:#x}')
    for esc, cp in ESCAPES.items():
        r = subprocess.run(['perl', '-e', f'use Encode; print ord(Encode::decode("gsm0338", "\\x1b\\x{esc:02x}"))'],
                           capture_output=True, check=True)
        assert int(r.stdout) == cp, hex(esc)


def gsm_ascii_tables():
    prefix, code = [0xFF] * 128, [0xFF] * 128
    for b, cp in enumerate(GSM):
        if 0x20 <= cp < 0x7F and b != 0x1B:
            code[cp] = b
    for esc, cp in ESCAPES.items():
        if cp < 0x80:
            prefix[cp], code[cp] = 0x1B, esc
    code[0x0A], code[0x0D] = 0x0A, 0x0D
    prefix[0x09], code[0x09] = 0x20, 0x20
    code[0x1B] = 0x1B
    code[0x60] = 0x27
    for cp in range(0x20, 0x7F):
        assert code[cp] != 0xFF, hex(cp)
    return prefix, code


OWN = {0xA1: 0x40, 0xA3: 0x01, 0xA4: 0x24, 0xA5: 0x03, 0xA7: 0x5F, 0xBF: 0x60, 0xC4: 0x5B, 0xC5: 0x0E,
       0xC6: 0x1C, 0xC7: 0x09, 0xC9: 0x1F, 0xD1: 0x5D, 0xD6: 0x5C, 0xD8: 0x0B, 0xDC: 0x5E, 0xDF: 0x1E,
       0xE0: 0x7F, 0xE4: 0x7B, 0xE5: 0x0F, 0xE6: 0x1D, 0xE8: 0x04, 0xE9: 0x05, 0xEC: 0x07, 0xF1: 0x7D,
       0xF2: 0x08, 0xF6: 0x7C, 0xF8: 0x0C, 0xF9: 0x06, 0xFC: 0x7E}
PLAIN = {0xA0: 0x20, 0xD0: 0x44, 0x110: 0x44, 0xF0: 0x64, 0x111: 0x64, 0x126: 0x48, 0x127: 0x68,
         0x131: 0x69, 0x132: 0x49, 0x133: 0x69, 0x138: 0x6B, 0x13F: 0x4C, 0x141: 0x4C, 0x140: 0x6C,
         0x142: 0x6C, 0x149: 0x6E, 0x14A: 0x4E, 0x14B: 0x6E, 0x152: 0x4F, 0x153: 0x6F, 0x166: 0x54,
         0x167: 0x74, 0x1E9A: 0x61, 0x1E9E: 0x1E, 0x1EFE: 0x59, 0x1EFF: 0x79}
UNMAPPABLE = (set(range(0x80, 0xA0)) | {0xA2, 0xA6} | set(range(0xA8, 0xBF)) |
              {0xD7, 0xDE, 0xF7, 0xFE, 0x17F, 0x1E9C, 0x1E9D, 0x1E9F, 0x1EFA, 0x1EFB, 0x1EFC, 0x1EFD})


def gsm_latin_table(ascii_code):
    def lookup(cp):
        if cp < 0x80:
            return ascii_code[cp]
        return table_value(cp)

    def table_value(cp):
        rules = [cp in OWN, cp in PLAIN, cp in UNMAPPABLE]
        decomposition = unicodedata.decomposition(chr(cp))
        canonical = decomposition != '' and not decomposition.startswith('<')
        if sum(rules) > 1 or (not any(rules) and not canonical) or (canonical and any(rules[1:])):
            sys.exit(f'U+{cp:04X}: rules {rules} canonical {canonical}')
        if cp in OWN:
            return OWN[cp]
        if cp in PLAIN:
            return PLAIN[cp]
        if cp in UNMAPPABLE:
            return 0xFF
        return lookup(ord(unicodedata.normalize('NFD', chr(cp))[0]))

    table = [0xFF] * 640
    for cp in list(range(0x80, 0x180)):
        table[cp] = table_value(cp)
    for cp in range(0x1E00, 0x1F00):
        table[384 + cp - 0x1E00] = table_value(cp)
    return table


def fmt(values, per_line, width):
    out = []
    for i in range(0, len(values), per_line):
        out.append('    ' + ' '.join(f'0x{v:0{width}X},' for v in values[i:i + per_line]))
    return '\n'.join(out)


def main():
    check_gsm_with_perl()
    prefix, code = gsm_ascii_tables()
    latin = gsm_latin_table(code)
    assert latin[0xC0] == 0x41 and latin[0xE7] == 0x63 and latin[0x101] == 0x61
    assert latin[384 + 0x08] == 0x43 and latin[384 + 0x9B] == 0xFF and latin[0xC7] == 0x09
    out = ['// Generated by scripts/gen/charset_tables.py; do not edit.',
           '// Single-byte code pages (bytes 0x80-0xFF) and the GSM 03.38 default alphabet.',
           '#include "zel_charset_tables.h"', '', 'namespace zel::charset::tables {', '']
    for name, codec, iconv_name, undefined in PAGES:
        out += [f'const uint32_t {name}[128] = {{', fmt(page_table(codec, iconv_name, undefined), 8, 4), '};', '']
    out += ['const uint32_t gsm_decode[128] = {', fmt(GSM, 8, 4), '};', '',
            'const uint8_t gsm_ascii_prefix[128] = {', fmt(prefix, 16, 2), '};', '',
            'const uint8_t gsm_ascii_code[128] = {', fmt(code, 16, 2), '};', '',
            '// U+0000-U+017F (the first 128 entries unused), then U+1E00-U+1EFF.',
            'const uint8_t gsm_latin_code[640] = {', fmt(latin, 16, 2), '};', '',
            '}  // namespace zel::charset::tables', '']
    open('zel/src/zel_charset_tables.cpp', 'w').write('\n'.join(out))


if __name__ == '__main__':
    main()
