// The tokenizer's text operations: one document, one paragraph's labels, and a batch of documents.

#include "models/charlevel/tokenizer_impl.hpp"

namespace quorvel {
namespace {

// Longer paragraphs are labelled alone, in windows; shorter ones share packed batches.
constexpr std::size_t batch_paragraph_units = 1000;

}  // namespace

Document TokenizerPlan::process(const Document& document) const {
    const std::vector<detail::TokenizerParagraph> paragraphs = impl_->split(document.text());
    std::vector<std::vector<std::int64_t>> labels;
    labels.reserve(paragraphs.size());
    for (const detail::TokenizerParagraph& paragraph : paragraphs) labels.push_back(impl_->predict_paragraph(paragraph));
    return detail::labels_to_document(impl_->output, document, paragraphs, labels);
}

std::vector<std::int64_t> TokenizerPlan::predict_labels(const std::string& text) const {
    const std::vector<detail::TokenizerParagraph> paragraphs = impl_->split(text);
    if (paragraphs.size() > 1) {
        throw TokenizerModelError("predict_labels expects text containing one tokenizer paragraph");
    }
    if (paragraphs.empty()) return {};
    return impl_->predict_paragraph(paragraphs.front());
}

std::vector<Document> TokenizerPlan::process_bulk(const std::vector<Document>& documents) const {
    return impl_->process_bulk(documents);
}

std::vector<Document> TokenizerPlan::Impl::process_bulk(const std::vector<Document>& documents) const {
    std::vector<std::vector<detail::TokenizerParagraph>> paragraphs;
    paragraphs.reserve(documents.size());
    std::vector<const detail::TokenizerParagraph*> numbered;
    for (const Document& document : documents) {
        paragraphs.push_back(split(document.text()));
        for (const detail::TokenizerParagraph& paragraph : paragraphs.back()) numbered.push_back(&paragraph);
    }
    std::vector<std::vector<std::int64_t>> labels(numbered.size());

    // Batches fill strictly in input order; only a long paragraph flushes one early.
    const auto capacity = static_cast<std::size_t>(batch_size);
    std::vector<std::size_t> queue;
    queue.reserve(capacity);
    auto flush = [&] {
        if (queue.empty()) return;
        std::vector<const detail::TokenizerParagraph*> batch;
        batch.reserve(queue.size());
        for (std::size_t number : queue) batch.push_back(numbered[number]);
        std::vector<std::vector<std::int64_t>> results = predict_batch(batch);
        for (std::size_t k = 0; k < queue.size(); ++k) labels[queue[k]] = std::move(results[k]);
        queue.clear();
    };
    for (std::size_t number = 0; number < numbered.size(); ++number) {
        if (numbered[number]->size() <= batch_paragraph_units) {
            queue.push_back(number);
            if (queue.size() == capacity) flush();
        } else {
            flush();
            labels[number] = predict_paragraph(*numbered[number]);
        }
    }
    flush();

    std::vector<Document> results;
    results.reserve(documents.size());
    std::size_t next = 0;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        std::vector<std::vector<std::int64_t>> document_labels;
        document_labels.reserve(paragraphs[d].size());
        for (std::size_t p = 0; p < paragraphs[d].size(); ++p) document_labels.push_back(std::move(labels[next++]));
        results.push_back(detail::labels_to_document(output, documents[d], paragraphs[d], document_labels));
    }
    return results;
}

}  // namespace quorvel
