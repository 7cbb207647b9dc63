// Splitting a word into its code points, one UTF-8 string each.

#include "bundle/model_assets.hpp"
#include "quorvel/document.hpp"

namespace quorvel::detail {

std::vector<std::string> split_codepoints(std::string_view word) {
    const Utf8Text text{std::string(word)};
    std::vector<std::string> characters;
    characters.reserve(text.codepoint_count());
    for (std::size_t i = 0; i < text.codepoint_count(); ++i) characters.push_back(text.slice(i, i + 1));
    return characters;
}

}  // namespace quorvel::detail
