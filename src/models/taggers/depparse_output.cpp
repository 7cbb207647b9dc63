// Trees with relation labels from a sentence's scores, and parsing word lists and documents, one sentence at a
// time or in batches across documents.

#include "decode/spanning_tree.hpp"
#include "models/taggers/depparse_impl.hpp"
#include "models/write_in_order.hpp"

namespace quorvel {
namespace {

// Converts each word, and throws if a word has neither a UPOS nor an XPOS. An empty sequence gives
// an empty list.
std::vector<DepparseWord> depparse_words(const WordSequence& words) {
    std::vector<DepparseWord> inputs;
    inputs.reserve(words.size());
    for (const Word& word : words) {
        DepparseWord input{word.text(), word.lemma(), word.upos(), word.xpos(), word.feats()};
        if (!input.upos && !input.xpos) throw DepparseModelError("POS must run before depparse");
        inputs.push_back(std::move(input));
    }
    return inputs;
}

// Each prediction i sets the head and relation of word i, so both counts must match.
void apply_dependency_predictions(const WordSequence& words, const std::vector<DependencyPrediction>& predictions) {
    if (words.size() != predictions.size()) throw DepparseModelError("depparse word and prediction counts disagree");
    for (std::size_t i = 0; i < predictions.size(); ++i) {
        const Word word = words.at(static_cast<std::int64_t>(i));
        word.set_head(predictions[i].head);
        word.set_deprel(predictions[i].deprel);
    }
}

}  // namespace

// Position 0 is the root, so n positions give n - 1 predictions. The single-root decode comes
// first, and resolve_head_constraints then applies label_groups to those heads and picks the
// labels.
std::vector<DependencyPrediction> DepparsePlan::Impl::parse_scored(const detail::DepparseScores& scores) const {
    const std::size_t n = scores.positions;
    detail::ScoreMatrix arcs(n);
    for (std::size_t i = 0; i < n * n; ++i) arcs.values[i] = scores.arcs[i];
    detail::RelationScores relations;
    relations.size = n;
    relations.classes = scores.classes;
    relations.values.assign(scores.relations.begin(), scores.relations.end());

    std::vector<std::int64_t> heads = detail::decode_single_root(arcs);
    auto [tree, labels] = detail::resolve_head_constraints(arcs, relations, std::move(heads), label_groups);
    std::vector<DependencyPrediction> predictions;
    predictions.reserve(n - 1);
    for (std::size_t k = 1; k < n; ++k) {
        // The relation scorer leaves out the four reserved labels, so class 0 maps to
        // deprel_labels[4].
        const std::int64_t id = labels[k - 1] + 4;
        if (id < 0 || id >= static_cast<std::int64_t>(deprel_labels.size())) {
            throw DepparseModelError("deprel classifier produced an invalid id");
        }
        // tree[k] is the head position of word k, where 0 is the root.
        predictions.push_back({static_cast<std::int32_t>(tree[k]), deprel_labels[static_cast<std::size_t>(id)]});
    }
    return predictions;
}

std::vector<std::vector<DependencyPrediction>> DepparsePlan::Impl::parse(
    const std::vector<const std::vector<DepparseWord>*>& sentences, bool batched) const {
    // The ids are all built first and stay in `ids` while score_each reads them through pointers,
    // so `ids` must not grow once the pointers are taken.
    std::vector<detail::DepparseSentenceIds> ids;
    ids.reserve(sentences.size());
    for (const std::vector<DepparseWord>* words : sentences) ids.push_back(sentence_ids(*words));
    std::vector<const detail::DepparseSentenceIds*> inputs;
    inputs.reserve(ids.size());
    for (const detail::DepparseSentenceIds& sentence : ids) inputs.push_back(&sentence);
    // Each sentence is decoded as soon as its scores exist: its repairs read only its own scores.
    std::vector<std::vector<DependencyPrediction>> predictions(inputs.size());
    // The callback gets the input index, so predictions keep the input order whatever order the
    // batches run in.
    network.score_each(inputs, batched, [&](std::size_t i, const detail::DepparseScores& scores) {
        predictions[i] = parse_scored(scores);
    });
    return predictions;
}

std::vector<DependencyPrediction> DepparsePlan::parse(const std::vector<DepparseWord>& words) const {
    // An empty word list returns at once, since the network needs sentences of at least one word.
    if (words.empty()) return {};
    return impl_->parse({&words}, false).front();
}

std::vector<std::vector<DependencyPrediction>> DepparsePlan::Impl::parse_all(
    const std::vector<WordSequence>& sentences) const {
    std::vector<std::vector<DepparseWord>> inputs;
    inputs.reserve(sentences.size());
    for (const WordSequence& words : sentences) inputs.push_back(depparse_words(words));
    std::vector<const std::vector<DepparseWord>*> parsed;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Empty sentences are kept out of the network and keep empty predictions; `positions` maps
        // each parsed result back to its sentence index.
        if (inputs[i].empty()) continue;
        parsed.push_back(&inputs[i]);
        positions.push_back(i);
    }
    std::vector<std::vector<DependencyPrediction>> predictions(inputs.size());
    // The non-empty sentences are scored in length-sorted batches.
    std::vector<std::vector<DependencyPrediction>> results = parse(parsed, true);
    for (std::size_t p = 0; p < positions.size(); ++p) predictions[positions[p]] = std::move(results[p]);
    return predictions;
}

Document DepparsePlan::process(Document document) const {
    const SentenceSequence list = document.sentences();
    std::vector<WordSequence> sentences;
    sentences.reserve(list.size());
    for (const Sentence& sentence : list) sentences.push_back(sentence.words());
    // write_in_order gets a whole-document parse, a parse of one sentence i, and a writer that
    // applies sentence i's predictions to its words.
    detail::write_in_order<std::vector<DependencyPrediction>>(
        sentences.size(), [&] { return impl_->parse_all(sentences); },
        [&](std::size_t i) {
            // The single-sentence path treats an empty sentence like parse_all does, returning
            // empty predictions, and it scores unbatched.
            const std::vector<DepparseWord> inputs = depparse_words(sentences[i]);
            if (inputs.empty()) return std::vector<DependencyPrediction>();
            return impl_->parse({&inputs}, false).front();
        },
        [&](std::size_t i, const std::vector<DependencyPrediction>& predictions) {
            apply_dependency_predictions(sentences[i], predictions);
        });
    return document;
}

std::vector<Document> DepparsePlan::process_bulk(std::vector<Document> documents) const {
    std::vector<WordSequence> sentences;
    // The sentences of all documents go into one flat list, so batches can mix documents.
    for (const Document& document : documents) {
        for (const Sentence& sentence : document.sentences()) sentences.push_back(sentence.words());
    }
    const std::vector<std::vector<DependencyPrediction>> predictions = impl_->parse_all(sentences);
    // Predictions come back by the same flat index and are applied to the words in turn.
    for (std::size_t i = 0; i < sentences.size(); ++i) apply_dependency_predictions(sentences[i], predictions[i]);
    return documents;
}

}  // namespace quorvel
