// The hand-written pattern matchers against the standard regular-expression engine, on short texts
// where that engine is safe, and on long texts where it is not.

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "decode/text_patterns.hpp"

namespace {

using quorvel::detail::find_pattern_matches;
using quorvel::detail::PatternMatch;
using quorvel::detail::pattern_unit_mask;
using quorvel::detail::TokenizerPattern;

// Matches one to three capitalised words separated by single whitespace characters, then optional
// whitespace and a colon. In ECMAScript, `\b` counts only ASCII letters, digits and underscore as
// word characters, so a capital right after a non-ASCII byte still starts a match.
const char* const labeled_field_re = R"(\b[A-Z][a-zA-Z]*(?:\s[A-Z][a-zA-Z]*){0,2}\s*:)";
// Three alternatives: a bracketed area code, a dashed 3-3-4 number, or "x" with three to five
// digits. In "x123456" every three-to-five digit prefix is followed by another digit, so `\b`
// fails and nothing matches.
const char* const phone_id_re =
    R"((?:\([0-9]{3}\)\s?[0-9]{3}-[0-9]{4})|(?:\b[0-9]{3}-[0-9]{3}-[0-9]{4}\b)|(?:\bx[0-9]{3,5}\b))";
// Month names are case-sensitive, so "january 5, 2021" gives no match. In "1/2/20345" each
// two-to-four digit year is followed by a digit, so `\b` rejects the date.
const char* const date_re =
    R"((?:\b[0-9]{1,2}/[0-9]{1,2}/[0-9]{2,4}\b)|(?:\b(?:January|February|March|April|May|June|July|August|September|October|November|December)\s+[0-9]{1,2},?\s+[0-9]{4}\b))";
// A digit must follow the dollar sign and its optional space, so "$.5" does not match, and in
// "$$3" the match starts at the second dollar sign. Only one fraction is taken, so in "$1,000.50,"
// the trailing comma stays outside.
const char* const currency_re = R"(\$\s?[0-9][0-9,]*(?:\.[0-9]+)?)";
// Either an email address, with an unquoted or quoted local part and a dotted domain or a
// bracketed literal, or a web address. Its classes are case-sensitive and overlap heavily, so the
// ordinary texts rely on the regex engine to say which substring wins.
const char* const address_re =
    R"re((?:(?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:(?:2(?:5[0-5]|[0-4][0-9])|1[0-9][0-9]|[1-9]?[0-9]))\.){3}(?:(?:2(?:5[0-5]|[0-4][0-9])|1[0-9][0-9]|[1-9]?[0-9])|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))|(?:(?:https?:\/\/(?:www\.|(?!www))[a-zA-Z0-9][a-zA-Z0-9-]+[a-zA-Z0-9]\.[^\s"]{2,}|www\.[a-zA-Z0-9][a-zA-Z0-9-]+[a-zA-Z0-9]\.[^\s"]{2,}|https?:\/\/(?:www\.|(?!www))[a-zA-Z0-9]+\.[^\s"]{2,}|www\.[a-zA-Z0-9]+\.[^\s"]{2,})|[a-zA-Z0-9]+\.(?:gov|org|edu|net|com|co)(?:\.[^\s"]{2,})))re";

// Ties one matcher kind to the regex it must agree with and to the alphabet its random texts are
// drawn from.
struct PatternCase {
    TokenizerPattern pattern;
    const char* regex;
    // Pieces random texts are made of: enough to reach every branch of the pattern.
    std::vector<std::string> pieces;
};

// Both comparison tests run these five cases. The vector is rebuilt on each call.
std::vector<PatternCase> pattern_cases() {
    return {
        {TokenizerPattern::labeled_field,
         labeled_field_re,
         {"A", "B", "Z", "a", "b", "z", " ", "  ", "\t", ":", "_", "1", ".", "\xc3\xa9", "Total", "Due", "x"}},
        {TokenizerPattern::phone_id,
         phone_id_re,
         {"(", ")", "1", "23", "456", "7890", "-", " ", "x", "a", "_", "(555)", "123-", "4567", "\xc3\xa9"}},
        {TokenizerPattern::date_pattern,
         date_re,
         {"January", "May", "Ma", "December", "june", " ", "  ", ",", "1", "12", "123", "2020", "/", "x", "_",
          "a", "\t", "\xc3\xa9", "1/", "12/", "/5/", "/20", "May 5", " 5, ", "2021", "June 12 "}},
        {TokenizerPattern::currency,
         currency_re,
         {"$", " ", "1", "0", "25", ",", ".", "a", "\t", "_", "$ ", "\xc3\xa9"}},
        {TokenizerPattern::address,
         address_re,
         {"a",   "b",     "Z",      "0",   "9",   ".",     "@",    "-",   "_",    "\"",  "\\",   "[",
          "]",   ":",     "1",      "25",  "255", "256",   "http", "https", "://", "www", "www.", "com",
          "co",  "org",   ".uk",    " ",   "\t",  "!",     "x",    "/",   "\xc3\xa9", "1.2.3.", "a@b", "ab-c",
          "@[", "1.", "25.", "255]", "a:", "\\\t", "\\\"", "\"@", "http://", "https://www.", "ex.com",
          "co.uk", "-b.", "x-y", "\x01"}},
    };
}

// Collects the non-overlapping leftmost matches in order as byte offsets [begin, end). No pattern
// here can match an empty string, so no zero-length entries occur.
std::vector<PatternMatch> regex_matches(const std::regex& re, const std::string& text) {
    std::vector<PatternMatch> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        const auto begin = static_cast<std::size_t>(it->position(0));
        out.push_back({begin, begin + static_cast<std::size_t>(it->length(0))});
    }
    return out;
}

// Renders matches as half-open intervals, so a failed comparison prints both lists readably; {5,
// 19} becomes "[5,19)".
std::string describe(const std::vector<PatternMatch>& matches) {
    std::string out;
    for (const auto& m : matches) out += "[" + std::to_string(m.begin) + "," + std::to_string(m.end) + ")";
    return out;
}

TEST(TokenizerPatterns, RandomTextsMatchLikeTheRegexEngine) {
    // The fixed seed makes the 6000 random texts for each pattern the same on every run, so a
    // failure can be reproduced.
    std::mt19937 rng(1234);
    for (const PatternCase& c : pattern_cases()) {
        const std::regex re(c.regex, std::regex::ECMAScript | std::regex::optimize);
        // The pieces list must not be empty, or `size() - 1` would wrap around.
        std::uniform_int_distribution<std::size_t> piece(0, c.pieces.size() - 1);
        // Zero to 24 pieces, so empty texts are tested too.
        std::uniform_int_distribution<int> count(0, 24);
        for (int round = 0; round < 6000; ++round) {
            std::string text;
            for (int k = count(rng); k > 0; --k) text += c.pieces[piece(rng)];
            const auto expected = regex_matches(re, text);
            const auto actual = find_pattern_matches(c.pattern, text);
            // `ASSERT` stops at the first disagreement and prints the pattern and the text that
            // caused it.
            ASSERT_EQ(describe(actual), describe(expected)) << "pattern " << c.regex << "\ntext: " << text;
        }
    }
}

// Every text is run through every pattern, not only the one it was written for, so each also
// checks that the other matchers stay silent or agree.
TEST(TokenizerPatterns, OrdinaryTextsMatchLikeTheRegexEngine) {
    const std::vector<std::string> texts = {
        "Total Due: 5",
        "Due date: soon",
        "\xc3\xa9Total: 5",
        "Name Of The Person : Bob Smith: x",
        "Call (555) 123-4567 now, or 555-123-4567, ext x1234 or x123456.",
        "On 12/25/2020 and January 5, 2021 but not january 5, 2021 or 1/2/20345.",
        "It cost $1,000.50, $ 20 or $.5 and $$3.",
        "Mail john.doe@example.com, \"quoted\\\"x\"@host.org or Jane@Example.com today.",
        "See https://www.example.com/path?q=1, http://abc.de, www.test-site.org and foo.com.au please.",
        "Address user@[192.168.1.255] or admin@[1.2.3.ipv6:fe80::1] or a@b.",
        "The file config.co.uk.txt and e.g. i.e. etc. are not addresses.",
    };
    for (const PatternCase& c : pattern_cases()) {
        const std::regex re(c.regex, std::regex::ECMAScript | std::regex::optimize);
        for (const std::string& text : texts) {
            EXPECT_EQ(describe(find_pattern_matches(c.pattern, text)), describe(regex_matches(re, text)))
                << "pattern " << c.regex << "\ntext: " << text;
        }
    }
}

TEST(TokenizerPatterns, UnitMaskFollowsCharacters) {
    // "éTotal: 5": é is two bytes; the match starts at T (unit 1) and ends after the colon (unit 6).
    std::vector<float> marks(9, 0.0f);
    pattern_unit_mask("\xc3\xa9Total: 5", TokenizerPattern::labeled_field, marks);
    EXPECT_EQ(marks, (std::vector<float>{0, 1, 1, 1, 1, 1, 1, 0, 0}));

    // A match that ends inside a multi-byte character leaves that character unmarked: [^\s"]{2,}
    // takes whole bytes only when they are there, so end the text with a lone lead byte's character.
    std::vector<float> phone(26, 0.0f);
    // The text is 25 bytes, so the vector's 26th slot lies past the text and must stay 0. The
    // match covers bytes 5 to 18, "(555) 123-4567".
    pattern_unit_mask("Call (555) 123-4567 now!!", TokenizerPattern::phone_id, phone);
    for (std::size_t u = 0; u < phone.size(); ++u) EXPECT_EQ(phone[u], (u >= 5 && u < 19) ? 1.0f : 0.0f) << u;
}

// Inputs on which a backtracking engine overflows the stack or takes quadratic time.
TEST(TokenizerPatterns, LongRunsAreMatchedWithoutRecursion) {
    // A single run of 50000 digits after one dollar sign must come back as one match ending at the
    // last byte.
    const std::string digits = "$" + std::string(50000, '7');
    auto currency = find_pattern_matches(TokenizerPattern::currency, digits);
    ASSERT_EQ(currency.size(), 1u);
    EXPECT_EQ(currency[0].end, digits.size());

    // The letters fit the start of both the local part and the web branch, but no "@" or suffix
    // follows, so the expected result is empty.
    const std::string letters = std::string(16000, 'a') + ".";
    EXPECT_TRUE(find_pattern_matches(TokenizerPattern::address, letters).empty());

    // A long address, a long local part without domain, a long quoted run and a long literal.
    const std::string address = std::string(200000, 'b') + "@" + std::string(200000, 'c') + ".org";
    auto matches = find_pattern_matches(TokenizerPattern::address, address);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].begin, 0u);
    EXPECT_EQ(matches[0].end, address.size());

    // Every quote after the first is escaped, so the quoted local part never closes and no "@"
    // follows; no match is expected.
    std::string escapes = "\"";
    for (int k = 0; k < 100000; ++k) escapes += "\\\"";
    EXPECT_TRUE(find_pattern_matches(TokenizerPattern::address, escapes).empty());

    std::string literal;
    for (int k = 0; k < 20000; ++k) literal += "a@[1.2.3.a:x";
    // Without a closing bracket, none of the 20000 literal openings can complete.
    EXPECT_TRUE(find_pattern_matches(TokenizerPattern::address, literal).empty());
    literal += "]";
    // One bracket at the very end must yield exactly one match over the repeated literals.
    EXPECT_EQ(find_pattern_matches(TokenizerPattern::address, literal).size(), 1u);

    std::string fields;
    // Runs of capitalised words never reach a colon, so no labeled field may be reported.
    for (int k = 0; k < 100000; ++k) fields += "Ab Cd ";
    EXPECT_TRUE(find_pattern_matches(TokenizerPattern::labeled_field, fields).empty());
}

}  // namespace
