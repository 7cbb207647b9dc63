// Segmentation: normalised words through the network, their actions spelled out into morphemes; and the
// morphemes of every word of documents.

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "document/unicode.hpp"
#include "models/charlevel/charlevel_inputs.hpp"
#include "models/charlevel/morphseg_impl.hpp"

namespace quorvel {
namespace {

// One distinct normalised word: its characters (views into `text`) and their source ids.
struct NormalisedWord {
    std::string text;
    std::vector<std::string_view> characters;
    std::vector<std::int64_t> ids;  // moved to the network's input once read
};

}  // namespace

std::vector<std::vector<std::string>> MorphSegPlan::Impl::segment_many(const std::vector<std::string>& words) const {
    std::vector<std::vector<std::string>> results(words.size());
    if (words.empty()) return results;

    // A word's morphemes depend on its normalised text alone, so each distinct text is run once.
    std::vector<NormalisedWord> distinct;
    std::vector<std::size_t> distinct_of(words.size());
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t w = 0; w < words.size(); ++w) {
        std::string normalised = detail::unicode_nfkc_casefold_nfc(words[w]);
        const auto [found, added] = index.emplace(std::move(normalised), distinct.size());
        distinct_of[w] = found->second;
        if (added) distinct.push_back({found->first, {}, {}});
    }
    std::vector<std::size_t> nonempty;  // distinct words of at least one character, in order
    std::vector<std::vector<std::int64_t>> ids;
    for (std::size_t d = 0; d < distinct.size(); ++d) {
        NormalisedWord& word = distinct[d];
        const std::string_view text = word.text;
        std::uint32_t codepoint = 0;
        for (std::size_t p = 0; p < text.size();) {
            const std::size_t length = detail::decode_utf8_at(text, p, codepoint);
            word.characters.push_back(text.substr(p, length));
            word.ids.push_back(source_ids.find(codepoint, 1));
            p += length;
        }
        if (!word.ids.empty()) {
            nonempty.push_back(d);
            ids.push_back(std::move(word.ids));
        }
    }

    // Every word runs through one network call; a word of no character keeps no morpheme.
    std::vector<std::vector<std::string>> segmented(distinct.size());
    const std::vector<std::int64_t> predicted = network.actions(ids);
    std::size_t next = 0;
    for (std::size_t r = 0; r < nonempty.size(); ++r) {
        const std::size_t length = ids[r].size();
        segmented[nonempty[r]] = actions.decode(predicted.data() + next, length, distinct[nonempty[r]].characters);
        next += length;
    }
    for (std::size_t w = 0; w < words.size(); ++w) results[w] = segmented[distinct_of[w]];
    return results;
}

std::vector<std::string> MorphSegPlan::segment(const std::string& word) const {
    return std::move(impl_->segment_many({word}).front());
}

std::vector<std::vector<std::string>> MorphSegPlan::segment_many(const std::vector<std::string>& words) const {
    return impl_->segment_many(words);
}

Document MorphSegPlan::process(Document document) const {
    const WordSequence words = document.words();
    std::vector<std::string> texts;
    texts.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) texts.push_back(words.at(static_cast<std::int64_t>(i)).text());
    const std::vector<std::vector<std::string>> morphemes = impl_->segment_many(texts);
    for (std::size_t i = 0; i < words.size(); ++i) words.at(static_cast<std::int64_t>(i)).set_morphemes(morphemes[i]);
    return document;
}

std::vector<Document> MorphSegPlan::process_bulk(std::vector<Document> documents) const {
    std::vector<std::string> texts;
    std::vector<WordSequence> words;
    words.reserve(documents.size());
    for (const Document& document : documents) {
        words.push_back(document.words());
        for (std::size_t i = 0; i < words.back().size(); ++i) {
            texts.push_back(words.back().at(static_cast<std::int64_t>(i)).text());
        }
    }
    // Words of different documents share the network's chunks.
    const std::vector<std::vector<std::string>> morphemes = impl_->segment_many(texts);
    std::size_t next = 0;
    for (const WordSequence& sequence : words) {
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            sequence.at(static_cast<std::int64_t>(i)).set_morphemes(morphemes[next++]);
        }
    }
    return documents;
}

}  // namespace quorvel
