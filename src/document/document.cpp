/*
 * Document is a handle over shared DocumentStorage, so copies see the same tables. Its sequences
 * are views spanning whole tables.
 */
#include <stdexcept>
#include <utility>

#include "quorvel/document.hpp"

namespace quorvel {

Document::Document(std::string text) : storage_(std::make_shared<DocumentStorage>(std::move(text))) {}

Document::Document(std::string text, std::vector<SentenceInput> sentences)
    : storage_(std::make_shared<DocumentStorage>(std::move(text))) {
    // If build throws, construction fails and no document exists.
    storage_->build(sentences);
}

Document::Document(std::shared_ptr<DocumentStorage> storage) : storage_(std::move(storage)) {
    if (!storage_) throw std::invalid_argument("a document storage pointer cannot be null");
}

std::optional<std::string> Document::lang() const { return storage_->pool.optional(storage_->language); }

// Const because it changes the shared storage, not the handle; every copy sees the new language.
void Document::set_lang(const std::optional<std::string>& lang) const {
    storage_->language = storage_->pool.intern_optional(lang);
}

SentenceSequence Document::sentences() const {
    return SentenceSequence(storage_, SequenceRange{0, 1, storage_->sentences.size()});
}

TokenSequence Document::tokens() const { return TokenSequence(storage_, SequenceRange{0, 1, storage_->tokens.size()}); }

WordSequence Document::words() const {
    // Covers only rows below regular_word_count, so empty words, which are stored after them, are
    // left out.
    return WordSequence(storage_, SequenceRange{0, 1, storage_->regular_word_count});
}

SpanSequence Document::ents() const { return SpanSequence(storage_, SequenceRange{0, 1, storage_->spans.size()}); }

}  // namespace quorvel
