// Token spacing carried as MISC items of the dictionary form.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "dict_form.hpp"

namespace quorvel::python {

namespace {

// The no-break space as raw UTF-8 bytes, paired with the text escape written in its place.
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
constexpr std::string_view kNoBreakSpaceEscape = "\\u00A0";

}  // namespace

// Each tab, newline, CR, space, backslash and pipe becomes a two-character escape, each no-break
// space becomes the six-character escape, and other bytes are copied. For example, "a b|c" becomes
// "a\sb\pc".
std::string escape_misc_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case ' ': out += "\\s"; break;
            case '\\': out += "\\\\"; break;
            case '|': out += "\\p"; break;
            default:
                // substr clamps at the end, so a lone first byte at the end of the text is copied
                // and not matched.
                if (text.substr(i, kNoBreakSpace.size()) == kNoBreakSpace) {
                    out += kNoBreakSpaceEscape;
                    // Minus one because the loop's ++i steps over the last byte.
                    i += kNoBreakSpace.size() - 1;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// Reverses escape_misc_value in one left-to-right pass. For example, backslash, backslash, s gives
// a backslash and then a plain s, so an escaped backslash is never read again. An unknown escape
// such as "\x" is copied unchanged.
std::string unescape_misc_value(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kTwoCharacter[] = {
        {"\\s", ' '}, {"\\t", '\t'}, {"\\r", '\r'}, {"\\n", '\n'}, {"\\p", '|'}, {"\\\\", '\\'},
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool matched = false;
        for (const auto& [escape, character] : kTwoCharacter) {
            if (text.substr(i, 2) == escape) {
                out += character;
                i += 2;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        if (text.substr(i, kNoBreakSpaceEscape.size()) == kNoBreakSpaceEscape) {
            out += kNoBreakSpace;
            i += kNoBreakSpaceEscape.size();
            continue;
        }
        out += text[i++];
    }
    return out;
}

// An empty spaces_after adds SpaceAfter=No, a single space adds nothing, and any other value adds
// an escaped SpacesAfter. A non-empty spaces_before adds SpacesBefore. For example, no misc, no
// spaces before and "\n" after give the one item SpacesAfter=\n.
std::optional<std::string> misc_with_spacing(const std::optional<std::string>& misc,
                                             const std::string& spaces_before, const std::string& spaces_after) {
    std::vector<std::string> items;
    if (misc) items = quorvel::detail::split_misc(*misc);
    const bool had_items = !items.empty();
    bool added = false;
    if (spaces_after.empty()) {
        items.emplace_back("SpaceAfter=No");
        added = true;
    } else if (spaces_after != " ") {
        items.push_back("SpacesAfter=" + escape_misc_value(spaces_after));
        added = true;
    }
    if (!spaces_before.empty()) {
        items.push_back("SpacesBefore=" + escape_misc_value(spaces_before));
        added = true;
    }
    // Items are sorted byte-wise only when new items join existing ones; an untouched list keeps
    // its parsed order.
    if (had_items && added) std::sort(items.begin(), items.end());
    return detail::join_misc(items);
}

}  // namespace quorvel::python
