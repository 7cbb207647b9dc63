// Parsing sentence lists and documents, as if one sentence after another: the first failing sentence (or
// document) decides the error, and what came before it is kept.

#include <utility>

#include "models/structure/constituency_impl.hpp"
#include "nn/length_batches.hpp"

namespace quorvel {
namespace {

// Sentences parsed side by side; longer groups cost memory, not time.
constexpr std::size_t kGroupSentences = 64;

std::exception_ptr check_sentence(const std::vector<std::string>& words, const std::vector<std::string>& tags) {
    if (words.empty()) {
        return std::make_exception_ptr(ConstituencyModelError("constituency parser cannot parse an empty sentence"));
    }
    if (tags.size() != words.size()) {
        return std::make_exception_ptr(ConstituencyModelError("constituency words and tags have different lengths"));
    }
    return nullptr;
}

// Outcomes of every sentence up to and including the first that fails its checks; later ones stay empty.
std::vector<detail::ConstituencyOutcome> parse_in_order(const ConstituencyPlan::Impl& impl,
                                                        const std::vector<std::vector<std::string>>& sentences,
                                                        const std::vector<std::vector<std::string>>& tags) {
    std::vector<detail::ConstituencyOutcome> outcomes(sentences.size());
    std::vector<const std::vector<std::string>*> words;
    std::vector<const std::vector<std::string>*> word_tags;
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        if (std::exception_ptr error = check_sentence(sentences[k], tags[k])) {
            outcomes[k].error = error;
            outcomes.resize(k + 1);
            break;
        }
        words.push_back(&sentences[k]);
        word_tags.push_back(&tags[k]);
    }
    std::vector<detail::ConstituencyOutcome> parsed = impl.parse(words, word_tags);
    for (std::size_t k = 0; k < parsed.size(); ++k) outcomes[k] = std::move(parsed[k]);
    return outcomes;
}

void rethrow_first_error(const std::vector<detail::ConstituencyOutcome>& outcomes) {
    for (const detail::ConstituencyOutcome& outcome : outcomes) {
        if (outcome.error) std::rethrow_exception(outcome.error);
    }
}

// Rethrows the first error, else gives the trees.
std::vector<ConstituencyTree> trees_of(std::vector<detail::ConstituencyOutcome>& outcomes) {
    rethrow_first_error(outcomes);
    std::vector<ConstituencyTree> trees;
    trees.reserve(outcomes.size());
    for (detail::ConstituencyOutcome& outcome : outcomes) trees.push_back(std::move(*outcome.tree));
    return trees;
}

// Word texts and tags of every sentence of a document; a word without the tag fails the document.
void collect(const Document& document, bool xpos, std::vector<std::vector<std::string>>& words,
             std::vector<std::vector<std::string>>& tags) {
    for (const Sentence& sentence : document.sentences()) {
        const WordSequence sentence_words = sentence.words();
        std::vector<std::string>& texts = words.emplace_back();
        std::vector<std::string>& labels = tags.emplace_back();
        texts.reserve(sentence_words.size());
        labels.reserve(sentence_words.size());
        for (const Word& word : sentence_words) {
            std::optional<std::string> tag = xpos ? word.xpos() : word.upos();
            if (!tag) {
                throw ConstituencyModelError(std::string("constituency requires ") + (xpos ? "XPOS" : "UPOS") +
                                             " on every word");
            }
            labels.push_back(std::move(*tag));
            texts.push_back(word.text());
        }
    }
}

void store(const Document& document, std::vector<detail::ConstituencyOutcome>::iterator trees) {
    for (const Sentence& sentence : document.sentences()) sentence.set_constituency(std::move(*(trees++)->tree));
}

}  // namespace

std::vector<detail::ConstituencyOutcome> ConstituencyPlan::Impl::parse(
    const std::vector<const std::vector<std::string>*>& words,
    const std::vector<const std::vector<std::string>*>& tags) const {
    std::vector<detail::ConstituencyOutcome> outcomes(words.size());
    std::vector<std::size_t> lengths;
    lengths.reserve(words.size());
    for (const auto* sentence : words) lengths.push_back(sentence->size());
    const nn::LengthBatches groups = nn::length_batches(lengths, kGroupSentences);
    std::vector<detail::ConstituencySentence> group;
    std::vector<std::size_t> members;
    for (std::size_t g = 0; g < groups.count(); ++g) {
        group.clear();
        members.clear();
        for (std::size_t i = groups.begin(g); i < groups.end(g); ++i) {
            const std::size_t k = groups.order[i];
            try {
                group.push_back(lookup(*words[k], *tags[k]));
                members.push_back(k);
            } catch (...) {
                outcomes[k].error = std::current_exception();
            }
        }
        if (group.empty()) continue;
        std::vector<detail::ConstituencyOutcome> parsed = network.parse(rules, group);
        for (std::size_t m = 0; m < members.size(); ++m) outcomes[members[m]] = std::move(parsed[m]);
    }
    return outcomes;
}

ConstituencyTree ConstituencyPlan::parse(const std::vector<std::string>& words,
                                         const std::vector<std::string>& tags) const {
    if (std::exception_ptr error = check_sentence(words, tags)) std::rethrow_exception(error);
    std::vector<detail::ConstituencyOutcome> outcomes = impl_->parse({&words}, {&tags});
    return std::move(trees_of(outcomes).front());
}

std::vector<ConstituencyTree> ConstituencyPlan::parse_many(const std::vector<std::vector<std::string>>& sentences,
                                                           const std::vector<std::vector<std::string>>& tags) const {
    if (sentences.size() != tags.size()) {
        throw ConstituencyModelError("constituency sentence and tag batches have different lengths");
    }
    std::vector<detail::ConstituencyOutcome> outcomes = parse_in_order(*impl_, sentences, tags);
    return trees_of(outcomes);
}

Document ConstituencyPlan::process(Document document) const {
    std::vector<std::vector<std::string>> words;
    std::vector<std::vector<std::string>> tags;
    collect(document, impl_->uses_xpos, words, tags);
    std::vector<detail::ConstituencyOutcome> outcomes = parse_in_order(*impl_, words, tags);
    rethrow_first_error(outcomes);  // before any tree is stored
    store(document, outcomes.begin());
    return document;
}

std::vector<Document> ConstituencyPlan::process_bulk(std::vector<Document> documents) const {
    // All sentences of the documents up to the first that cannot be read are parsed together; the trees
    // then go to each document in turn until the first document with a failing sentence.
    std::vector<std::vector<std::string>> words;
    std::vector<std::vector<std::string>> tags;
    std::vector<std::size_t> firsts;  // first sentence of each document read
    std::exception_ptr unreadable;
    for (const Document& document : documents) {
        const std::size_t first = words.size();
        try {
            collect(document, impl_->uses_xpos, words, tags);
        } catch (...) {
            unreadable = std::current_exception();
            words.resize(first);
            tags.resize(first);
            break;
        }
        firsts.push_back(first);
    }
    firsts.push_back(words.size());
    std::vector<detail::ConstituencyOutcome> outcomes = parse_in_order(*impl_, words, tags);
    for (std::size_t d = 0; d + 1 < firsts.size(); ++d) {
        // Outcomes stop at the first sentence that failed its checks, which fails its document first.
        for (std::size_t k = firsts[d]; k < firsts[d + 1]; ++k) {
            if (outcomes[k].error) std::rethrow_exception(outcomes[k].error);
        }
        store(documents[d], outcomes.begin() + static_cast<std::ptrdiff_t>(firsts[d]));
    }
    if (unreadable) std::rethrow_exception(unreadable);
    return documents;
}

}  // namespace quorvel
