// Identification: texts through the network in padded batches, longest first, tag ids to language labels,
// and the entry points on one text and on many.

#include "models/charlevel/langid_impl.hpp"

namespace quorvel {
namespace {

// Texts of similar lengths share a pass; the bound on padded positions keeps a batch of long texts small.
constexpr std::size_t batch_rows = 32;
constexpr std::size_t batch_units = 2048;

}  // namespace

std::string LangIDPlan::identify(const std::string& text, const std::vector<std::string>& lang_subset) const {
    return impl_->identify_many({text}, lang_subset).front();
}

std::vector<std::string> LangIDPlan::identify_many(const std::vector<std::string>& texts,
                                                   const std::vector<std::string>& lang_subset) const {
    return impl_->identify_many(texts, lang_subset);
}

std::vector<std::string> LangIDPlan::Impl::identify_many(const std::vector<std::string>& texts,
                                                         const std::vector<std::string>& lang_subset) const {
    std::vector<std::string> labels;
    if (texts.empty()) return labels;
    std::vector<std::vector<std::int64_t>> ids;
    ids.reserve(texts.size());
    for (const std::string& text : texts) ids.push_back(character_ids(text));
    // After the texts, so that a bad text is reported before a bad subset.
    const std::vector<float> mask = language_mask(lang_subset);

    labels.resize(texts.size());
    for (const detail::PaddedBatch& batch : detail::padded_batches(ids, batch_rows, batch_units, padding_id)) {
        const std::vector<std::int64_t> tags =
            network.predict(batch.ids.data(), static_cast<std::int64_t>(batch.positions.size()),
                            static_cast<std::int64_t>(batch.length), batch.lengths.data(),
                            mask.empty() ? nullptr : mask.data());
        for (std::size_t k = 0; k < batch.positions.size(); ++k) {
            if (tags[k] < 0 || tags[k] >= static_cast<std::int64_t>(tag_labels.size())) {
                throw LangIDModelError("LangID classifier produced an invalid tag id");
            }
            labels[batch.positions[k]] = tag_labels[static_cast<std::size_t>(tags[k])];
        }
    }
    return labels;
}

}  // namespace quorvel
