/*
 * Utf8Text owns a UTF-8 string and a table of the byte offsets where code points start. The
 * constructor builds and validates this table once, so a code point index maps to a byte offset in
 * constant time. The table holds one entry per code point and then a last entry equal to the byte
 * length: "aé" gives 0, 1 and 3.
 */
#include <stdexcept>
#include <utility>

#include "document/unicode.hpp"
#include "quorvel/document.hpp"

namespace quorvel {

namespace {

// One pass: validates strict UTF-8 and records where every code point starts.
void index_codepoints(const std::string& bytes, std::vector<std::uint64_t>& offsets) {
    offsets.reserve(bytes.size() + 1);  // no code point is shorter than a byte
    std::size_t i = 0;
    std::uint32_t codepoint = 0;
    while (i < bytes.size()) {
        offsets.push_back(i);
        i += detail::decode_utf8_at(bytes, i, codepoint);
    }
    // The closing entry lets an end index equal to the number of code points map to the end of the
    // text.
    offsets.push_back(bytes.size());
}

}  // namespace

Utf8Text::Utf8Text(std::string text) : bytes_(std::move(text)) {
    index_codepoints(bytes_, offsets_);
}

std::uint64_t Utf8Text::byte_offset(std::size_t index) const {
    // The index of the closing entry is allowed and gives the byte length.
    if (index >= offsets_.size()) throw std::out_of_range("code point index is outside the document");
    return offsets_[index];
}

std::string Utf8Text::slice(std::size_t start, std::size_t end) const {
    // end may be the closing entry, and start == end gives an empty string. For "aé", slice(1, 2)
    // returns bytes 1 to 3.
    if (start > end || end >= offsets_.size()) throw std::out_of_range("code point slice is outside the document");
    const std::uint64_t first = offsets_[start];
    return bytes_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(offsets_[end] - first));
}

}  // namespace quorvel

namespace quorvel::detail {

std::vector<std::string> split_codepoints(std::string_view word) {
    // Invalid UTF-8 throws from the Utf8Text constructor before anything is split.
    const Utf8Text text{std::string(word)};
    std::vector<std::string> characters;
    characters.reserve(text.codepoint_count());
    for (std::size_t i = 0; i < text.codepoint_count(); ++i) characters.push_back(text.slice(i, i + 1));
    return characters;
}

}  // namespace quorvel::detail
