#!/usr/bin/env python3
"""Generates the built-in Unicode tables of the engine.

Case tables: reads UnicodeData.txt, DerivedCoreProperties.txt and
SpecialCasing.txt (and DerivedAge.txt when present) of the Unicode Character
Database, as installed by Debian's unicode-data package under
/usr/share/unicode, and writes src/document/unicode_tables.{hpp,cpp}. They
describe Unicode 15.1 (15.0 gives the same tables). When the database is newer,
every code point assigned after 15.1 is left out.

Character classes (whitespace, decimal digits, the general categories the
tokenizers test, accent folding): read from the unicodedata2 package, which
must be at Unicode 15.1 exactly, and written to
src/document/unicode_classes.{hpp,cpp}. Code points assigned after 15.1 count
as unassigned there.

Every table's size is checked against the expected one, so that data whose
characters changed properties fails here instead of silently changing the
engine's behaviour; nothing is written then.

Usage: gen_unicode_tables.py [--unicode-dir DIR] [--out-dir DIR]
"""
import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
NEWEST_AGE = (15, 1)

# name: (ranges, code points) for range tables, entries for the others.
EXPECTED = {
    "cased_ranges": (157, 4526),
    "lowercase_ranges": (671, 2544),
    "uppercase_ranges": (651, 1951),
    "upper_pairs": 1423,
    "upper_specials": 102,
    "lower_pairs": 1432,
    "lower_specials": 1,
}


def data_lines(path):
    """Yields the ';'-separated fields of every non-comment line."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_range(text):
    if ".." in text:
        first, last = text.split("..")
        return int(first, 16), int(last, 16)
    value = int(text, 16)
    return value, value


def read_too_new(unicode_dir):
    """Code points assigned after NEWEST_AGE, from DerivedAge.txt if present."""
    path = unicode_dir / "DerivedAge.txt"
    too_new = set()
    if not path.exists():
        return too_new
    for fields in data_lines(path):
        age = tuple(int(part) for part in fields[1].split("."))
        if age > NEWEST_AGE:
            first, last = parse_range(fields[0])
            too_new.update(range(first, last + 1))
    return too_new


def read_property(unicode_dir, name, too_new):
    codepoints = set()
    for fields in data_lines(unicode_dir / "DerivedCoreProperties.txt"):
        if len(fields) >= 2 and fields[1] == name:
            first, last = parse_range(fields[0])
            codepoints.update(range(first, last + 1))
    return codepoints - too_new


def to_ranges(codepoints):
    """Disjoint inclusive ranges; touching ranges are merged."""
    ranges = []
    for cp in sorted(codepoints):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return [tuple(r) for r in ranges]


def read_simple_mappings(unicode_dir, too_new):
    upper, lower = {}, {}
    with open(unicode_dir / "UnicodeData.txt", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp = int(fields[0], 16)
            if cp in too_new:
                continue
            if fields[12]:
                upper[cp] = int(fields[12], 16)
            if fields[13]:
                lower[cp] = int(fields[13], 16)
    return upper, lower


def read_special_mappings(unicode_dir, too_new):
    """Unconditional SpecialCasing entries whose mapping has several code points.

    Single code point entries must agree with the simple mappings, which is
    checked here, so the pair tables alone cover them.
    """
    upper, lower = {}, {}
    single = []
    for fields in data_lines(unicode_dir / "SpecialCasing.txt"):
        if len(fields) > 4 and fields[4]:
            continue  # a condition list: context or language dependent
        cp = int(fields[0], 16)
        if cp in too_new:
            continue
        lower_cps = [int(x, 16) for x in fields[1].split()]
        upper_cps = [int(x, 16) for x in fields[3].split()]
        for mapping, table, direction in ((upper_cps, upper, "upper"), (lower_cps, lower, "lower")):
            if len(mapping) > 1:
                table[cp] = mapping
            elif len(mapping) == 1:
                single.append((cp, direction, mapping[0]))
    return upper, lower, single


def build_tables(unicode_dir):
    too_new = read_too_new(unicode_dir)
    tables = {
        "cased_ranges": to_ranges(read_property(unicode_dir, "Cased", too_new)),
        "lowercase_ranges": to_ranges(read_property(unicode_dir, "Lowercase", too_new)),
        "uppercase_ranges": to_ranges(read_property(unicode_dir, "Uppercase", too_new)),
    }
    simple_upper, simple_lower = read_simple_mappings(unicode_dir, too_new)
    special_upper, special_lower, single = read_special_mappings(unicode_dir, too_new)
    simple = {"upper": simple_upper, "lower": simple_lower}
    for cp, direction, target in single:
        if simple[direction].get(cp, cp) != target:
            raise SystemExit(f"U+{cp:04X}: special {direction} mapping disagrees with the simple one")
    tables["upper_pairs"] = sorted((cp, t) for cp, t in simple_upper.items() if cp not in special_upper)
    tables["lower_pairs"] = sorted((cp, t) for cp, t in simple_lower.items() if cp not in special_lower)
    tables["upper_specials"] = sorted(special_upper.items())
    tables["lower_specials"] = sorted(special_lower.items())
    return tables


def check_counts(tables):
    problems = []
    for name, expected in EXPECTED.items():
        table = tables[name]
        if name.endswith("_ranges"):
            got = (len(table), sum(last - first + 1 for first, last in table))
        else:
            got = len(table)
        if got != expected:
            problems.append(f"{name}: got {got}, expected {expected}")
    if problems:
        raise SystemExit("the Unicode data does not give the expected tables:\n  " + "\n  ".join(problems))


def hex_list(values, per_line, indent="    "):
    items = [f"0x{v:04X}" for v in values]
    lines = []
    for i in range(0, len(items), per_line):
        lines.append(indent + ", ".join(items[i:i + per_line]) + ",")
    return "\n".join(lines)


HEADER_TEMPLATE = """\
// Generated by tools/gen_unicode_tables.py from the Unicode Character Database
// (Unicode 15.1; 15.0 gives the same tables). Do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/codepoint_ranges.hpp"

namespace quorvel::detail {{

// One-to-one case mapping; tables are sorted by source.
struct CasePair {{
    std::uint32_t source;
    std::uint32_t target;
}};

// Case mapping to several code points; tables are sorted by source.
struct CaseSpecial {{
    std::uint32_t source;
    const std::uint32_t* codepoints;
    std::uint32_t count;
}};

{declarations}

}}  // namespace quorvel::detail
"""

SOURCE_TEMPLATE = """\
// Generated by tools/gen_unicode_tables.py from the Unicode Character Database
// (Unicode 15.1; 15.0 gives the same tables). Do not edit.
#include "document/unicode_tables.hpp"

namespace quorvel::detail {{

{definitions}

}}  // namespace quorvel::detail
"""

COMMENTS = {
    "cased_ranges": "Derived core property Cased.",
    "lowercase_ranges": "Derived core property Lowercase.",
    "uppercase_ranges": "Derived core property Uppercase.",
    "upper_pairs": "Simple uppercase mappings of code points whose full uppercase mapping is one code point.",
    "upper_specials": "Unconditional uppercase mappings to several code points.",
    "lower_pairs": "Simple lowercase mappings of code points whose full lowercase mapping is one code point.",
    "lower_specials": "Unconditional lowercase mappings to several code points.",
}

TYPES = {"ranges": "CodepointRange", "pairs": "CasePair", "specials": "CaseSpecial"}


def render(tables):
    declarations, definitions = [], []
    for name in EXPECTED:
        table = tables[name]
        kind = name.rsplit("_", 1)[1]
        ctype = TYPES[kind]
        count = name.replace("_ranges", "_range").replace("_pairs", "_pair").replace("_specials", "_special") + "_count"
        declarations.append(f"// {COMMENTS[name]}\n"
                            f"inline constexpr std::size_t {count} = {len(table)};\n"
                            f"extern const {ctype} {name}[{count}];")
        if kind == "specials":
            pool_name = f"{name}_codepoints"
            pool, entries, offset = [], [], 0
            for cp, mapping in table:
                entries.append(f"    {{0x{cp:04X}, {pool_name} + {offset}, {len(mapping)}}},")
                pool.extend(mapping)
                offset += len(mapping)
            definitions.append(f"static const std::uint32_t {pool_name}[{len(pool)}] = {{\n"
                               f"{hex_list(pool, 8)}\n}};\n\n"
                               f"extern const {ctype} {name}[{count}] = {{\n" + "\n".join(entries) + "\n};")
        else:
            body = "\n".join(f"    {{0x{a:04X}, 0x{b:04X}}}," for a, b in table)
            definitions.append(f"extern const {ctype} {name}[{count}] = {{\n{body}\n}};")
    return (HEADER_TEMPLATE.format(declarations="\n\n".join(declarations)),
            SOURCE_TEMPLATE.format(definitions="\n\n".join(definitions)))


# --- Character classes, from unicodedata2 at Unicode 15.1 ---

CLASS_VERSION = "15.1.0"
LAST_CODEPOINT = 0x10FFFF

# name: (ranges, code points)
CLASS_EXPECTED = {
    "whitespace_ranges": (10, 29),
    "paragraph_whitespace_ranges": (9, 60),
    "decimal_digit_ranges": (64, 680),
    "punctuation_ranges": (191, 842),
    "other_ranges": (712, 964469),
    "mark_ranges": (310, 2450),
    "number_ranges": (137, 1831),
    "letter_ranges": (660, 136726),
}
# entries, entries whose replacement is empty
ACCENT_EXPECTED = (15200, 1985)
ACCENT_MAX_LENGTH = 3

CLASS_COMMENTS = {
    "whitespace_ranges": "White_Space plus U+001C..U+001F: general category Zs or bidirectional class WS, B or S.",
    "paragraph_whitespace_ranges": "The whitespace ranges plus the C1 controls U+0080..U+009F.",
    "decimal_digit_ranges": "General category Nd.",
    "punctuation_ranges": "General category P (Pc, Pd, Ps, Pe, Pi, Pf, Po).",
    "other_ranges": "General category C (Cc, Cf, Cs, Co and unassigned Cn), up to U+10FFFF.",
    "mark_ranges": "General category M (Mn, Mc, Me).",
    "number_ranges": "General category N (Nd, Nl, No).",
    "letter_ranges": "General category L (Lu, Ll, Lt, Lm, Lo).",
}


def load_unicodedata2():
    try:
        import unicodedata2
    except ImportError:
        raise SystemExit("the unicodedata2 package (==15.1.0) is needed for the character classes")
    if unicodedata2.unidata_version != CLASS_VERSION:
        raise SystemExit(f"unicodedata2 is at Unicode {unicodedata2.unidata_version}, expected {CLASS_VERSION}")
    return unicodedata2


def build_class_tables():
    ucd = load_unicodedata2()
    categories = [ucd.category(chr(cp)) for cp in range(LAST_CODEPOINT + 1)]

    def with_major(major):
        return [cp for cp, category in enumerate(categories) if category[0] == major]

    whitespace = [cp for cp in range(LAST_CODEPOINT + 1)
                  if categories[cp] == "Zs" or ucd.bidirectional(chr(cp)) in ("WS", "B", "S")]
    c1_controls = [cp for cp in range(0x80, 0xA0) if categories[cp] == "Cc"]
    tables = {
        "whitespace_ranges": to_ranges(whitespace),
        "paragraph_whitespace_ranges": to_ranges(set(whitespace) | set(c1_controls)),
        "decimal_digit_ranges": to_ranges(cp for cp, category in enumerate(categories) if category == "Nd"),
        "punctuation_ranges": to_ranges(with_major("P")),
        "other_ranges": to_ranges(with_major("C")),
        "mark_ranges": to_ranges(with_major("M")),
        "number_ranges": to_ranges(with_major("N")),
        "letter_ranges": to_ranges(with_major("L")),
    }
    # Accent folding: the canonical decomposition without nonspacing marks, where it differs.
    folds = []
    for cp in range(LAST_CODEPOINT + 1):
        if categories[cp] == "Cs":
            continue
        folded = [ord(c) for c in ucd.normalize("NFD", chr(cp)) if ucd.category(c) != "Mn"]
        if folded != [cp]:
            folds.append((cp, folded))
    tables["accent_folds"] = folds
    return tables


def check_class_counts(tables):
    problems = []
    for name, expected in CLASS_EXPECTED.items():
        table = tables[name]
        got = (len(table), sum(last - first + 1 for first, last in table))
        if got != expected:
            problems.append(f"{name}: got {got}, expected {expected}")
    folds = tables["accent_folds"]
    got = (len(folds), sum(1 for _, folded in folds if not folded))
    if got != ACCENT_EXPECTED:
        problems.append(f"accent_folds: got {got}, expected {ACCENT_EXPECTED}")
    if any(len(folded) > ACCENT_MAX_LENGTH for _, folded in folds):
        problems.append(f"accent_folds: a replacement is longer than {ACCENT_MAX_LENGTH}")
    if problems:
        raise SystemExit("the Unicode data does not give the expected classes:\n  " + "\n  ".join(problems))


CLASS_HEADER_TEMPLATE = """\
// Generated by tools/gen_unicode_tables.py from Unicode 15.1 (unicodedata2
// 15.1.0); code points assigned later count as unassigned. Do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/codepoint_ranges.hpp"

namespace quorvel::detail {{

// The canonical decomposition (NFD) of a code point with its nonspacing marks
// (Mn) removed, where that differs from the code point; sorted by code point.
struct AccentFold {{
    std::uint32_t codepoint;
    std::uint32_t count;
    std::uint32_t replacement[{max_length}];
}};

{declarations}

}}  // namespace quorvel::detail
"""

CLASS_SOURCE_TEMPLATE = """\
// Generated by tools/gen_unicode_tables.py from Unicode 15.1 (unicodedata2
// 15.1.0); code points assigned later count as unassigned. Do not edit.
#include "document/unicode_classes.hpp"

namespace quorvel::detail {{

{definitions}

}}  // namespace quorvel::detail
"""


def render_classes(tables):
    declarations, definitions = [], []
    for name in CLASS_EXPECTED:
        table = tables[name]
        count = name.replace("_ranges", "_range") + "_count"
        declarations.append(f"// {CLASS_COMMENTS[name]}\n"
                            f"inline constexpr std::size_t {count} = {len(table)};\n"
                            f"extern const CodepointRange {name}[{count}];")
        body = "\n".join(f"    {{0x{a:04X}, 0x{b:04X}}}," for a, b in table)
        definitions.append(f"extern const CodepointRange {name}[{count}] = {{\n{body}\n}};")
    folds = tables["accent_folds"]
    declarations.append("// Accent folding, one entry per code point that changes.\n"
                        f"inline constexpr std::size_t accent_fold_count = {len(folds)};\n"
                        "extern const AccentFold accent_folds[accent_fold_count];")
    lines = []
    for cp, folded in folds:
        replacement = ", ".join(f"0x{c:04X}" for c in folded)
        lines.append(f"    {{0x{cp:04X}, {len(folded)}, {{{replacement}}}}},")
    definitions.append("extern const AccentFold accent_folds[accent_fold_count] = {\n" + "\n".join(lines) + "\n};")
    return (CLASS_HEADER_TEMPLATE.format(max_length=ACCENT_MAX_LENGTH, declarations="\n\n".join(declarations)),
            CLASS_SOURCE_TEMPLATE.format(definitions="\n\n".join(definitions)))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unicode-dir", type=pathlib.Path, default=pathlib.Path("/usr/share/unicode"))
    parser.add_argument("--out-dir", type=pathlib.Path, default=ROOT / "src" / "document")
    args = parser.parse_args(argv)
    tables = build_tables(args.unicode_dir)
    check_counts(tables)
    classes = build_class_tables()
    check_class_counts(classes)
    outputs = dict(zip(("unicode_tables.hpp", "unicode_tables.cpp"), render(tables)))
    outputs.update(zip(("unicode_classes.hpp", "unicode_classes.cpp"), render_classes(classes)))
    args.out_dir.mkdir(parents=True, exist_ok=True)
    for name, text in outputs.items():
        (args.out_dir / name).write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
