// The segmenter's inputs: each distinct normalised word once, with its characters and their source ids.

#include <unordered_map>
#include <utility>

#include "document/unicode.hpp"
#include "models/charlevel/morphseg_impl.hpp"

namespace quorvel {

MorphSegPlan::Impl::Inputs MorphSegPlan::Impl::inputs(const std::vector<std::string>& words) const {
    Inputs inputs;
    inputs.distinct_of.resize(words.size());
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t w = 0; w < words.size(); ++w) {
        std::string normalised = detail::unicode_nfkc_casefold_nfc(words[w]);
        const auto [found, added] = index.emplace(std::move(normalised), inputs.texts.size());
        inputs.distinct_of[w] = found->second;
        if (added) inputs.texts.push_back(found->first);
    }
    // The character views are taken once every text has its place.
    inputs.characters.resize(inputs.texts.size());
    inputs.ids.resize(inputs.texts.size());
    for (std::size_t d = 0; d < inputs.texts.size(); ++d) {
        const std::string_view text = inputs.texts[d];
        std::uint32_t codepoint = 0;
        for (std::size_t p = 0; p < text.size();) {
            const std::size_t length = detail::decode_utf8_at(text, p, codepoint);
            inputs.characters[d].push_back(text.substr(p, length));
            inputs.ids[d].push_back(source_ids.find(codepoint, 1));
            p += length;
        }
    }
    return inputs;
}

}  // namespace quorvel
