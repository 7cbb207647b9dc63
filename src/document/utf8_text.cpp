#include <stdexcept>
#include <utility>

#include "document/unicode.hpp"
#include "quorvel/document.hpp"

namespace quorvel {

namespace {

// One pass: validates strict UTF-8 and records where every code point starts.
void index_codepoints(const std::string& bytes, std::vector<std::uint64_t>& offsets) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    offsets.reserve(size + 1);  // no code point is shorter than a byte
    std::size_t i = 0;
    while (i < size) {
        offsets.push_back(i);
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t value = 0;
        std::uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        } else {
            detail::throw_invalid_utf8(i);
        }
        if (length > size - i) detail::throw_invalid_utf8(i);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = data[i + k];
            if ((next & 0xC0) != 0x80) detail::throw_invalid_utf8(i + k);
            value = (value << 6) | (next & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            detail::throw_invalid_utf8(i);
        }
        i += length;
    }
    offsets.push_back(size);
}

}  // namespace

Utf8Text::Utf8Text(std::string text) : bytes_(std::move(text)) {
    index_codepoints(bytes_, offsets_);
}

std::uint64_t Utf8Text::byte_offset(std::size_t index) const {
    if (index >= offsets_.size()) throw std::out_of_range("code point index is outside the document");
    return offsets_[index];
}

std::string Utf8Text::slice(std::size_t start, std::size_t end) const {
    if (start > end || end >= offsets_.size()) throw std::out_of_range("code point slice is outside the document");
    const std::uint64_t first = offsets_[start];
    return bytes_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(offsets_[end] - first));
}

}  // namespace quorvel
