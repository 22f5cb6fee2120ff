# Regenerates zel_format_float_cases.inc: python3 gen_float_cases.py > zel_format_float_cases.inc
#
# The expected texts come from a direct transcription of the digit generator and layouts in
# Python integers, checked on the way against Python itself: every shortest text must read
# back as the same value (and match repr except on an exact tie or at an exclusive interval
# boundary), and every rounded text must match "%.*e" / "%.*f" unless the precision goes
# past the shortest digits or the value lies exactly halfway.
import struct
def decompose_double(x):
    b = struct.unpack('<Q', struct.pack('<d', x))[0]
    E = (b >> 52) & 0x7FF; F = b & ((1 << 52) - 1); neg = b >> 63
    if E == 0 or E == 0x7FF: return F, E - 1074, neg, 1074
    return F | (1 << 52), E - 1075, neg, 1074
def decompose_float(bits):
    E = (bits >> 23) & 0xFF; F = bits & ((1 << 23) - 1); neg = bits >> 31
    if E == 0 or E == 0xFF: return F, E - 149, neg, 149
    return F | (1 << 23), E - 150, neg, 149

def cdiv(a, b): return -((-a) // b)

def digits(m, e, maxexp, mode, place):
    """yields (digit, exponent) forever"""
    if m == 0:
        k = 0
        yield (0, k)
        while True:
            k -= 1; yield (-1, k)
    R = m << max(e, 0); S = 1 << max(-e, 0); Mm = Mp = 1 << max(e, 0)
    if bin(m).count('1') == 1 and e > -maxexp:
        R *= 2; S *= 2; Mp *= 2
    k = 0; up = False
    T = cdiv(S, 10)
    while R < T:
        k -= 1; R *= 10; Mm *= 10; Mp *= 10
    while 2 * R + Mp >= 2 * S:
        S *= 10; k += 1
    cutoff = k
    if mode != 0:
        if mode == 2 and place > -1: place = -1
        if mode == 1 and place - k >= 1:
            k = place - 1
            yield (0, k)
            while True:
                k -= 1; yield (-1, k)
        while True:
            if mode == 2: cutoff = place + k
            else: cutoff = place
            a = cutoff - k
            y = S * 10 ** a if a >= 0 else cdiv(S, 10 ** (-a))
            Mm = max(Mm, y); Mp = max(Mp, y)
            up = (Mp == y)
            if 2 * R + Mp < 2 * S: break
            while 2 * R + Mp >= 2 * S:
                S *= 10; k += 1
    while True:
        k -= 1
        U, R = divmod(10 * R, S); Mm *= 10; Mp *= 10
        low = 2 * R < Mm
        high = (2 * R >= 2 * S - Mp) if up else (2 * R > 2 * S - Mp)
        if not low and not high and k != cutoff:
            yield (U, k); continue
        if low and not high: d = U
        elif high and not low: d = U + 1
        else: d = U + 1 if 2 * R > S else U
        yield (d, k)
        while True:
            k -= 1; yield (-1, k)
        
def parse_spec(text, width, precision, conv):
    flags = dict(minus=False, plus=False, space=False, alt=False, zero=False)
    i = 0; n = len(text)
    fm = {'-':'minus','+':'plus',' ':'space','#':'alt','0':'zero'}
    while i < n and text[i] in fm: flags[fm[text[i]]] = True; i += 1
    def num(i):
        j = i
        if j < n and text[j] in '+-': j += 1
        if j >= n or not text[j].isdigit(): return None, i
        while j < n and text[j].isdigit(): j += 1
        v = int(text[i:j])
        if not (-2**31 <= v < 2**31): return None, i
        return v, j
    v, i2 = num(i)
    w = width
    if v is not None: w = v; i = i2
    p = precision
    if i < n and text[i] == '.':
        v, i2 = num(i + 1)
        if v is None: return None
        p = v; i = i2
    for lm in ('hh','h','ll','l','j','z','t','L'):
        if text.startswith(lm, i): i += len(lm); break
    c = conv
    if n - i > 1: return None
    if n - i == 1: c = text[i]
    return dict(flags, width=w, precision=p, conv=c)

def int_body(mag, neg, s):
    if s['precision'] == 0 and mag == 0: digs = ''; prefix = ''
    elif s['conv'] in 'xX':
        digs = '%X' % mag
        if s['conv'] == 'x': digs = digs.lower()
        prefix = ('0' + s['conv']) if s['alt'] else ''
    else: digs = str(mag); prefix = ''
    d = max(s['precision'], len(digs))
    sign = 1 if (neg or s['plus'] or s['space']) else 0
    minimum = sign + len(prefix) + d
    field = max(s['width'], minimum)
    out = ''
    if field > minimum and not s['minus']: out += ('0' if s['zero'] else ' ') * (field - minimum)
    out += '-' if neg else ('+' if s['plus'] else (' ' if s['space'] else ''))
    out += prefix + '0' * (d - len(digs)) + digs
    if field > minimum and s['minus']: out += ' ' * (field - minimum)
    return out

def fmt_int(value, spec):
    s = parse_spec(spec, 0, 1, 'd') or parse_spec('', 0, 1, 'd')
    return int_body(abs(value), value < 0, s)

def sign_pad(text, neg, s):
    pad = max(s['width'], len(text)) - len(text)
    sign = neg or s['plus'] or s['space']
    if sign: pad = max(pad - 1, 0)
    pre = ''
    if not s['zero'] and not s['minus']: pre = ' ' * pad
    sg = '-' if neg else ('+' if s['plus'] else (' ' if s['space'] else ''))
    z = '0' * pad if (s['zero'] and not s['minus']) else ''
    post = ' ' * pad if s['minus'] else ''
    return pre + sg + z + text + post

def fmt_float_parts(m, e, neg, maxexp, is_nan, is_inf, spec):
    s = parse_spec(spec, 0, -2**31, 'e') or parse_spec('', 0, -2**31, 'e')
    if is_nan or is_inf:
        t = 'nan' if is_nan else 'inf'
        neg = neg if is_inf else False
        if s['conv'].isupper(): t = t.upper()
        sign = neg or s['plus'] or s['space']
        pad = max(s['width'] - len(t) - (1 if sign else 0), 0)
        sg = '-' if neg else ('+' if s['plus'] else (' ' if s['space'] else ''))
        return ('' if s['minus'] else ' ' * pad) + sg + t + (' ' * pad if s['minus'] else '')
    P = s['precision']
    has = P >= 0
    expspec = dict(s, width=0, precision=1, conv='d')
    if s['conv'] in 'fF':
        if not has:
            g = digits(m, e, maxexp, 0, 0)
            d, x = next(g); out = ''
            if x < 0: out += '0.' + '0' * (-1 - x)
            while True:
                out += '0' if d < 0 else str(d)
                if x == 0: out += '.'
                d, x = next(g)
                if d == -1 and x < -1: break
        else:
            g = digits(m, e, maxexp, 1, -P)
            d, x = next(g); out = ''
            if x < 0: out += '0.' + '0' * min(P, -1 - x)
            if x >= -P:
                while True:
                    out += '0' if d < 0 else str(d)
                    if x == 0: out += '.'
                    d, x = next(g)
                    if x < -P: break
    else:
        if not has:
            g = digits(m, e, maxexp, 0, 0)
            d, x0 = next(g); out = str(d) + '.'
            more = False
            while True:
                d, x = next(g)
                if d == -1: break
                out += str(d); more = True
            if not more: out += '0'
        else:
            g = digits(m, e, maxexp, 2, -P - 1)
            d, x0 = next(g); out = str(d) + '.'
            for i in range(P):
                d, x = next(g); out += '0' if d < 0 else str(d)
        out += 'E' if s['conv'].isupper() else 'e'
        out += int_body(abs(x0), x0 < 0, expspec)
    return sign_pad(out, bool(neg), s)

def fmt_double(x, spec):
    m, e, neg, mx = decompose_double(x)
    return fmt_float_parts(m, e, neg, mx, x != x, x in (float('inf'), float('-inf')), spec)

def fmt_float_bits(bits, spec):
    m, e, neg, mx = decompose_float(bits)
    E = (bits >> 23) & 0xFF
    return fmt_float_parts(m, e, neg, mx, E == 0xFF and m != 0, E == 0xFF and m == 0, spec)

# ---------------------------------------------------------------------------- table
import random
from decimal import Decimal
from fractions import Fraction

def bits_d(x): return struct.unpack('<Q', struct.pack('<d', x))[0]
def from_bits(b): return struct.unpack('<d', struct.pack('<Q', b))[0]
def f32_bits(x): return struct.unpack('<I', struct.pack('<f', x))[0]
def f32_value(bits):
    m, e, neg, _ = decompose_float(bits)
    v = Fraction(m) * Fraction(2) ** e
    return -v if neg else v

def digits_of(text):
    """(digit string without leading/trailing zeros, exponent of first digit) of a decimal text"""
    d = Decimal(text)
    if d == 0: return ('0', 0)
    t = d.normalize().as_tuple()
    ds = ''.join(map(str, t.digits))
    return ds, t.exponent + len(ds) - 1

def exact_tie(x, place):
    """True when |x| lies exactly halfway between two multiples of 10^place"""
    v = abs(Fraction(x))
    scaled = v / Fraction(10) ** place
    return scaled.denominator == 2

checks = {'repr_diff': 0, 'printf_diff': 0}

def check(x, spec, got):
    if x != x or x in (float('inf'), float('-inf')): return
    if spec == '':
        back = float(got.replace('e', 'e'))
        assert back == x or (x == 0 and back == 0), (x, got)
        if digits_of(got.split('e')[0] + 'e' + got.split('e')[1]) != digits_of(repr(abs(x))):
            checks['repr_diff'] += 1
    elif spec.startswith('.') and spec[-1] in 'ef':
        P = int(spec[1:-1])
        py = ('%.' + str(P) + spec[-1]) % x
        if spec[-1] == 'e':
            mant, ex = py.split('e')
            py = mant + 'e' + str(int(ex))
            if P == 0: py = py.replace('e', '.e', 1)
            last_place = digits_of(repr(abs(x)))[1] - P if x != 0 else 0
        else:
            if P == 0: py += '.'
            last_place = -P
        if got != py:
            shortest_digits, first = digits_of(repr(abs(x)))
            past_shortest = (P + 1 > len(shortest_digits)) if spec[-1] == 'e' else (-P < first - len(shortest_digits) + 1)
            assert past_shortest or exact_tie(x, last_place), (x, spec, got, py)
            checks['printf_diff'] += 1

random.seed(20261217)
named = [0.0, -0.0, 1.0, 2.0, 0.1, 0.5, 1/3, 2/3, 1.5, 2.5, -2.5, 0.125, 2.675, 9.96, 0.96, 123.456, 1e-5,
         1e16, 1e22, 1e23, 5e-324, 1e-323, 2.2250738585072014e-308, 2.225073858507201e-308,
         1.7976931348623157e308, 2.0 ** 64, 2.0 ** -1022, 2.0 ** -1021, 2.0 ** 1023, 2.0 ** 53 + 2, 123456789.0,
         4.35, 0.3, 1e-300, -1e-300, 1e300, 623203260495222.8, 3.092535278770144e+18, 0.001, 0.006, 0.05,
         299792458.0, -273.15, 6.02214076e23, 1.602176634e-19, 9.999999999999999e22, 0.7, 1e-7, 4.4e-15,
         float('nan'), float('inf'), float('-inf'), 100.0, 1e21, 5.5, 0.45, 0.055]
specs_named = ['', 'f', '.0f', '.1f', '.2f', '.6f', '.17f', '.0e', '.3e', '.16e', '.20e', 'E', 'F', 'g', 'G',
               '+', ' ', '08', '-8', '+f', '12.4f', '-12.4f', '012.4f', '+.3e', '014.2e', '#.2f', 'x']
randoms = []
while len(randoms) < 120:
    x = from_bits(random.getrandbits(64))
    if x == x and abs(x) != float('inf'): randoms.append(x)
for _ in range(60):
    randoms.append(round(random.uniform(-1000, 1000), random.randint(0, 8)))
for _ in range(30):
    randoms.append(from_bits(random.getrandbits(52)))  # subnormals
specs_random = ['', '.3e', '.12e', '.2f']

rows = []
def add(kind, bits, spec, text):
    rows.append((kind, bits, spec, text))

for x in named:
    for sp in specs_named:
        t = fmt_double(x, sp); check(x, sp, t); add('d', bits_d(x), sp, t)
for x in randoms:
    for sp in specs_random:
        if sp == '.2f' and abs(x) > 1e30: continue
        t = fmt_double(x, sp); check(x, sp, t); add('d', bits_d(x), sp, t)
for p in range(-1074, 1024):  # every power of two reads back (checked here; the test reads them back itself)
    check(2.0 ** p, '', fmt_double(2.0 ** p, ''))

fnamed = [0.1, 0.5, 1.0, 16777216.0, 3.4028234663852886e38, 1.401298464324817e-45, 1.1754943508222875e-38,
          3.14159265, -2.5, 1e10, 0.3]
fbits = [f32_bits(x) for x in fnamed] + [0x7FC00000, 0x7F800000, 0xFF800000]
nfixed = len(fbits)
fbits += [e << 23 for e in range(1, 255)]  # powers of two, checked below
while len(fbits) < nfixed + 254 + 100:
    b = random.getrandbits(32)
    if (b >> 23) & 0xFF != 0xFF: fbits.append(b)
for b in fbits:
    for sp in (['', 'f', '.3e', '.2f', 'E'] if b in fbits[:nfixed] else ['']):
        t = fmt_float_bits(b, sp)
        if sp == '' and (b >> 23) & 0xFF != 0xFF:
            # shortest float text: the nearest float to it is the value itself
            m, e_, neg, _ = decompose_float(b)
            q = Fraction(Decimal(t.replace('e', 'E')))
            v = f32_value(b)
            # neighbours are one unit in the last place away; the text lies strictly within half of it
            lo_ulp = Fraction(2) ** (e_ - 1 if (m == 1 << 23 and e_ > -149) else e_)
            hi_ulp = Fraction(2) ** e_
            d = q - v if not neg else v - q
            assert -lo_ulp / 2 < d < hi_ulp / 2 or v == 0, (hex(b), t)
        if b in fbits[:nfixed] or (b & 0x7FFFFF) != 0: add('f', b, sp, t)

print('// Generated by gen_float_cases.py. {kind (d: double, f: float), IEEE bits, spec, text}.')
print('// %d rows; %d shortest texts differ from repr (exact tie or interval boundary),' % (len(rows), checks['repr_diff']))
print('// %d rounded texts differ from printf (precision past the shortest digits, or a tie).' % checks['printf_diff'])
print('const float_case float_cases[] = {')
for kind, bits, sp, t in rows:
    esc = t.replace('\\', '\\\\').replace('"', '\\"')
    print('    {\'%s\', 0x%xull, "%s", "%s"},' % (kind, bits, sp, esc))
print('};')
