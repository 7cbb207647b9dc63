// Windows and batches of the tokenizer network.

#include <algorithm>
#include <numeric>

#include "models/charlevel/tokenizer_impl.hpp"
#include "models/charlevel/tokenizer_labels.hpp"

namespace quorvel {
namespace {

// The network sees at most this many units at once; longer paragraphs run in windows.
constexpr std::size_t window_units = 1000;

}  // namespace

// Each unit is looked up by its text. A unit whose text is not in the vocabulary gets the id of
// <UNK>, so every id is one the network was checked against.
std::vector<std::int64_t> TokenizerPlan::Impl::unit_id_list(const detail::TokenizerParagraph& paragraph) const {
    std::vector<std::int64_t> ids;
    ids.reserve(paragraph.size());
    for (const TokenizerUnit& unit : paragraph) {
        const auto it = unit_ids.find(unit.text);
        ids.push_back(it == unit_ids.end() ? unknown_id : it->second);
    }
    return ids;
}

// A paragraph longer than a window is labelled in slices. Each slice after the first starts right
// after the previous slice's last sentence end, and every slice is run as a single sequence
// without lengths.
std::vector<std::int64_t> TokenizerPlan::Impl::predict_paragraph(const detail::TokenizerParagraph& paragraph) const {
    const std::size_t n = paragraph.size();
    std::vector<std::int64_t> labels;
    if (n == 0) return labels;
    // Features and ids see the whole paragraph, whatever window a unit lands in.
    const std::vector<float> feats = detail::paragraph_features(features, paragraph);
    const std::vector<std::int64_t> ids = unit_id_list(paragraph);
    const auto feat_dim = static_cast<std::size_t>(features.feat_dim);
    labels.reserve(n);
    std::size_t t = 0;
    while (t < n) {
        const std::size_t l = std::min(n - t, window_units);
        const std::vector<std::int64_t> window =
            network.labels(ids.data() + t, feats.data() + t * feat_dim, 1, static_cast<std::int64_t>(l), nullptr);
        // While units remain beyond this window, the window is cut after its last sentence end. A
        // window with no sentence end is kept whole.
        if (t + window_units < n) {
            // Cut after the window's last sentence end, so the next window starts a sentence from zero states.
            std::size_t c = l;
            for (std::size_t j = l; j-- > 0;) {
                if (window[j] == detail::label_sentence_end || window[j] == detail::label_mwt_sentence_end) {
                    c = j + 1;
                    break;
                }
            }
            labels.insert(labels.end(), window.begin(), window.begin() + static_cast<std::ptrdiff_t>(c));
            t += c;
        } else {
            labels.insert(labels.end(), window.begin(), window.end());
            t += l;
        }
    }
    detail::force_sentence_end(labels);
    detail::apply_email_rule(paragraph, labels);
    return labels;
}

std::vector<std::vector<std::int64_t>> TokenizerPlan::Impl::predict_batch(
    const std::vector<const detail::TokenizerParagraph*>& paragraphs) const {
    const std::size_t batch = paragraphs.size();
    std::vector<std::vector<std::int64_t>> results(batch);
    if (batch == 0) return results;

    // Packing needs decreasing lengths; the stable sort keeps equal lengths in argument order.
    std::vector<std::size_t> order(batch);
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable: sizes {3, 7, 7} give order {1, 2, 0}, and length = 7.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return paragraphs[a]->size() > paragraphs[b]->size();
    });
    const std::size_t length = paragraphs[order[0]]->size();
    const auto feat_dim = static_cast<std::size_t>(features.feat_dim);

    // Rows shorter than the longest are padded with padding_id and zero features. Row k starts at
    // k * length ids and k * length * feat_dim floats.
    std::vector<std::int64_t> ids(batch * length, padding_id);
    std::vector<float> feats(batch * length * feat_dim, 0.0f);
    std::vector<std::int64_t> lengths(batch);
    for (std::size_t k = 0; k < batch; ++k) {
        const detail::TokenizerParagraph& paragraph = *paragraphs[order[k]];
        const std::vector<std::int64_t> row_ids = unit_id_list(paragraph);
        std::copy(row_ids.begin(), row_ids.end(), ids.begin() + static_cast<std::ptrdiff_t>(k * length));
        const std::vector<float> row_feats = detail::paragraph_features(features, paragraph);
        std::copy(row_feats.begin(), row_feats.end(),
                  feats.begin() + static_cast<std::ptrdiff_t>(k * length * feat_dim));
        lengths[k] = static_cast<std::int64_t>(paragraph.size());
    }

    const std::vector<std::int64_t> labels =
        network.labels(ids.data(), feats.data(), static_cast<std::int64_t>(batch),
                       static_cast<std::int64_t>(length), lengths.data());
    // Each row is cut to its own length, passed through both rules, and stored back at its
    // argument position.
    for (std::size_t k = 0; k < batch; ++k) {
        const auto begin = labels.begin() + static_cast<std::ptrdiff_t>(k * length);
        std::vector<std::int64_t> row(begin, begin + lengths[k]);
        detail::force_sentence_end(row);
        detail::apply_email_rule(*paragraphs[order[k]], row);
        results[order[k]] = std::move(row);
    }
    return results;
}

}  // namespace quorvel
