#!/usr/bin/env python3
"""Writes sip_grammar_oracle.inc: how a second, independent reader judges SIP URI, telephone URI, name-addr
and Via texts. The ABNF of those grammars (below, as RFC 5234 text) is turned into a Lark grammar and read
by Lark's Earley parser; each row gives the grammar, the text, the verdict and the spans of the rules the
message layer reads, in tree order ("rule:begin-end", "rule:E" for an empty match; "star" for the "*"
form of a name-addr value). Texts are fixed edge cases, random derivations of the grammars and random
mutations of both. Run once with python3-lark installed; the output is committed."""
import random
import re
import sys

import lark

rnd = random.Random(20261218)

CORE = r"""
ALPHA = %x41-5A / %x61-7A
DIGIT = %x30-39
HEXDIG = DIGIT / %x41-46 / %x61-66
SP = %x20
HTAB = %x09
DQUOTE = %x22
"""

SIP_URI = r"""
SIP-URI = sip-scheme [ userinfo ] hostport uri-parameters [ headers ]
sip-scheme = %i"sip:" / %i"sips:"
userinfo = user [ ":" password ] "@"
user = 1*( unreserved / "#" / "$" / "%" / "&" / "+" / "," / "/" / ";" / "=" / "?" )
password = *( unreserved / "$" / "%" / "&" / "+" / "," / "=" )
hostport = host [ ":" port [ ":" port ] ]
host = 1*token-char / IPv6reference
IPv6reference = "[" 1*( HEXDIG / "." / ":" ) "]"
port = 1*DIGIT
uri-parameters = *( ";" uri-parameter )
uri-parameter = pname [ "=" pvalue ]
pname = 1*paramchar
pvalue = 1*paramchar
paramchar = unreserved / "$" / "%" / "&" / "+" / "/" / ":" / "[" / "]"
headers = "?" header *( "&" header )
header = hname "=" hvalue
hname = 1*hchar
hvalue = *hchar
hchar = unreserved / "$" / "%" / "+" / "/" / ":" / "?" / "[" / "]"
unreserved = ALPHA / DIGIT / "-" / "_" / "." / "!" / "~" / "*" / "'" / "(" / ")"
token-char = ALPHA / DIGIT / "-" / "." / "!" / "%" / "*" / "_" / "+" / %x60 / "'" / "~"
"""

TEL_URI = r"""
tel-URI = %i"tel:" telephone-number *( ";" tel-param )
telephone-number = global-number / local-number
global-number = "+" *visual-separator DIGIT *( DIGIT / visual-separator )
local-number = *visual-separator local-digit *( local-digit / visual-separator )
local-digit = HEXDIG / "*" / "#"
visual-separator = "(" / ")" / "-" / "."
tel-param = tel-pname [ "=" tel-pvalue ]
tel-pname = 1*tel-char
tel-pvalue = 1*tel-char
tel-char = ALPHA / DIGIT / "!" / "$" / "%" / "&" / "'" / "(" / ")" / "*" / "+" / "-" / "." / "/" / ":" / "[" / "]" / "_" / "~"
"""

NAME_ADDR = r"""
name-addr-value = "*" LWS / element *( "," LWS element )
element = ( addr-spec / name-addr ) *( ";" LWS generic-param )
name-addr = [ display-name ] "<" bracketed-uri ">" LWS
display-name = quoted-string LWS / token-char *( token-char / SP / HTAB )
bracketed-uri = scheme 1*( uri-piece / "," / ";" )
addr-spec = scheme 1*uri-piece
uri-piece = quoted-string / escaped / unreserved / SP / HTAB / "#" / "[" / "]" / "$" / "&" / "+" / "/" / ":" / "=" / "?" / "@"
scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
escaped = "%" HEXDIG HEXDIG
generic-param = token LWS [ "=" LWS gen-value LWS ]
gen-value = IPv6reference [ ":" token ] / 1*( token-char / ":" ) / quoted-string
token = 1*token-char
quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE
qdtext = SP / HTAB / %x21 / %x23-5B / %x5D-7E / %x80-FF
quoted-pair = %x5C %x00-FF
LWS = *( SP / HTAB )
IPv6reference = "[" 1*( HEXDIG / "." / ":" ) "]"
unreserved = ALPHA / DIGIT / "-" / "_" / "." / "!" / "~" / "*" / "'" / "(" / ")"
token-char = ALPHA / DIGIT / "-" / "." / "!" / "%" / "*" / "_" / "+" / %x60 / "'" / "~"
"""

VIA = r"""
via-value = via-parm *( "," LWS via-parm )
via-parm = sent-protocol 1*( SP / HTAB ) sent-by *( ";" LWS via-param )
sent-protocol = protocol-name LWS "/" LWS protocol-version LWS "/" LWS transport
protocol-name = token
protocol-version = token
transport = token
sent-by = via-host LWS [ ":" LWS port LWS [ ":" LWS port LWS ] ]
via-host = token / IPv6reference
port = 1*DIGIT
via-param = token LWS [ "=" LWS gen-value LWS ]
gen-value = IPv6reference [ ":" token ] / 1*( token-char / ":" ) / quoted-string
token = 1*token-char
quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE
qdtext = SP / HTAB / %x21 / %x23-5B / %x5D-7E / %x80-FF
quoted-pair = %x5C %x00-FF
LWS = *( SP / HTAB )
IPv6reference = "[" 1*( HEXDIG / "." / ":" ) "]"
token-char = ALPHA / DIGIT / "-" / "." / "!" / "%" / "*" / "_" / "+" / %x60 / "'" / "~"
"""

# ---- ABNF (RFC 5234 with RFC 7405 %i) ---------------------------------------------------------------


def parse_abnf(text):
    """Rules as {name: expression}; an expression is ('alt', [..]), ('seq', [..]), ('rep', min, max, e),
    ('lit', text, case_insensitive), ('range', lo, hi) or ('ref', name)."""
    rules = {}
    for line in text.strip().splitlines():
        if not line.strip():
            continue
        name, body = line.split("=", 1)
        tokens = re.findall(r'%i"[^"]*"|"[^"]*"|%x[0-9A-Fa-f]+(?:-[0-9A-Fa-f]+)?|\d*\*\d*|[()\[\]/]|[A-Za-z][A-Za-z0-9-]*', body)
        pos = [0]

        def peek():
            return tokens[pos[0]] if pos[0] < len(tokens) else None

        def take():
            pos[0] += 1
            return tokens[pos[0] - 1]

        def alternation():
            items = [concatenation()]
            while peek() == "/":
                take()
                items.append(concatenation())
            return items[0] if len(items) == 1 else ("alt", items)

        def concatenation():
            items = []
            while peek() not in (None, "/", ")", "]"):
                items.append(repetition())
            return items[0] if len(items) == 1 else ("seq", items)

        def repetition():
            t = peek()
            if re.fullmatch(r"\d*\*\d*", t):
                take()
                lo, hi = t.split("*")
                return ("rep", int(lo or 0), int(hi) if hi else None, element())
            return element()

        def element():
            t = take()
            if t == "(":
                e = alternation()
                assert take() == ")"
                return e
            if t == "[":
                e = alternation()
                assert take() == "]"
                return ("rep", 0, 1, e)
            if t.startswith('%i"'):
                return ("lit", t[3:-1], True)
            if t.startswith('"'):
                return ("lit", t[1:-1], False)
            if t.startswith("%x"):
                parts = t[2:].split("-")
                lo = int(parts[0], 16)
                return ("range", lo, int(parts[-1], 16))
            return ("ref", t)

        rules[name.strip()] = alternation()
        assert pos[0] == len(tokens), line
    return rules


def lark_name(name):
    return "r_" + name.lower().replace("-", "_")


def rx(c):
    """One character in a Lark regular expression: Lark turns \\xNN into the raw character first, so
    punctuation is escaped for the regex engine and only the other bytes use \\xNN."""
    if c < 128 and chr(c).isalnum():
        return chr(c)
    if 0x20 < c < 0x7F:
        return "\\" + chr(c)
    return "\\x%02x" % c


def to_lark(e):
    kind = e[0]
    if kind == "alt":
        return "(" + " | ".join(to_lark(x) for x in e[1]) + ")"
    if kind == "seq":
        return "(" + " ".join(to_lark(x) for x in e[1]) + ")"
    if kind == "rep":
        inner = to_lark(e[3])
        if (e[1], e[2]) == (0, 1):
            return "(" + inner + ")?"
        if (e[1], e[2]) == (0, None):
            return "(" + inner + ")*"
        if (e[1], e[2]) == (1, None):
            return "(" + inner + ")+"
        raise ValueError(e)
    if kind == "lit":
        return "/" + "".join(rx(ord(c)) for c in e[1]) + "/" + ("i" if e[2] else "")
    if kind == "range":
        if e[1] == e[2]:
            return "/" + rx(e[1]) + "/"
        return "/[" + rx(e[1]) + "-" + rx(e[2]) + "]/"
    return lark_name(e[1])


def make_parser(abnf, start):
    rules = parse_abnf(CORE + abnf)
    grammar = "\n".join("%s: %s" % (lark_name(n), to_lark(e)) for n, e in rules.items())
    return rules, lark.Lark(grammar, start=lark_name(start), parser="earley", lexer="dynamic",
                            propagate_positions=True, keep_all_tokens=True)


# ---- random texts -------------------------------------------------------------------------------------


def generate(rules, e, depth):
    kind = e[0]
    if kind == "alt":
        return generate(rules, rnd.choice(e[1]), depth)
    if kind == "seq":
        return "".join(generate(rules, x, depth) for x in e[1])
    if kind == "rep":
        hi = e[2] if e[2] is not None else e[1] + (3 if depth < 6 else 1)
        n = rnd.randint(e[1], max(e[1], hi))
        if depth > 8:
            n = e[1]
        return "".join(generate(rules, e[3], depth + 1) for _ in range(n))
    if kind == "lit":
        return "".join(c.upper() if e[2] and rnd.random() < 0.3 else c for c in e[1])
    if kind == "range":
        lo, hi = e[1], e[2]
        if hi > 0x7E:
            hi = max(lo, 0x7E)
        return chr(rnd.randint(lo, hi))
    return generate(rules, rules[e[1]], depth + 1)


INTERESTING = ' \t;,:@<>"\\%=?&[]/.*#+abz09\x00\x7f\xc3'


def mutate(text):
    chars = list(text)
    for _ in range(rnd.randint(1, 2)):
        op = rnd.randrange(4)
        at = rnd.randint(0, len(chars))
        if op == 0 and chars:
            del chars[min(at, len(chars) - 1)]
        elif op == 1:
            chars.insert(at, rnd.choice(INTERESTING))
        elif op == 2 and chars:
            chars[min(at, len(chars) - 1)] = rnd.choice(INTERESTING)
        else:
            a = rnd.randint(0, len(chars))
            b = rnd.randint(a, min(len(chars), a + 4))
            chars[at:at] = chars[a:b]
    return "".join(chars)


# ---- spans --------------------------------------------------------------------------------------------

READ = {
    "sip": ["user", "password", "host", "port", "pname", "pvalue", "hname", "hvalue"],
    "tel": ["telephone-number", "tel-pname", "tel-pvalue"],
    "name-addr": ["element", "display-name", "addr-spec", "bracketed-uri", "generic-param.token",
                  "generic-param.gen-value"],
    "via": ["via-parm", "protocol-name", "protocol-version", "transport", "via-host", "port",
            "via-param.token", "via-param.gen-value"],
}


def spans(tree, grammar):
    wanted = READ[grammar]
    out = []

    def span_of(node):
        if node.meta.empty:
            return "E"
        return "%d-%d" % (node.meta.start_pos, node.meta.end_pos)

    def walk(node, parent):
        if not isinstance(node, lark.Tree):
            return
        name = node.data[2:].replace("_", "-") if node.data.startswith("r_") else None
        if name is not None:
            for w in wanted:
                rule, _, child = w.partition(".")
                if child:
                    if name == child and parent == rule:
                        out.append("%s:%s" % (w, span_of(node)))
                elif name == rule:
                    out.append("%s:%s" % (w, span_of(node)))
        for c in node.children:
            walk(c, name if name is not None else parent)

    walk(tree, None)
    if grammar == "name-addr" and not any(s.startswith("element:") for s in out):
        return ["star"]
    return out


def judge(parser, grammar, text):
    try:
        tree = parser.parse(text)
    except lark.exceptions.LarkError:
        return False, []
    return True, spans(tree, grammar)


FIXED = {
    "sip": ["sip:a@h", "SIP:Bob@HostA", "sips:a@[2001:db8::1]:5061", "sip:alice:@host", "sip:h:5060:7",
            "sip:host?subject=", "sip:host?subject", "sip:host;lr=", "sip:host;lr;lr=x", "sip:%41lice@h",
            "sip:@h", "sip:a@", "sip:a b@h", "sip:", "sip:a@b@c", "sip:[2001:db8::10:5070]", "sip:2001:db8::10",
            "sip:+1-555-0100;phone-context=ctx@gw;user=phone", "sip:h?a=b&c=&d=e?f", "sip:h;a=[::1]:5"],
    "tel": ["tel:+1", "tel:", "tel:+", "tel:abc", "tel:+1;isub=%20", "TEL:(0)-1*#;x=y", "tel:+-1", "tel:-",
            "tel:+1;", "tel:1;a=", "tel:g"],
    "name-addr": ["Bob Smith <sip:b@h>", "<sip:b@h>", "Bob<sip:a@h>", "Bob\t <sip:a@h>", "sip:b@h;tag=1",
                  "<sip:b@h;lr>;tag=1", "<sip:a@h>; tag = 1 ", "<sip:a@h>;tag=", "<sip:a@h>;=1",
                  "<sip:a@h>;x=a:b::c", "<sip:a@h>;maddr=[::1]", "<sip:a@h>;received=[::1]:5060", "*", "* ",
                  " <sip:a@h>", "sip:a@b ;tag=1", "Bob (home) <sip:b@h>", "<sip:a@h>, <sip:b@h>",
                  "\"A \\\"B\" <sip:a@h>", "<sip:a@h>;q=\"x\"", "* <sip:a@h>", "sip:a%4", "<sip:a\"q\"b@h>",
                  "<urn:x>, tel:+1"],
    "via": ["SIP/2.0/UDP host;branch=z9hG4bK1", "SIP / 2.0 / TCP [2001:db8::1] : 5060 ; received = x , SIP/2.0/UDP h",
            "SIP/2.0/UDPhost", "SIP/2.0/UDP h;x=", " SIP/2.0/UDP h", "SIP/2.0/UDP h:5060:1", "",
            "SIP/2.0/UDP h;x=\"a b\";y", "SIP/2.0/UDP h:", "SIP/2.0/UDP h;received=[::1]:x"],
}

GRAMMARS = [("sip", SIP_URI, "SIP-URI"), ("tel", TEL_URI, "tel-URI"), ("name-addr", NAME_ADDR, "name-addr-value"),
            ("via", VIA, "via-value")]


def c_string(text):
    out = []
    for ch in text.encode("latin-1"):
        if ch in (0x22, 0x5C):
            out.append("\\" + chr(ch))
        elif 0x20 <= ch < 0x7F and ch != 0x3F:
            out.append(chr(ch))
        else:
            out.append("\\%03o" % ch)
    return '"' + "".join(out) + '"'


def main():
    rows = []
    for grammar, abnf, start in GRAMMARS:
        rules, parser = make_parser(abnf, start)
        texts = list(FIXED[grammar])
        generated = [generate(rules, rules[start], 0) for _ in range(120)]
        texts += generated
        texts += [mutate(rnd.choice(texts)) for _ in range(160)]
        seen = set()
        for text in texts:
            if text in seen or len(text) > 160:
                continue
            seen.add(text)
            ok, found = judge(parser, grammar, text)
            rows.append((grammar, text, ok, " ".join(found)))
    out = sys.argv[1] if len(sys.argv) > 1 else "sip_grammar_oracle.inc"
    with open(out, "w", encoding="ascii") as f:
        f.write("// Generated by gen_sip_grammar_oracle.py: {grammar, text, length, accepted, spans}.\n")
        for grammar, text, ok, found in rows:
            f.write("{%s, %s, %d, %s, %s},\n" % (c_string(grammar), c_string(text), len(text.encode("latin-1")),
                                                 "true" if ok else "false", c_string(found)))


if __name__ == "__main__":
    main()
