#include "decode/text_patterns.hpp"

#include <array>

namespace quorvel::detail {
namespace {

constexpr std::size_t no_match = static_cast<std::size_t>(-1);

// Bounds-checked byte access: past the end reads as 0, which belongs to no class used here.
class Bytes {
public:
    explicit Bytes(std::string_view text) : data_(text.data()), size_(text.size()) {}
    std::size_t size() const noexcept { return size_; }
    unsigned char operator[](std::size_t i) const noexcept {
        return i < size_ ? static_cast<unsigned char>(data_[i]) : 0;
    }
    bool has(std::size_t i) const noexcept { return i < size_; }
    // \b: a word byte on exactly one side; outside the text counts as a non-word byte.
    bool boundary(std::size_t i) const noexcept {
        const bool left = i > 0 && i <= size_ && pattern_is_word((*this)[i - 1]);
        const bool right = i < size_ && pattern_is_word((*this)[i]);
        return left != right;
    }
    bool starts_with(std::size_t i, std::string_view literal) const noexcept {
        if (i > size_ || size_ - i < literal.size()) return false;
        return std::string_view(data_ + i, literal.size()) == literal;
    }
    std::size_t skip_spaces(std::size_t i) const noexcept {
        while (i < size_ && pattern_is_space((*this)[i])) ++i;
        return i;
    }
    std::size_t skip_letters(std::size_t i) const noexcept {
        while (i < size_ && pattern_is_alpha((*this)[i])) ++i;
        return i;
    }
    // Length of the run of digits at i, counted up to limit.
    std::size_t digit_run(std::size_t i, std::size_t limit) const noexcept {
        std::size_t k = 0;
        while (k < limit && i + k < size_ && pattern_is_digit((*this)[i + k])) ++k;
        return k;
    }

private:
    const char* data_;
    std::size_t size_;
};

// \b[A-Z][a-zA-Z]*(?:\s[A-Z][a-zA-Z]*){0,2}\s*:
// A letter run can only be followed by \s or ':', so each run is taken whole; the group takes as many
// words as it can and gives them back one at a time until \s*: follows.
std::size_t match_labeled_field(const Bytes& t, std::size_t s) {
    if (!pattern_is_upper(t[s]) || !t.boundary(s)) return no_match;
    std::array<std::size_t, 3> ends{};
    std::size_t count = 0;
    ends[count++] = t.skip_letters(s + 1);
    while (count < 3) {
        const std::size_t p = ends[count - 1];
        if (!pattern_is_space(t[p]) || !pattern_is_upper(t[p + 1])) break;
        ends[count++] = t.skip_letters(p + 2);
    }
    for (std::size_t k = count; k-- > 0;) {
        const std::size_t q = t.skip_spaces(ends[k]);
        if (t[q] == ':') return q + 1;
    }
    return no_match;
}

bool digits_at(const Bytes& t, std::size_t i, std::size_t count) { return t.digit_run(i, count) == count; }

// (?:\([0-9]{3}\)\s?[0-9]{3}-[0-9]{4})|(?:\b[0-9]{3}-[0-9]{3}-[0-9]{4}\b)|(?:\bx[0-9]{3,5}\b)
std::size_t match_phone_id(const Bytes& t, std::size_t s) {
    const unsigned char c = t[s];
    if (c == '(') {
        if (!digits_at(t, s + 1, 3) || t[s + 4] != ')') return no_match;
        std::size_t p = s + 5;
        if (pattern_is_space(t[p])) ++p;
        if (!digits_at(t, p, 3) || t[p + 3] != '-' || !digits_at(t, p + 4, 4)) return no_match;
        return p + 8;
    }
    if (pattern_is_digit(c)) {
        if (!t.boundary(s)) return no_match;
        if (!digits_at(t, s, 3) || t[s + 3] != '-' || !digits_at(t, s + 4, 3) || t[s + 7] != '-' ||
            !digits_at(t, s + 8, 4) || !t.boundary(s + 12)) {
            return no_match;
        }
        return s + 12;
    }
    if (c == 'x') {
        if (!t.boundary(s)) return no_match;
        // Fewer digits than the run holds would leave a digit after the last one, so no \b.
        const std::size_t k = t.digit_run(s + 1, 5);
        if (k < 3 || !t.boundary(s + 1 + k)) return no_match;
        return s + 1 + k;
    }
    return no_match;
}

constexpr std::array<std::string_view, 12> month_names{"January", "February", "March",     "April",
                                                       "May",     "June",     "July",      "August",
                                                       "September", "October", "November", "December"};

// (?:\b[0-9]{1,2}/[0-9]{1,2}/[0-9]{2,4}\b)|
// (?:\b(?:January|...|December)\s+[0-9]{1,2},?\s+[0-9]{4}\b)
std::size_t match_date(const Bytes& t, std::size_t s) {
    const unsigned char c = t[s];
    if (pattern_is_digit(c)) {
        if (!t.boundary(s)) return no_match;
        std::size_t p = s;
        for (int part = 0; part < 2; ++part) {
            const std::size_t k = t.digit_run(p, 3);
            if (k < 1 || k > 2 || t[p + k] != '/') return no_match;
            p += k + 1;
        }
        const std::size_t k = t.digit_run(p, 5);
        if (k < 2 || k > 4 || !t.boundary(p + k)) return no_match;
        return p + k;
    }
    if (!pattern_is_upper(c) || !t.boundary(s)) return no_match;
    std::size_t p = no_match;
    for (std::string_view month : month_names) {
        if (t.starts_with(s, month)) {
            p = s + month.size();
            break;
        }
    }
    if (p == no_match) return no_match;
    std::size_t q = t.skip_spaces(p);
    if (q == p) return no_match;
    const std::size_t day = t.digit_run(q, 3);
    if (day < 1 || day > 2) return no_match;
    p = q + day;
    if (t[p] == ',') ++p;
    q = t.skip_spaces(p);
    if (q == p) return no_match;
    if (t.digit_run(q, 5) != 4 || !t.boundary(q + 4)) return no_match;
    return q + 4;
}

// \$\s?[0-9][0-9,]*(?:\.[0-9]+)?
std::size_t match_currency(const Bytes& t, std::size_t s) {
    if (t[s] != '$') return no_match;
    std::size_t p = s + 1;
    if (pattern_is_space(t[p])) ++p;
    if (!pattern_is_digit(t[p])) return no_match;
    ++p;
    while (t.has(p) && (pattern_is_digit(t[p]) || t[p] == ',')) ++p;
    if (t[p] == '.' && pattern_is_digit(t[p + 1])) {
        p += 2;
        while (t.has(p) && pattern_is_digit(t[p])) ++p;
    }
    return p;
}

template <typename MatchAt>
std::vector<PatternMatch> search_all(std::string_view text, MatchAt match_at) {
    const Bytes t(text);
    std::vector<PatternMatch> matches;
    std::size_t s = 0;
    while (s < t.size()) {
        const std::size_t e = match_at(t, s);
        if (e == no_match) {
            ++s;
            continue;
        }
        matches.push_back({s, e});
        // None of these patterns matches the empty string, so e > s.
        s = e;
    }
    return matches;
}

}  // namespace

std::vector<PatternMatch> find_pattern_matches(TokenizerPattern pattern, std::string_view text) {
    switch (pattern) {
        case TokenizerPattern::labeled_field: return search_all(text, match_labeled_field);
        case TokenizerPattern::phone_id: return search_all(text, match_phone_id);
        case TokenizerPattern::date_pattern: return search_all(text, match_date);
        case TokenizerPattern::currency: return search_all(text, match_currency);
        case TokenizerPattern::address: return find_address_matches(text);
    }
    return {};
}

void pattern_unit_mask(std::string_view text, TokenizerPattern pattern, std::vector<float>& marks) {
    const std::vector<PatternMatch> matches = find_pattern_matches(pattern, text);
    const std::size_t n = marks.size();
    // Matches come in text order, so one forward walk maps their bytes to units: every byte of a
    // character maps to that character's unit, the end of the text to n.
    std::size_t unit = 0;
    std::size_t unit_begin = 0;  // first byte of `unit`
    auto unit_of = [&](std::size_t byte) {
        while (unit < n && unit_begin < text.size()) {
            const auto lead = static_cast<unsigned char>(text[unit_begin]);
            const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
            if (byte < unit_begin + length) break;
            unit_begin += length;
            ++unit;
        }
        return (byte >= text.size() || unit_begin >= text.size()) ? n : unit;
    };
    for (const PatternMatch& match : matches) {
        const std::size_t first = unit_of(match.begin);
        const std::size_t last = unit_of(match.end);
        for (std::size_t u = first; u < last && u < n; ++u) marks[u] = 1.0f;
    }
}

}  // namespace quorvel::detail
