// The e-mail and web-address matcher. It finds exactly the matches of this ECMAScript pattern (searched
// left to right over bytes, case-sensitive):
//
// (?:(?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21
// \x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9]
// (?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:(?:2(?:5[0-5]|[0-4][0-9])|1[0-9][0-9]|[1-9]?[0-9]))\.){3}(?:(?:2(?:5[0-5]
// |[0-4][0-9])|1[0-9][0-9]|[1-9]?[0-9])|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]
// |\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))|(?:(?:https?:\/\/(?:www\.|(?!www))[a-zA-Z0-9][a-zA-Z0-9-]+
// [a-zA-Z0-9]\.[^\s"]{2,}|www\.[a-zA-Z0-9][a-zA-Z0-9-]+[a-zA-Z0-9]\.[^\s"]{2,}|https?:\/\/(?:www\.|(?!www))
// [a-zA-Z0-9]+\.[^\s"]{2,}|www\.[a-zA-Z0-9]+\.[^\s"]{2,})|[a-zA-Z0-9]+\.(?:gov|org|edu|net|com|co)
// (?:\.[^\s"]{2,}))
//
// (line breaks added). A backtracking engine needs quadratic time on long runs of address characters and
// recursion as deep as the match; here every start position is decided in amortised constant time:
// - the runs that a start position enters (local parts, alphanumeric and hyphen runs) end where the runs
//   of the neighbouring start positions end, so their ends are cached per run;
// - a domain depends only on the position after its at sign, and is computed once per at sign;
// - the quoted local part and the tagged address literal, whose backtracking is position-dependent, are
//   solved right to left once over the text, on first need.

#include <cstdint>
#include <string_view>
#include <vector>

#include "decode/text_patterns.hpp"

namespace quorvel::detail {
namespace {

constexpr std::size_t no_match = static_cast<std::size_t>(-1);

// [a-z0-9!#$%&'*+/=?^_`{|}~-]: a character of an unquoted local part.
bool is_local(unsigned char b) noexcept {
    if (pattern_is_lower(b) || pattern_is_digit(b)) return true;
    switch (b) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '/':
        case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
        case '-':
            return true;
        default:
            return false;
    }
}

// [\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]: a plain character of a quoted local part.
bool is_quoted_plain(unsigned char b) noexcept {
    return (b >= 0x01 && b <= 0x08) || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x1F) || b == 0x21 ||
           (b >= 0x23 && b <= 0x5B) || (b >= 0x5D && b <= 0x7F);
}

// [\x01-\x09\x0b\x0c\x0e-\x7f]: a character after a backslash.
bool is_escaped(unsigned char b) noexcept {
    return (b >= 0x01 && b <= 0x09) || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x7F);
}

// [\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]: a plain character of a tagged address literal.
bool is_literal_plain(unsigned char b) noexcept {
    return (b >= 0x01 && b <= 0x08) || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x1F) ||
           (b >= 0x21 && b <= 0x7F);
}

// [a-z0-9] and [a-z0-9-]: domain label characters.
bool is_label(unsigned char b) noexcept { return pattern_is_lower(b) || pattern_is_digit(b); }
bool is_label_or_hyphen(unsigned char b) noexcept { return is_label(b) || b == '-'; }

// [a-zA-Z0-9-]
bool is_alnum_or_hyphen(unsigned char b) noexcept { return pattern_is_alnum(b) || b == '-'; }

// [^\s"]
bool is_nonspace(unsigned char b) noexcept { return !pattern_is_space(b) && b != '"'; }

// The end of the maximal run of one byte class from a position, cached for the run: every position
// inside a run has the same end, so one scan serves the whole run.
template <bool (*InClass)(unsigned char) noexcept>
class RunEnds {
public:
    std::size_t end_from(std::string_view text, std::size_t i) {
        if (i >= from_ && i < end_) return end_;
        std::size_t e = i;
        while (e < text.size() && InClass(static_cast<unsigned char>(text[e]))) ++e;
        from_ = i;
        end_ = e;
        return e;
    }

private:
    std::size_t from_ = 1;
    std::size_t end_ = 0;
};

class AddressMatcher {
public:
    explicit AddressMatcher(std::string_view text) : text_(text), n_(text.size()) {}

    std::vector<PatternMatch> run() {
        std::vector<PatternMatch> matches;
        std::size_t s = 0;
        while (s < n_) {
            const std::size_t e = match_at(s);
            if (e == no_match) {
                ++s;
                continue;
            }
            matches.push_back({s, e});
            s = e;  // the pattern never matches the empty string
        }
        return matches;
    }

private:
    unsigned char at(std::size_t i) const noexcept {
        return i < n_ ? static_cast<unsigned char>(text_[i]) : 0;
    }
    bool starts_with(std::size_t i, std::string_view literal) const noexcept {
        return i <= n_ && n_ - i >= literal.size() && text_.substr(i, literal.size()) == literal;
    }

    std::size_t match_at(std::size_t s) {
        const std::size_t e = match_email(s);
        if (e != no_match) return e;
        return match_web(s) ? next_space_or_quote(s) : no_match;
    }

    // ---- e-mail addresses

    std::size_t match_email(std::size_t s) {
        std::size_t at_sign = no_match;
        const unsigned char c = at(s);
        if (is_local(c)) {
            // [L]+(?:\.[L]+)*: taken whole, since giving anything back leaves an L or a dot before '@'.
            at_sign = local_part_end(s);
        } else if (c == '"') {
            const std::size_t close = quoted_close(s + 1);
            if (close == no_match) return no_match;
            at_sign = close + 1;
        } else {
            return no_match;
        }
        if (at(at_sign) != '@') return no_match;
        return domain_end(at_sign + 1);
    }

    // Every start inside one dotted run of local characters reaches the same end.
    std::size_t local_part_end(std::size_t s) {
        if (s >= local_from_ && s < local_end_) return local_end_;
        std::size_t t = s;
        for (;;) {
            while (t < n_ && is_local(at(t))) ++t;
            if (at(t) == '.' && is_local(at(t + 1))) {
                ++t;
                continue;
            }
            break;
        }
        local_from_ = s;
        local_end_ = t;
        return t;
    }

    // "(?:Q|\\E)*": the closing quote reached from the content position i, or no match. The plain and
    // the escaped form start with different bytes, so each position has one way on; solved right to left.
    std::size_t quoted_close(std::size_t i) {
        if (quoted_.empty()) {
            quoted_.assign(n_ + 1, unmatched);
            for (std::size_t t = n_; t-- > 0;) {
                const unsigned char b = at(t);
                if (is_quoted_plain(b)) {
                    quoted_[t] = quoted_[t + 1];
                } else if (b == '\\' && t + 1 < n_ && is_escaped(at(t + 1))) {
                    quoted_[t] = quoted_[t + 2];
                } else if (b == '"') {
                    quoted_[t] = static_cast<std::uint32_t>(t);
                }
            }
        }
        if (i > n_ || quoted_[i] == unmatched) return no_match;
        return quoted_[i];
    }

    std::size_t domain_end(std::size_t d) {
        if (d == domain_from_) return domain_result_;
        domain_from_ = d;
        const unsigned char c = at(d);
        if (is_label(c)) {
            domain_result_ = dotted_domain_end(d);
        } else if (c == '[') {
            domain_result_ = address_literal_end(d);
        } else {
            domain_result_ = no_match;
        }
        return domain_result_;
    }

    // Position after the last [a-z0-9] of the [a-z0-9-] run from p (p holds [a-z0-9]): where
    // [a-z0-9](?:[a-z0-9-]*[a-z0-9])? ends when nothing after it constrains it.
    std::size_t label_end(std::size_t p, std::size_t run_end) const {
        std::size_t e = run_end;
        while (e > p + 1 && !is_label(at(e - 1))) --e;
        return e;
    }

    // (?:LABEL\.)+LABEL. A label followed by a dot must end at its run's end, so the repetitions are
    // fixed; the final label ends as far as it can, and when no label follows the last dot, the last
    // repetition is given back and its label becomes the final one (which needs two repetitions).
    std::size_t dotted_domain_end(std::size_t d) const {
        std::size_t p = d;
        std::size_t repetitions = 0;
        std::size_t last_dot = no_match;
        for (;;) {
            if (!is_label(at(p))) break;
            std::size_t r = p;
            while (r < n_ && is_label_or_hyphen(at(r))) ++r;
            if (at(r) == '.' && is_label(at(r - 1))) {
                last_dot = r;
                p = r + 1;
                ++repetitions;
                continue;
            }
            break;
        }
        if (repetitions == 0) return no_match;
        if (is_label(at(p))) {
            std::size_t r = p;
            while (r < n_ && is_label_or_hyphen(at(r))) ++r;
            return label_end(p, r);
        }
        if (repetitions >= 2) return last_dot;
        return no_match;
    }

    // Length of a decimal octet 25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9] at p that is followed by the
    // byte `next`: the octet must be the whole digit run, so only one length can work.
    std::size_t octet_before(std::size_t p, unsigned char next) const {
        std::size_t k = 0;
        while (k < 4 && pattern_is_digit(at(p + k))) ++k;
        if (k == 0 || k > 3 || at(p + k) != next) return no_match;
        if (k == 2 && at(p) == '0') return no_match;
        if (k == 3) {
            const unsigned char a = at(p), b = at(p + 1), c = at(p + 2);
            const bool ok = (a == '1') || (a == '2' && (b <= '4' || (b == '5' && c <= '5')));
            if (!ok) return no_match;
        }
        return k;
    }

    // \[(?:OCTET\.){3}(?:OCTET|[a-z0-9-]*[a-z0-9]:(?:X|\\E)+)\]
    std::size_t address_literal_end(std::size_t d) {
        std::size_t p = d + 1;
        for (int k = 0; k < 3; ++k) {
            const std::size_t length = octet_before(p, '.');
            if (length == no_match) return no_match;
            p += length + 1;
        }
        const std::size_t length = octet_before(p, ']');
        if (length != no_match) return p + length + 1;
        // [a-z0-9-]*[a-z0-9]: ':' is no [a-z0-9-], so the colon ends the run.
        std::size_t r = p;
        while (r < n_ && is_label_or_hyphen(at(r))) ++r;
        if (r == p || at(r) != ':' || !is_label(at(r - 1))) return no_match;
        return literal_tail_end(r + 1);
    }

    // (?:X|\\E)+\] from position q. A backtracking engine tries, at every position, one more plain byte,
    // then one more escape, then the closing bracket; the answer at a position depends only on the answers
    // further right, so the whole text is solved right to left once.
    std::size_t literal_tail_end(std::size_t q) {
        if (literal_.empty()) {
            literal_.assign(n_ + 2, unmatched);
            for (std::size_t t = n_; t-- > 0;) {
                const unsigned char b = at(t);
                std::uint32_t r = unmatched;
                if (is_literal_plain(b)) r = literal_[t + 1];
                if (r == unmatched && b == '\\' && t + 1 < n_ && is_escaped(at(t + 1))) r = literal_[t + 2];
                if (r == unmatched && b == ']') r = static_cast<std::uint32_t>(t + 1);
                literal_[t] = r;
            }
        }
        // At q at least one repetition is still owed, so the bracket cannot close here.
        const unsigned char b = at(q);
        std::uint32_t r = unmatched;
        if (q < n_ && is_literal_plain(b)) r = literal_[q + 1];
        if (r == unmatched && b == '\\' && q + 1 < n_ && is_escaped(at(q + 1))) r = literal_[q + 2];
        return r == unmatched ? no_match : r;
    }

    // ---- web addresses; every alternative ends at the end of the [^\s"] run it started in

    bool match_web(std::size_t s) {
        const unsigned char c = at(s);
        if (c == 'h') {
            const std::size_t u = after_scheme(s);
            if (u != no_match && (hyphen_tail(u) || plain_tail(u))) return true;
        } else if (c == 'w' && starts_with(s, "www.")) {
            if (hyphen_tail(s + 4) || plain_tail(s + 4)) return true;
        }
        return bare_name(s);
    }

    // https?:\/\/(?:www\.|(?!www)): the position after it, or no match.
    std::size_t after_scheme(std::size_t s) const {
        std::size_t p = s;
        if (!starts_with(p, "http")) return no_match;
        p += 4;
        if (at(p) == 's') ++p;
        if (!starts_with(p, "://")) return no_match;
        p += 3;
        if (starts_with(p, "www")) {
            if (at(p + 3) != '.') return no_match;
            p += 4;
        }
        return p;
    }

    // [^\s"]{2} at p; past the end there is nothing to match.
    bool two_nonspace(std::size_t p) const {
        return p + 1 < n_ && is_nonspace(at(p)) && is_nonspace(at(p + 1));
    }

    // [a-zA-Z0-9][a-zA-Z0-9-]+[a-zA-Z0-9]\.[^\s"]{2,}: the dot can only stand where the hyphen run ends.
    bool hyphen_tail(std::size_t u) {
        if (!pattern_is_alnum(at(u))) return false;
        const std::size_t r = hyphen_runs_.end_from(text_, u);
        return r >= u + 3 && at(r) == '.' && pattern_is_alnum(at(r - 1)) && two_nonspace(r + 1);
    }

    // [a-zA-Z0-9]+\.[^\s"]{2,}
    bool plain_tail(std::size_t u) {
        if (!pattern_is_alnum(at(u))) return false;
        const std::size_t r = alnum_runs_.end_from(text_, u);
        return at(r) == '.' && two_nonspace(r + 1);
    }

    // [a-zA-Z0-9]+\.(?:gov|org|edu|net|com|co)(?:\.[^\s"]{2,})
    bool bare_name(std::size_t s) {
        if (!pattern_is_alnum(at(s))) return false;
        const std::size_t r = alnum_runs_.end_from(text_, s);
        if (at(r) != '.') return false;
        static constexpr std::string_view endings[] = {"gov", "org", "edu", "net", "com", "co"};
        for (std::string_view ending : endings) {
            if (!starts_with(r + 1, ending)) continue;
            const std::size_t t = r + 1 + ending.size();
            if (at(t) == '.' && two_nonspace(t + 1)) return true;
        }
        return false;
    }

    std::size_t next_space_or_quote(std::size_t s) const {
        std::size_t e = s;
        while (e < n_ && is_nonspace(at(e))) ++e;
        return e;
    }

    static constexpr std::uint32_t unmatched = 0xFFFFFFFFu;

    std::string_view text_;
    std::size_t n_;
    std::size_t local_from_ = 1;
    std::size_t local_end_ = 0;
    std::size_t domain_from_ = no_match;
    std::size_t domain_result_ = no_match;
    std::vector<std::uint32_t> quoted_;
    std::vector<std::uint32_t> literal_;
    RunEnds<is_alnum_or_hyphen> hyphen_runs_;
    RunEnds<pattern_is_alnum> alnum_runs_;
};

}  // namespace

std::vector<PatternMatch> find_address_matches(std::string_view text) { return AddressMatcher(text).run(); }

}  // namespace quorvel::detail
