// Entity tags of one token list (CRF decoding, then the BIOES repair), and tags written into documents, then
// the document's entity spans rebuilt once.

#include "decode/bioes_repair.hpp"
#include "decode/crf_viterbi.hpp"
#include "models/taggers/ner_impl.hpp"

namespace quorvel {

std::vector<std::string> NERPlan::Impl::decode(const detail::NERScores& scores) const {
    const std::size_t n = scores.emissions.size() / scores.tags;
    const std::vector<std::int64_t> path =
        detail::crf_viterbi(scores.emissions.data(), n, scores.tags, scores.transitions.data());
    const detail::Id2Unit& column = tag_columns[static_cast<std::size_t>(predict_tagset)];
    std::vector<std::string> tags;
    tags.reserve(n);
    for (std::int64_t id : path) {
        // The four reserved ids are never a tag; the first real one stands in for them.
        if (id < 4) id = 4;
        if (id >= static_cast<std::int64_t>(column.size())) throw NERModelError("NER CRF produced an invalid tag id");
        tags.push_back(column[static_cast<std::size_t>(id)]);
    }
    detail::repair_bioes(tags);
    return tags;
}

std::vector<std::string> NERPlan::Impl::tag(const std::vector<std::string>& tokens) const {
    if (tokens.empty()) return {};
    return decode(network.scores(sentence_ids(tokens)));
}

std::vector<std::string> NERPlan::tag(const std::vector<std::string>& tokens) const { return impl_->tag(tokens); }

Document NERPlan::process(Document document) const {
    for (const Sentence& sentence : document.sentences()) {
        const TokenSequence tokens = sentence.tokens();
        if (tokens.size() == 0) continue;
        std::vector<std::string> texts;
        texts.reserve(tokens.size());
        for (const Token& token : tokens) texts.push_back(token.text());
        const std::vector<std::string> tags = impl_->tag(texts);
        for (std::size_t t = 0; t < tags.size(); ++t) {
            const Token token = tokens.at(static_cast<std::int64_t>(t));
            token.set_ner(tags[t]);
            token.set_multi_ner({tags[t]});
        }
    }
    document.rebuild_entities();
    return document;
}

}  // namespace quorvel
