// The tokenizer's text operations: one document, one paragraph's labels, and a batch of documents.

#include "models/charlevel/tokenizer_impl.hpp"
#include "nn/length_batches.hpp"

namespace quorvel {
namespace {

// Longer paragraphs are labelled alone, in windows; shorter ones share packed batches.
constexpr std::size_t batch_paragraph_units = 1000;

}  // namespace

Document TokenizerPlan::process(const Document& document) const {
    const std::vector<detail::TokenizerParagraph> paragraphs = impl_->split(document.text());
    std::vector<const detail::TokenizerParagraph*> numbered;
    numbered.reserve(paragraphs.size());
    for (const detail::TokenizerParagraph& paragraph : paragraphs) numbered.push_back(&paragraph);
    // Each paragraph's labels are those it gets alone: the network computes every sequence of a batch by
    // itself, so batching only saves time.
    return detail::labels_to_document(impl_->output, document, paragraphs, impl_->label_paragraphs(numbered));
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

std::vector<std::vector<std::int64_t>> TokenizerPlan::Impl::label_paragraphs(
    const std::vector<const detail::TokenizerParagraph*>& numbered) const {
    std::vector<std::vector<std::int64_t>> labels(numbered.size());
    // The network computes each sequence of a batch by itself, so batches may be formed freely: the
    // paragraphs of at most 1000 units, longest first, batch_size at a time, run in near lockstep.
    std::vector<std::size_t> shorter;
    std::vector<std::size_t> units;
    for (std::size_t number = 0; number < numbered.size(); ++number) {
        if (numbered[number]->size() <= batch_paragraph_units) {
            shorter.push_back(number);
            units.push_back(numbered[number]->size());
        } else {
            labels[number] = predict_paragraph(*numbered[number]);
        }
    }
    const nn::LengthBatches batches = nn::length_batches(units, static_cast<std::size_t>(batch_size));
    std::vector<const detail::TokenizerParagraph*> batch;
    for (std::size_t b = 0; b < batches.count(); ++b) {
        batch.clear();
        for (std::size_t i = batches.begin(b); i < batches.end(b); ++i) {
            batch.push_back(numbered[shorter[batches.order[i]]]);
        }
        std::vector<std::vector<std::int64_t>> results = predict_batch(batch);
        for (std::size_t i = batches.begin(b); i < batches.end(b); ++i) {
            labels[shorter[batches.order[i]]] = std::move(results[i - batches.begin(b)]);
        }
    }
    return labels;
}

std::vector<Document> TokenizerPlan::Impl::process_bulk(const std::vector<Document>& documents) const {
    std::vector<std::vector<detail::TokenizerParagraph>> paragraphs;
    paragraphs.reserve(documents.size());
    std::vector<const detail::TokenizerParagraph*> numbered;
    for (const Document& document : documents) {
        paragraphs.push_back(split(document.text()));
        for (const detail::TokenizerParagraph& paragraph : paragraphs.back()) numbered.push_back(&paragraph);
    }
    std::vector<std::vector<std::int64_t>> labels = label_paragraphs(numbered);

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
