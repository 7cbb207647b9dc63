/*
 * Checks the UTF-8 decoder and encoder, the Unicode case predicates and mappings, the generated
 * case tables, and the NFKC, casefold, NFC normalizer. Most inputs are written as code point lists
 * and turned into bytes by the utf8 helper, so nearly every case depends on append_utf8;
 * RoundTripsEveryScalarValue checks that first dependency over the whole code space. Decoding
 * errors are checked through invalid_utf8_offset, which reads the byte offset back out of the
 * exception text, so the exact message wording is part of what is tested. The last test compares
 * every assigned code point with a fixture computed in Python, and adjusts a few expectations when
 * the fixture's version header shows older Unicode data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/unicode.hpp"
#include "document/unicode_tables.hpp"

namespace quorvel::detail {
namespace {

using Codepoints = std::vector<std::uint32_t>;

// Builds a case's input by appending each code point's encoding in list order; an empty list gives
// an empty string.
std::string utf8(const Codepoints& cps) {
    std::string out;
    for (std::uint32_t c : cps) append_utf8(c, out);
    return out;
}

// The byte offset carried by an invalid UTF-8 error; -1 when nothing was thrown.
template <typename F>
long long invalid_utf8_offset(F&& call) {
    // Returns -2 on a malformed message so that the value differs from both a real offset and the
    // -1 "nothing thrown" result; the caller's EXPECT_EQ then fails as well as the ADD_FAILURE
    // here.
    try {
        call();
    } catch (const std::invalid_argument& e) {
        const std::string prefix = "invalid UTF-8 sequence at byte offset ";
        const std::string what = e.what();
        // compare with an explicit length only matches the leading part, and a message shorter
        // than the prefix simply compares unequal.
        if (what.compare(0, prefix.size(), prefix) != 0) {
            ADD_FAILURE() << "unexpected message: " << what;
            return -2;
        }
        const std::string digits = what.substr(prefix.size());
        // Everything after the prefix must be digits, so any trailing text such as a period or a
        // second clause makes the case fail instead of being ignored.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            ADD_FAILURE() << "unexpected message: " << what;
            return -2;
        }
        return std::stoll(digits);
    }
    return -1;
}

// The expected offset is the first byte that makes the input invalid: a bad continuation byte is
// reported at itself, while overlong forms, surrogates, values above U+10FFFF, bad lead bytes and
// truncation are reported at the lead byte. Order matters: "\xC0\x41" gives 1 because the
// continuation check beats the overlong check, but "\xE2\x28" gives 0 because too few bytes is
// detected before continuation bytes are looked at. In the counting case, a (1) + é (2) + € (3) +
// the 4-byte sequence (4) + b (1) puts the stray \x80 at byte 11. That literal is split before "b"
// so that b is not read as a further hex digit of \x80.
TEST(Utf8Decode, InvalidSequencesReportTheOffendingByte) {
    struct Case {
        const char* name;
        std::string bytes;
        long long offset;
    };
    const std::vector<Case> cases = {
        {"bad continuation of a 2-byte sequence", "\xC3\x28", 1},
        {"overlong 2-byte", "\xC0\xAF", 0},
        {"overlong C1", "\xC1\xBF", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"last surrogate", "\xED\xBF\xBF", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"lead F5", "\xF5\x80\x80\x80", 0},
        {"truncated 3-byte", "\xE2\x82", 0},
        {"truncated 4-byte", "\xF0\x9F\x98", 0},
        {"lone continuation", "\x80", 0},
        {"lead F8", "\xF8\x88\x80\x80\x80", 0},
        {"lead FF", "\xFF", 0},
        {"overlong 3-byte", "\xE0\x80\xAF", 0},
        {"overlong 4-byte", "\xF0\x8F\xBF\xBF", 0},
        {"second continuation of a 3-byte sequence", "\xE2\x82\x41", 2},
        {"third continuation of a 4-byte sequence", "\xF0\x9F\x98\xC3", 3},
        {"bad continuation wins over overlong", "\xC0\x41", 1},
        {"bad continuation wins over surrogate", "\xED\xA0\x41", 2},
        {"truncation is checked before continuation bytes", "\xE2\x28", 0},
        {"error after valid text counts bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b\x80", 11},
        {"continuation error after valid text", "ab\xE2\x82\xFF", 4},
        {"stray continuation after a complete sequence", "\xC3\xA9\xA9", 2},
    };
    // The case name is streamed so that a failing row says which one it was.
    for (const Case& c : cases) {
        EXPECT_EQ(invalid_utf8_offset([&] { decode_utf8(c.bytes); }), c.offset) << c.name;
    }
}

TEST(Utf8Decode, ValidBoundaries) {
    EXPECT_TRUE(decode_utf8("").empty());
    // The explicit length is needed because a plain char literal would end at the NUL; a NUL byte
    // must decode as U+0000, not end the input.
    EXPECT_EQ(decode_utf8(std::string("a\0b", 3)), (Codepoints{0x61, 0x00, 0x62}));
    // Each neighbouring pair straddles a length boundary or the surrogate gap: 0x7F/0x80,
    // 0x7FF/0x800, 0xD7FF/0xE000 and 0xFFFF/0x10000, ending with the highest scalar value
    // 0x10FFFF.
    EXPECT_EQ(decode_utf8("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
                          "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"),
              (Codepoints{0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF}));
}

TEST(Utf8Encode, RoundTripsEveryScalarValue) {
    std::string all;
    Codepoints expected;
    // Covers 0 through 0x10FFFF minus the 2048 surrogates, 1,112,064 values in all.
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::size_t before = all.size();
        append_utf8(c, all);
        const std::size_t length = all.size() - before;
        // The length rule is 1 byte below 0x80, 2 below 0x800, 3 below 0x10000 and 4 above that.
        // ASSERT stops at the first wrong length instead of reporting up to a million failures.
        ASSERT_EQ(length, c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u) << c;
        expected.push_back(c);
    }
    // Decodes the whole concatenation at once, so a wrong byte anywhere would misalign everything
    // after it.
    EXPECT_EQ(decode_utf8(all), expected);
}

TEST(UnicodeCase, CaseTests) {
    struct Case {
        Codepoints text;
        bool upper;
        bool lower;
    };
    // The rows encode the rule: a string is upper or lower only if it has at least one Cased code
    // point and every Cased code point has that case. Uncased code points such as digits, Hebrew
    // letters, combining marks or unassigned ones are ignored. A titlecase letter like U+01C5 is
    // Cased but neither case, so it makes both tests false, even next to 'D'.
    const std::vector<Case> cases = {
        {{'A', 'B', 'C', '1'}, true, false},
        {{'1'}, false, false},
        {{}, false, false},
        {{'A', 'b', 'C'}, false, false},
        {{'a', 'b', 'c', '-', '2'}, false, true},
        {{0x01C5}, false, false},             // titlecase: Cased, neither Uppercase nor Lowercase
        {{'D', 0x01C5}, false, false},
        {{0x00DF}, false, true},
        {{0x0391, 0x03A3}, true, false},      // Greek capitals
        {{0x0430, 0x0301}, false, true},      // a combining mark is not Cased
        {{0x05D0, 0x05D1}, false, false},     // Hebrew has no case
        {{0x00AA}, false, true},              // Other_Lowercase
        {{0x2160}, true, false},              // ROMAN NUMERAL ONE, Other_Uppercase
        {{0x24D0}, false, true},              // CIRCLED LATIN SMALL LETTER A
        {{0x1F130}, true, false},             // SQUARED LATIN CAPITAL LETTER A
        {{0x1F189}, true, false},             // last Cased code point
        {{0x1F18A}, false, false},
        {{0x10400}, true, false},             // DESERET CAPITAL LETTER LONG I
        {{0x1E943}, false, true},             // last Lowercase code point (Adlam)
        {{0x1C89}, false, false},             // assigned only after Unicode 15.1
        {{0x1C8A}, false, false},
        {{'X', 0x1C8A}, true, false},         // an uncased code point neither helps nor hurts
    };
    for (const Case& c : cases) {
        const std::string text = utf8(c.text);
        EXPECT_EQ(unicode_is_upper(text), c.upper) << text;
        EXPECT_EQ(unicode_is_lower(text), c.lower) << text;
    }
}

TEST(UnicodeCase, Mappings) {
    struct Case {
        Codepoints text;
        Codepoints upper;
        Codepoints lower;
    };
    const std::vector<Case> cases = {
        {{}, {}, {}},
        {{'a', 'B', '1', ' '}, {'A', 'B', '1', ' '}, {'a', 'b', '1', ' '}},
        {{0x00DF}, {0x0053, 0x0053}, {0x00DF}},
        {{0x0149}, {0x02BC, 0x004E}, {0x0149}},
        {{0xFB03}, {0x0046, 0x0046, 0x0049}, {0xFB03}},
        {{0xFB17}, {0x0544, 0x053D}, {0xFB17}},                   // last upper special
        {{0x0130}, {0x0130}, {0x0069, 0x0307}},
        {{0x03A3, 0x0391, 0x03A3}, {0x03A3, 0x0391, 0x03A3}, {0x03C3, 0x03B1, 0x03C3}},  // no final sigma
        {{0x03C2}, {0x03A3}, {0x03C2}},
        {{'I', 'i'}, {'I', 'I'}, {'i', 'i'}},                      // no Turkish rules
        {{0x0390}, {0x0399, 0x0308, 0x0301}, {0x0390}},
        {{0x1F80}, {0x1F08, 0x0399}, {0x1F80}},                   // full mapping, not the simple U+1F88
        {{0x1F88}, {0x1F08, 0x0399}, {0x1F80}},
        {{0x01C5}, {0x01C4}, {0x01C6}},
        {{0x00B5}, {0x039C}, {0x00B5}},
        {{0x0345}, {0x0399}, {0x0345}},
        {{0x212A}, {0x212A}, {'k'}},                              // KELVIN SIGN
        {{0x1E9E}, {0x1E9E}, {0x00DF}},
        {{0x10400, 0x10428}, {0x10400, 0x10400}, {0x10428, 0x10428}},
        {{0x1E900}, {0x1E900}, {0x1E922}},
        {{0x1C89, 0x1C8A}, {0x1C89, 0x1C8A}, {0x1C89, 0x1C8A}},  // Unicode 16.0 pair stays unmapped
        {{0x10FFFF, 0x4E00}, {0x10FFFF, 0x4E00}, {0x10FFFF, 0x4E00}},
    };
    for (const Case& c : cases) {
        const std::string text = utf8(c.text);
        EXPECT_EQ(decode_utf8(unicode_upper(text)), c.upper) << text;
        EXPECT_EQ(decode_utf8(unicode_lower(text)), c.lower) << text;
    }
}

// The offset counts from the start of the whole input: "Ab" fills bytes 0 and 1, so the bad
// continuation \x28 after \xC3 is at 3. Each of the four case functions validates its input and
// reports the same offset that decode_utf8 would.
TEST(UnicodeCase, InvalidUtf8Throws) {
    const std::string bad = std::string("Ab") + "\xC3\x28";
    EXPECT_EQ(invalid_utf8_offset([&] { unicode_upper(bad); }), 3);
    EXPECT_EQ(invalid_utf8_offset([&] { unicode_lower(bad); }), 3);
    EXPECT_EQ(invalid_utf8_offset([&] { unicode_is_upper(bad); }), 3);
    // A surrogate is reported at its lead byte, 2, after the two ASCII bytes.
    EXPECT_EQ(invalid_utf8_offset([&] { unicode_is_lower("ab\xED\xA0\x80"); }), 2);
    EXPECT_EQ(invalid_utf8_offset([&] { unicode_is_upper("1\xFF"); }), 1);
}

template <std::size_t N>
std::size_t range_codepoints(const CodepointRange (&table)[N]) {
    std::size_t total = 0;
    for (const CodepointRange& r : table) total += r.last - r.first + 1;
    return total;
}

template <std::size_t N>
void expect_disjoint_gapped(const CodepointRange (&table)[N], const char* name) {
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_LE(table[i].first, table[i].last) << name << " " << i;
        if (i > 0) {
            EXPECT_GT(table[i].first, table[i - 1].last + 1) << name << " " << i;
        }
    }
}

template <typename Entry, std::size_t N>
void expect_sorted_sources(const Entry (&table)[N], const char* name) {
    for (std::size_t i = 1; i < N; ++i) EXPECT_LT(table[i - 1].source, table[i].source) << name << " " << i;
}

template <typename A, std::size_t NA, typename B, std::size_t NB>
void expect_no_shared_source(const A (&pairs)[NA], const B (&specials)[NB], const char* name) {
    for (const B& s : specials) {
        const bool shared = std::any_of(std::begin(pairs), std::end(pairs),
                                        [&](const A& p) { return p.source == s.source; });
        EXPECT_FALSE(shared) << name << " " << s.source;
    }
}

TEST(UnicodeTables, SizesAndShape) {
    // Exact counts and end points make any change to the generated tables show up here, along with
    // the shape checks below.
    EXPECT_EQ(std::size(cased_ranges), 157u);
    EXPECT_EQ(range_codepoints(cased_ranges), 4526u);
    EXPECT_EQ(cased_ranges[0].first, 0x41u);
    EXPECT_EQ(cased_ranges[std::size(cased_ranges) - 1].last, 0x1F189u);
    EXPECT_EQ(std::size(lowercase_ranges), 671u);
    EXPECT_EQ(range_codepoints(lowercase_ranges), 2544u);
    EXPECT_EQ(std::size(uppercase_ranges), 651u);
    EXPECT_EQ(range_codepoints(uppercase_ranges), 1951u);
    EXPECT_EQ(std::size(upper_pairs), 1423u);
    EXPECT_EQ(std::size(lower_pairs), 1432u);
    EXPECT_EQ(std::size(upper_specials), 102u);
    EXPECT_EQ(std::size(lower_specials), 1u);

    std::map<std::uint32_t, int> special_lengths;
    // Tallies upper specials by how many code points each expands to: 86 expand to two and 16 to
    // three, so none expands to one or to more than three.
    for (const CaseSpecial& s : upper_specials) ++special_lengths[s.count];
    EXPECT_EQ(special_lengths, (std::map<std::uint32_t, int>{{2, 86}, {3, 16}}));
    EXPECT_EQ(upper_specials[0].source, 0xDFu);
    EXPECT_EQ(upper_specials[std::size(upper_specials) - 1].source, 0xFB17u);
    EXPECT_EQ(lower_specials[0].source, 0x130u);
    // The special's output is read as the pointer range codepoints to codepoints + count.
    EXPECT_EQ(Codepoints(lower_specials[0].codepoints, lower_specials[0].codepoints + lower_specials[0].count),
              (Codepoints{0x69, 0x307}));

    expect_disjoint_gapped(cased_ranges, "cased");
    expect_disjoint_gapped(lowercase_ranges, "lowercase");
    expect_disjoint_gapped(uppercase_ranges, "uppercase");
    expect_sorted_sources(upper_pairs, "upper pairs");
    expect_sorted_sources(lower_pairs, "lower pairs");
    expect_sorted_sources(upper_specials, "upper specials");
    expect_sorted_sources(lower_specials, "lower specials");
    expect_no_shared_source(upper_pairs, upper_specials, "upper");
    expect_no_shared_source(lower_pairs, lower_specials, "lower");
}

TEST(UnicodeNormalize, NfkcCasefoldNfc) {
    struct Case {
        Codepoints text;
        Codepoints expected;
    };
    // The rows exercise the three stages: compatibility decomposition (fullwidth letters, the fi
    // ligature, circled digits, squared units), full case folding (ß and ẞ to "ss", Σ to σ), and
    // canonical recomposition, which turns A plus combining ring, and the Angstrom sign, into å.
    const std::vector<Case> cases = {
        {{}, {}},
        {{0xFF26, 0xFF55, 0xFF4C, 0xFF4C}, {'f', 'u', 'l', 'l'}},
        {{0x00DF}, {'s', 's'}},
        {{0xFB01}, {'f', 'i'}},
        {{'A', 0x030A}, {0x00E5}},                    // composed again after folding
        {{0x212B}, {0x00E5}},                         // ANGSTROM SIGN
        {{0x03A3, 0x0391, 0x03A3}, {0x03C3, 0x03B1, 0x03C3}},
        {{0x1E9E}, {'s', 's'}},
        {{0x0130}, {'i', 0x0307}},
        {{0x2460}, {'1'}},                            // CIRCLED DIGIT ONE
        {{0x3392}, {'m', 'h', 'z'}},                  // SQUARE MHZ
        {{0xAC00}, {0xAC00}},                         // Hangul syllable stays composed
    };
    for (const Case& c : cases) {
        const std::string text = utf8(c.text);
        EXPECT_EQ(decode_utf8(unicode_nfkc_casefold_nfc(text)), c.expected) << text;
    }
    // Ill-formed input is not an error here: ICU substitutes U+FFFD.
    EXPECT_EQ(decode_utf8(unicode_nfkc_casefold_nfc("A\xC3(")), (Codepoints{'a', 0xFFFD, '('}));
}

// Expectations computed by Python (str.upper, str.lower, str.isupper,
// str.islower, unicodedata NFKC + casefold + NFC) for every code point that
// Python's Unicode database assigns; see tests/support/fixtures/unicode_cases.py.
struct PythonCase {
    // Default-constructed lists are empty, not the identity; code that fills in a code point with
    // no C line must set them to {cp} itself.
    Codepoints upper, lower, folded;
    bool is_upper = false, is_lower = false;
};

Codepoints parse_hex_list(const std::string& field) {
    Codepoints out;
    // "-" stands for an empty list; other fields are comma-separated hex, so "53,53" gives {0x53,
    // 0x53}. std::stoul throws on an item that is not hex.
    if (field == "-") return out;
    std::stringstream in(field);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(static_cast<std::uint32_t>(std::stoul(item, nullptr, 16)));
    return out;
}

// Fixture lines start with "#" (a key and the Unicode version), "A" (an inclusive range of
// assigned code points) or "C" (a code point with its upper, lower, is_upper, is_lower and folded
// values). Lines of any other kind are skipped. An assigned code point with no C line is expected
// to map to itself under all three mappings and be neither upper nor lower.
TEST(UnicodeCase, AgreesWithPythonPerCodepoint) {
    const std::string path = std::string(QUORVEL_TEST_FIXTURE_DIR) + "/unicode_cases.txt";
    std::ifstream in(path);
    // ASSERT ends the test here, because everything below reads the fixture's contents.
    ASSERT_TRUE(in) << "missing " << path << " (the make_fixtures test generates it)";
    std::vector<std::pair<std::uint32_t, std::uint32_t>> assigned;
    std::map<std::uint32_t, PythonCase> cases;
    std::string line;
    std::string version;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "#") {
            std::string key;
            // The key is read and discarded; if several header lines exist, the last one's version
            // wins.
            fields >> key >> version;
        } else if (kind == "A") {
            std::string first, last;
            fields >> first >> last;
            assigned.emplace_back(std::stoul(first, nullptr, 16), std::stoul(last, nullptr, 16));
        } else if (kind == "C") {
            std::string cp, upper, lower, is_upper, is_lower, folded;
            fields >> cp >> upper >> lower >> is_upper >> is_lower >> folded;
            // operator[] creates the entry, so a repeated C line for the same code point
            // overwrites the earlier one.
            PythonCase& c = cases[static_cast<std::uint32_t>(std::stoul(cp, nullptr, 16))];
            c.upper = parse_hex_list(upper);
            c.lower = parse_hex_list(lower);
            c.folded = parse_hex_list(folded);
            c.is_upper = is_upper == "1";
            c.is_lower = is_lower == "1";
        }
    }
    ASSERT_FALSE(assigned.empty());
    // Floors like this catch an empty or truncated fixture, which would otherwise check nothing
    // and pass.
    ASSERT_GT(cases.size(), 5000u);

    // Unicode 15.0 made these modifier letters Other_Lowercase (so Cased and
    // Lowercase); Python 3.11's 14.0 data still has them uncased.
    const std::vector<std::uint32_t> lowercase_since_15 = {0x10FC, 0xA7F2, 0xA7F3, 0xA7F4, 0xAB69};
    // Only the first three characters are compared, so any "14.x" version counts as older data.
    const bool python_is_older = version.compare(0, 3, "14.") == 0;
    if (python_is_older) {
        for (std::uint32_t cp : lowercase_since_15) {
            // An entry created here has empty lists, which is why the identity mappings are filled
            // in before marking it lowercase.
            auto [it, inserted] = cases.try_emplace(cp);
            if (inserted) it->second.upper = it->second.lower = it->second.folded = {cp};
            // The older data must still call these code points not lowercase; if it already does,
            // the version test above has picked the wrong data.
            EXPECT_FALSE(it->second.is_lower) << std::hex << cp;
            it->second.is_lower = true;
        }
    }

    std::size_t checked = 0;
    std::vector<std::string> mismatches;
    // Only code points inside the assigned ranges are checked; unassigned ones are never compared.
    for (const auto& [first, last] : assigned) {
        for (std::uint32_t cp = first; cp <= last; ++cp) {
            PythonCase expected;
            if (auto it = cases.find(cp); it != cases.end()) {
                expected = it->second;
            } else {
                expected.upper = expected.lower = expected.folded = {cp};
            }
            const std::string text = utf8({cp});
            // All five properties are folded into one result, so a code point is listed at most
            // once however many properties differ.
            const bool ok = decode_utf8(unicode_upper(text)) == expected.upper &&
                            decode_utf8(unicode_lower(text)) == expected.lower &&
                            unicode_is_upper(text) == expected.is_upper &&
                            unicode_is_lower(text) == expected.is_lower &&
                            decode_utf8(unicode_nfkc_casefold_nfc(text)) == expected.folded;
            ++checked;
            if (!ok) {
                std::ostringstream message;
                message << "U+" << std::hex << std::uppercase << cp;
                mismatches.push_back(message.str());
            }
        }
    }
    EXPECT_GT(checked, 250000u);
    std::string list;
    // At most 50 code points are listed, to keep the failure message a readable size.
    for (std::size_t i = 0; i < mismatches.size() && i < 50; ++i) list += mismatches[i] + " ";
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " code points differ from Python's Unicode "
                                    << version << ": " << list;
}

}  // namespace
}  // namespace quorvel::detail
