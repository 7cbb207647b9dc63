/*
 * Turns words into the keys and ids the taggers look up, and reads two vocabulary details from the
 * assets. Punctuation runs are folded to one mark, and words get their pretrained key. Missing
 * units map to the unknown id 1, and each word's character ids are appended with its length.
 * Composite component keys are parsed with strict checks.
 */
#include "models/taggers/tagger_words.hpp"

#include <cerrno>
#include <cstdlib>

#include "document/unicode.hpp"

namespace quorvel::detail {
namespace {

// A code point counts only on an exact byte match with one of the listed marks.
bool is_question(std::string_view ch) {
    static const std::string_view marks[] = {"?", "\xEF\xBC\x9F", "\xEF\xB8\x96", "\xEF\xB9\x96", "\xE2\x81\x87"};
    for (std::string_view mark : marks) {
        if (ch == mark) return true;
    }
    return false;
}

bool is_exclamation(std::string_view ch) {
    static const std::string_view marks[] = {"!", "\xEF\xBC\x81", "\xEF\xB8\x95", "\xEF\xB9\x97", "\xE2\x80\xBC"};
    for (std::string_view mark : marks) {
        if (ch == mark) return true;
    }
    return false;
}

}  // namespace

std::string normalise_mark_run(const std::string& word, std::vector<std::string>* characters) {
    std::vector<std::string> points = split_codepoints(word);
    // A single mark is not a run, so "?" alone goes through the unchanged path.
    bool run = points.size() >= 2 && (is_question(points[0]) || is_exclamation(points[0]));
    for (std::size_t i = 1; run && i < points.size(); ++i) run = is_question(points[i]) || is_exclamation(points[i]);
    if (!run) {
        if (characters != nullptr) *characters = std::move(points);
        return word;
    }
    std::string mark = is_question(points[0]) ? "?" : "!";
    if (characters != nullptr) *characters = {mark};
    return mark;
}

std::int64_t unit_id(const Unit2Id& vocabulary, const std::string& unit) {
    const auto found = vocabulary.find(unit);
    return found == vocabulary.end() ? 1 : found->second;
}

bool plain_xpos_ignores_empty(const JsonValue& xpos) {
    const JsonValue* ignore = xpos.find("ignore");
    // A present but empty "ignore" array gives false, the same as no "ignore" key.
    return ignore != nullptr && !ignore->as_array("assets.vocab.xpos.ignore").empty();
}

bool append_character_ids(const Unit2Id& vocabulary, const std::vector<std::string>& characters,
                          std::vector<std::int64_t>& ids, std::vector<std::int64_t>& lengths) {
    // An empty word appends nothing, so ids and lengths stay aligned with the words actually
    // appended.
    if (characters.empty()) return false;
    for (const std::string& character : characters) ids.push_back(unit_id(vocabulary, character));
    lengths.push_back(static_cast<std::int64_t>(characters.size()));
    return true;
}

std::string spaces_as_no_break(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == ' ') {
            // Byte 0x20 never occurs inside a multi-byte UTF-8 sequence, so replacing it byte by
            // byte leaves other characters intact.
            out += "\xC2\xA0";
        } else {
            out += ch;
        }
    }
    return out;
}

// Lower-cased first, then spaces replaced.
std::string pretrained_key(std::string_view word) { return spaces_as_no_break(unicode_lower(word)); }

std::optional<std::uint64_t> parse_component_number(const std::string& key) {
    const char* begin = key.c_str();
    char* end = nullptr;
    // Reset so that ERANGE can only come from this call.
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    // The last test catches an embedded NUL: for "12\0x", c_str() stops at the NUL, so *end is
    // '\0', but end is not at the key's end.
    if (end == begin || errno == ERANGE || *end != '\0' || end != begin + key.size()) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

}  // namespace quorvel::detail
