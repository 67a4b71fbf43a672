#!/usr/bin/env python3
"""Writes the client suite: the test suite of a small library (library.hpp), shaped like a
real library's. 120 small cases of 8 to 12 checks of mixed kinds (EQ on integers and
std::string, NE, LT, NEAR, plain conditions, now and then a THROWS_AS), and 5 cases that
hold most of the suite's 1,250 throws checks, as a formatting library's suite does for its
errors. The expected values are worked out here, so every check passes.

One description, written once with our checks and once with GoogleTest's; the same seed
gives the same file, byte for byte.

Usage: generate.py {ours,gtest} OUTPUT
"""

import argparse
import random
import re

SEED = 20
SMALL_CASES = 120
THROWS_CASES = 5
THROWS_TOTAL = 1250
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"
LONG_MAX = 2**63 - 1
WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
         "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"]


# --- what the library does, worked out here -------------------------------------------

def to_base(value, base):
    magnitude, digits = abs(value), ""
    while True:
        digits = DIGITS[magnitude % base] + digits
        magnitude //= base
        if magnitude == 0:
            break
    return "-" + digits if value < 0 else digits


def center(text, width, fill):
    if len(text) >= width:
        return text
    left = (width - len(text)) // 2
    return fill * left + text + fill * (width - len(text) - left)


def round_to(value, decimals):
    scaled = value * 10.0**decimals
    whole = int(abs(scaled) + 0.5)
    return (whole if scaled >= 0 else -whole) / 10.0**decimals


# --- C++ operands ----------------------------------------------------------------------

def text(value):
    assert '"' not in value and "\\" not in value
    return f'"{value}"'


def integer(value):
    return str(value) if -2**31 < value < 2**31 else f"{value}LL"


def real(value):
    return repr(float(value))


def vector_of(values):
    return "{" + ", ".join(real(v) for v in values) + "}"


def mixed_case(rng, digits):
    return "".join(c.upper() if rng.random() < 0.3 else c for c in digits)


# --- checks: (kind, operands...), kind one of eq ne lt near true throws ------------------

def format_checks(rng, setup):
    value = rng.choice([rng.randrange(-10**6, 10**6), rng.randrange(-2**62, 2**62)])
    base = rng.choice([2, 8, 10, 16, 36, rng.randrange(2, 37)])
    setup.append(("value", f"const long long value = {integer(value)};"))
    makers = [
        lambda: ("eq", f"client::to_base(value, {base})", text(to_base(value, base))),
        lambda: ("eq", f"client::to_base({(b := rng.randrange(0, 5000))}, 16)",
                 text(to_base(b, 16))),
        lambda: ("eq", f"client::count_digits({(u := rng.randrange(0, 2**64))}ULL, {base})",
                 f"{len(to_base(u, base))}u"),
        lambda: ("eq", f"client::to_base(value, {base}).size()",
                 f"{len(to_base(value, base))}u"),
        lambda: ("ne", f"client::to_base(value, {base})",
                 text(to_base(value + rng.randrange(1, 100), base))),
        lambda: ("lt", f"client::count_digits({(u := rng.randrange(2, 2**40))}ULL, 16)",
                 f"client::count_digits({u}ULL, 2)"),
        lambda: ("true", f"client::to_base(value, {base}).front() == "
                         f"'{to_base(value, base)[0]}'"),
        lambda: ("eq", f"client::parse_int(client::to_base(value, {base}), {base})", "value"),
    ]
    errors = [lambda: ("throws", f"client::to_base(value, {rng.choice([0, 1, 37, 64])})",
                       "client::Error")]
    return makers, errors


def pad_checks(rng, setup):
    word = rng.choice(WORDS)
    width = rng.randrange(len(word) - 2, len(word) + 12)
    fill = rng.choice(" *.-0#")
    setup.append(("word", f"const std::string word = {text(word)};"))
    makers = [
        lambda: ("eq", f"client::pad_left(word, {width}, '{fill}')",
                 text(word.rjust(width, fill))),
        lambda: ("eq", f"client::pad_right(word, {width}, '{fill}')",
                 text(word.ljust(width, fill))),
        lambda: ("eq", f"client::center(word, {width}, '{fill}')",
                 text(center(word, width, fill))),
        lambda: ("eq", f"client::pad_left(word, {(w := rng.randrange(0, 30))}).size()",
                 f"{max(w, len(word))}u"),
        lambda: ("ne", f"client::pad_left(word, {len(word) + 1 + rng.randrange(5)})", "word"),
        lambda: ("lt", "word.size()", f"client::pad_right(word, {len(word) + 3}).size()"),
        lambda: ("true", f"client::pad_right(word, {len(word) + 2}, '{fill}').back() == "
                         f"'{fill}'"),
        lambda: ("eq", f"client::center(word, {len(word) - rng.randrange(3)})", "word"),
    ]
    return makers, []


def split_checks(rng, setup):
    parts = [rng.choice(WORDS + [""]) for _ in range(rng.randrange(1, 7))]
    separator = rng.choice(",;:/| ")
    line = separator.join(parts)
    setup += [("line", f"const std::string line = {text(line)};"),
              ("parts", "const std::vector<std::string> parts = "
                        f"client::split(line, '{separator}');")]
    glue = rng.choice([", ", "+", " and ", ""])
    makers = [
        lambda: ("eq", "parts.size()", f"{len(parts)}u"),
        lambda: ("eq", f"parts[{(i := rng.randrange(len(parts)))}]", text(parts[i])),
        lambda: ("eq", f"client::join(parts, {text(glue)})", text(glue.join(parts))),
        lambda: ("eq", f"client::join(parts, \"{separator}\")", "line"),
        lambda: ("eq", f"client::split({text(w := '.'.join(rng.sample(WORDS, 3)))}, '.')[1]",
                 text(w.split(".")[1])),
        lambda: ("ne", "client::join(parts, \"#\")", text("#" + line + "#")),
        lambda: ("lt", "parts.size()", f"{len(parts) + rng.randrange(1, 4)}u"),
        lambda: ("true", f"client::split(line, '{separator}').size() == parts.size()"),
        lambda: ("true", "client::split(\"\", ',').size() == 1u"),
    ]
    return makers, []


def parse_checks(rng, setup):
    base = rng.choice([2, 8, 10, 10, 16, rng.randrange(2, 37)])
    setup.append(("base", f"constexpr int base = {base};"))

    def good():
        value = rng.choice([rng.randrange(-999, 1000), rng.randrange(-LONG_MAX, LONG_MAX)])
        written = mixed_case(rng, to_base(value, base))
        if value >= 0 and rng.random() < 0.2:
            written = "+" + written
        return written, value

    makers = [
        lambda: ("eq", f"client::parse_int({text((g := good())[0])}, base)", integer(g[1])),
        lambda: ("eq", f"client::parse_int({text(str(v := rng.randrange(-10**9, 10**9)))})",
                 integer(v)),
        lambda: ("ne", f"client::parse_int({text(to_base(v := rng.randrange(1, 10**6), base))}, "
                       "base)", integer(-v)),
        lambda: ("lt", f"client::parse_int({text(to_base(v := rng.randrange(0, 10**6), base))}, "
                       "base)", f"client::parse_int({text(to_base(v + 1, base))}, base)"),
        lambda: ("true", f"client::parse_int(\"0\", base) == 0"),
        lambda: ("eq", f"client::parse_int({text(to_base(LONG_MAX, base))}, base)",
                 "std::numeric_limits<long long>::max()"),
    ]
    errors = [lambda: ("throws", f"client::parse_int({text(bad_input(rng, base))}, base)",
                       "client::ParseError")]
    return makers, errors


def arithmetic_checks(rng, setup):
    values = [round(rng.uniform(-1000, 1000), rng.randrange(0, 4))
              for _ in range(rng.randrange(1, 9))]
    setup.append(("values", f"const std::vector<double> values{vector_of(values)};"))
    total = 0.0
    for value in values:
        total += value
    average = total / len(values)
    makers = [
        lambda: ("near", "client::mean(values)", real(average), "1e-9"),
        lambda: ("near", f"client::round_to({real(x := rng.uniform(-100, 100))}, "
                         f"{(d := rng.randrange(0, 5))})", real(round_to(x, d)), "1e-9"),
        lambda: ("near", f"client::percent({real(a := float(rng.randrange(0, 500)))}, "
                         f"{real(b := float(rng.randrange(1, 500)))})", real(a / b * 100), "1e-9"),
        lambda: ("lt", "client::mean(values)", real(max(values) + 1)),
        lambda: ("true", f"client::mean(values) >= {real(min(values) - 1)}"),
        # Quarters are exact in binary, so the rounding is too.
        lambda: ("eq", f"client::round_to({real(q := rng.randrange(-400, 400) + 0.25)}, 0)",
                 real(round_to(q, 0))),
        lambda: ("ne", "client::mean(values)", real(average + 1000)),
    ]
    errors = [lambda: ("throws", "client::mean({})", "client::Error"),
              lambda: ("throws", f"client::percent({real(float(rng.randrange(1, 50)))}, 0.0)",
                       "client::Error")]
    return makers, errors


SUBJECTS = [("Format", "formats", format_checks), ("Pad", "pads", pad_checks),
            ("Split", "splits", split_checks), ("Parse", "parses", parse_checks),
            ("Arithmetic", "computes", arithmetic_checks)]


def bad_input(rng, base):
    """Text that parse_int refuses in `base`."""
    kind = rng.randrange(6)
    digits = to_base(rng.randrange(1, 10**6), base)
    if kind == 0:
        return rng.choice(["", "-", "+", "--1", "+-2", "1-"])
    if kind == 1:  # a digit too large for the base
        at = rng.randrange(len(digits) + 1)
        return digits[:at] + DIGITS[base] if base < 36 else digits[:at] + "_"
    if kind == 2:  # beyond the range of long long
        return to_base(LONG_MAX + rng.randrange(1, 10**6), base)
    if kind == 3:
        return "-" + to_base(LONG_MAX + 1 + rng.randrange(1, 10**6), base)
    if kind == 4:  # blanks and punctuation
        at = rng.randrange(len(digits) + 1)
        return digits[:at] + rng.choice(" .,_~") + digits[at:]
    return rng.choice(WORDS) + "!"


def used(setup, checks):
    """The lines of `setup` whose names the checks or the later lines use: an unused
    local is a warning."""
    kept = []
    words = set(re.findall(r"\w+", " ".join(o for check in checks for o in check[1:])))
    for name, line in reversed(setup):
        if name in words:
            kept.insert(0, line)
            words |= set(re.findall(r"\w+", line)) - {name}
    return kept


def describe():
    """The cases, as (suite, name, setup lines, checks)."""
    rng = random.Random(SEED)
    cases = []
    throws = 0
    for index in range(SMALL_CASES):
        suite, verb, subject = SUBJECTS[index % len(SUBJECTS)]
        setup = []
        makers, errors = subject(rng, setup)
        checks = []
        for _ in range(rng.randrange(8, 13)):
            # A suite rarely states the same check twice; a few tries find another.
            for _ in range(20):
                check = rng.choice(makers)()
                if check not in checks:
                    break
            checks.append(check)
        if errors and rng.random() < 0.5:
            checks.insert(rng.randrange(len(checks) + 1), rng.choice(errors)())
            throws += 1
        cases.append((suite, f"{verb}_{index:03d}", used(setup, checks), checks))
    # The rest of the throws checks, in a few long cases of bad input.
    remaining = THROWS_TOTAL - throws
    for index in range(THROWS_CASES):
        count = remaining // (THROWS_CASES - index)
        remaining -= count
        checks = []
        for _ in range(count):
            base = rng.choice([2, 8, 10, 10, 16, 36])
            if rng.random() < 0.1:
                checks.append(("throws", f"client::to_base(1, {rng.choice([-1, 0, 1, 37])})",
                               "client::Error"))
            else:
                checks.append(("throws", f"client::parse_int({text(bad_input(rng, base))}, {base})",
                               rng.choice(["client::ParseError"] * 4 + ["client::Error",
                                                                        "std::runtime_error"])))
        cases.append(("Errors", f"refuses_bad_input_{index}", [], checks))
    return cases


# --- the two renderings ----------------------------------------------------------------

MACROS = {
    "ours": {"eq": "PELL_EXPECT_EQ", "ne": "PELL_EXPECT_NE", "lt": "PELL_EXPECT_LT",
             "near": "PELL_EXPECT_NEAR", "true": "PELL_EXPECT", "throws": "PELL_EXPECT_THROWS_AS"},
    "gtest": {"eq": "EXPECT_EQ", "ne": "EXPECT_NE", "lt": "EXPECT_LT", "near": "EXPECT_NEAR",
              "true": "EXPECT_TRUE", "throws": "EXPECT_THROW"},
}


def render(framework, cases):
    ours = framework == "ours"
    out = ["// Generated by bench/client/generate.py; do not edit.",
           '#include "pell/harness/suite.hpp"' if ours else "#include <gtest/gtest.h>",
           "", "#include <limits>", "#include <stdexcept>", "#include <string>",
           "#include <vector>", "", '#include "bench/client/library.hpp"', ""]
    for suite, name, setup, checks in cases:
        out.append(f"PELL_TEST({name}) {{" if ours else f"TEST({suite}, {name}) {{")
        out += [f"  {line}" for line in setup]
        for kind, *operands in checks:
            # A braced list holds commas that the macros would split on.
            operands = [f"({o})" if "{" in o else o for o in operands]
            out.append(f"  {MACROS[framework][kind]}({', '.join(operands)});")
        out += ["}", ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("framework", choices=["ours", "gtest"])
    parser.add_argument("output")
    args = parser.parse_args()
    with open(args.output, "w") as out:
        out.write(render(args.framework, describe()))


if __name__ == "__main__":
    main()
