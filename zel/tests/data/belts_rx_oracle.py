#!/usr/bin/python3
# Cross-checks the marble tables of the belts tests against RxPY 3 (Debian: python3-rx) on
# synchronous subjects. Run by hand after changing a table: /usr/bin/python3 belts_rx_oracle.py
# The tests themselves do not need Python. Prints every row whose RxPY result differs from the
# table and says whether the difference is a known one (listed in KNOWN).
import sys

import rx
from rx import operators as ops
from rx.subject import Subject


def text(v):
    if isinstance(v, bool):
        return "T" if v else "F"
    if isinstance(v, (list, tuple)):
        return "[" + ",".join(text(x) for x in v) + "]"
    return str(v)


def run(build, n_inputs, before, script):
    inputs = [Subject() for _ in range(n_inputs)]

    def feed(s, sub):
        for token in s.split():
            if token == "U":
                if sub:
                    sub[0].dispose()
                continue
            p = inputs[ord(token[0]) - ord("a")]
            rest = token[1:]
            if rest == "|":
                p.on_completed()
            elif rest.startswith("#"):
                p.on_error(Exception(rest[1:]))
            else:
                p.on_next(int(rest))

    events = []
    feed(before, None)
    sub = [build(inputs).subscribe(
        on_next=lambda v: events.append(text(v)),
        on_error=lambda e: events.append("#" + str(e)),
        on_completed=lambda: events.append("|"))]
    feed(script, sub)
    return " ".join(events)


def raising(message, when):
    def f(v):
        if when(v):
            raise Exception(message)
        return v
    return f


def pred_raising(message, when):
    def f(v):
        if when(v):
            raise Exception(message)
        return True
    return f


SINGLE = {
    "doubled": ops.map(lambda v: v * 2),
    "map_throws_on_2": ops.map(raising("boom", lambda v: v == 2)),
    "odd": ops.filter(lambda v: v % 2 != 0),
    "filter_throws_on_3": ops.filter(pred_raising("bad", lambda v: v == 3)),
    "distinct": ops.distinct_until_changed(),
    "below_3": ops.take_while(lambda v: v < 3),
    "take_throws": ops.take_while(pred_raising("pred", lambda v: True)),
    "start_78": ops.start_with(7, 8),
    "start_none": ops.start_with(),
    "default_9": ops.default_if_empty(9),
}

# (operator, before, script, expected) as in zel_belts_operators_test.cpp
SINGLE_ROWS = [
    ("doubled", "", "a1 a2 a3 a|", "2 4 6 |"),
    ("doubled", "", "a1 a#e a2", "2 #e"),
    ("map_throws_on_2", "", "a1 a2 a3 a|", "1 #boom"),
    ("doubled", "", "a1 U a2 a|", "2"),
    ("doubled", "a1 a|", "", "|"),
    ("doubled", "a#e", "", "#e"),
    ("odd", "", "a1 a2 a3 a4 a|", "1 3 |"),
    ("odd", "", "a2 a4 a#e", "#e"),
    ("filter_throws_on_3", "", "a1 a2 a3 a4", "1 2 #bad"),
    ("odd", "", "a1 U a3", "1"),
    ("odd", "a|", "", "|"),
    ("distinct", "", "a1 a1 a2 a2 a1 a|", "1 2 1 |"),
    ("distinct", "", "a1 a1 a#e", "1 #e"),
    ("distinct", "", "a1 U a2", "1"),
    ("below_3", "", "a1 a2 a3 a1 a|", "1 2 |"),
    ("below_3", "", "a1 a|", "1 |"),
    ("below_3", "", "a1 a#e", "1 #e"),
    ("take_throws", "", "a1 a2", "#pred"),
    ("below_3", "", "U a1", ""),
    ("start_78", "", "a1 a|", "7 8 1 |"),
    ("start_78", "", "a#e", "7 8 #e"),
    ("start_none", "", "a1 a|", "1 |"),
    ("start_78", "a1 a|", "", "7 8 |"),
    ("start_78", "", "U a1", "7 8"),
    ("default_9", "", "a|", "9 |"),
    ("default_9", "", "a1 a|", "1 |"),
    ("default_9", "", "a#e", "#e"),
    ("default_9", "a|", "", "9 |"),
]

# zel_belts_operators_combining_test.cpp: a*10+b
PACK_ROWS = [
    ("a1 a2 b3 a4 a| b5 b|", "23 43 45 |"),
    ("a1 b1 b1", "11 11"),
    ("a1 b2 b| a3 a|", "12 32 |"),
    ("b2 a|", "|"),
    ("a1 a2 b|", "|"),
    ("a1 b2 a#e b3 b|", "12 #e"),
    ("a#e b#f", "#e"),
    ("a1 b2 U a3", "12"),
    ("a1 b2 a| b| b3", "12 |"),
]

ARRAY_ROWS = [
    ("a1 c3 b2", "[1,2,3]"),
    ("a1 b2 c3 a4 c4", "[1,2,3] [4,2,3] [4,2,4]"),
    ("a1 b2 c3 a| b| c5 c|", "[1,2,3] [1,2,5] |"),
    ("a1 b2 b|", ""),
    ("a1 c3 b|", "|"),
    ("a1 b2 c3 b#e a5", "[1,2,3] #e"),
    ("a1 b2 c3 U a2", "[1,2,3]"),
]

# zel_belts_operators_mathematical_test.cpp
CONCAT_ROWS = [
    ("a1 b5 a2 a| b3 b|", "1 2 3 |"),
    ("a1 a2 b3", "1 2"),
    ("a#e b1 b|", "#e"),
    ("a| b5 b|", "5 |"),
    ("a| b#e", "#e"),
    ("a1 U a| b2", "1"),
    ("a| b1 U b2", "1"),
    ("a1 a| a2 b2", "1 2"),
]

# Rows where RxPY 3 behaves differently, and why.
KNOWN = {
    # RxPY's combine_latest completes only when every input has completed; belts also
    # complete as soon as an input completes without ever having delivered a value.
    ("combine", "b2 a|"): "RxPY completes only after all inputs complete",
    ("combine", "a1 a2 b|"): "RxPY completes only after all inputs complete",
    ("array", "a1 c3 b|"): "RxPY completes only after all inputs complete",
}


def main():
    differences = 0
    unexplained = 0

    def check(kind, key, got, expected):
        nonlocal differences, unexplained
        if got == expected:
            return
        differences += 1
        why = KNOWN.get((kind, key))
        if why is None:
            unexplained += 1
        print(f"{kind} {key!r}: rx {got!r}, table {expected!r}" + (f" (known: {why})" if why else " (UNEXPLAINED)"))

    for op, before, script, expected in SINGLE_ROWS:
        got = run(lambda i: i[0].pipe(SINGLE[op]), 1, before, script)
        check("single", f"{op} {before}/{script}", got, expected)
    for script, expected in PACK_ROWS:
        got = run(lambda i: rx.combine_latest(i[0], i[1]).pipe(ops.map(lambda t: t[0] * 10 + t[1])), 2, "", script)
        check("combine", script, got, expected)
    for script, expected in ARRAY_ROWS:
        got = run(lambda i: rx.combine_latest(*i).pipe(ops.map(list)), 3, "", script)
        check("array", script, got, expected)
    for script, expected in CONCAT_ROWS:
        got = run(lambda i: rx.concat(i[0], i[1]), 2, "", script)
        check("concat", script, got, expected)
    print(f"{differences} differences, {unexplained} unexplained")
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
