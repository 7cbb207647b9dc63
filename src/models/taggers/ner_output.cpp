// Entity tags written into documents, then the document's entity spans rebuilt once.

#include "models/taggers/ner_impl.hpp"

namespace quorvel {

Document NERPlan::process(Document document) const {
    const SentenceSequence sentences = document.sentences();
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const TokenSequence tokens = sentences.at(static_cast<std::int64_t>(s)).tokens();
        if (tokens.size() == 0) continue;
        std::vector<std::string> texts;
        texts.reserve(tokens.size());
        for (std::size_t t = 0; t < tokens.size(); ++t) texts.push_back(tokens.at(static_cast<std::int64_t>(t)).text());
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
