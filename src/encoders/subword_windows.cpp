// Window planning and word rows of the transformer encoder.

#include "encoders/subword_windows.hpp"

#include <algorithm>
#include <string>

#include "quorvel/encoders.hpp"

namespace quorvel::detail {

namespace {

// Ids recomputed at each window boundary when the maximum length allows it.
constexpr std::size_t kOverlap = 20;
// Marks a word that has no subword yet; no real position can equal it.
constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

}  // namespace

// For example, count 600 with max_length 512 gives a stride of max(492, 256) = 492 and an overlap
// of 20. The windows are [0,512) then [492,600) with 20 dropped, and the loop stops because that
// end equals count.
std::vector<SubwordWindow> subword_windows(std::size_t count, std::size_t max_length) {
    if (count <= max_length) return {SubwordWindow{0, count, 0}};
    // The guard keeps max_length - kOverlap from wrapping when max_length is 20 or less. Half the
    // length is then the stride: 10 gives 5, while 8 gives 4 and throws.
    const std::size_t stride = std::max(max_length > kOverlap ? max_length - kOverlap : 0, max_length / 2);
    if (stride <= 4) throw TransformerError("transformer model_max_length is too small for overlapping slices");
    const std::size_t overlap = max_length - stride;
    std::vector<SubwordWindow> windows;
    // This reserves ceil((count - overlap) / stride) windows; count > max_length > overlap, so the
    // subtraction cannot wrap.
    windows.reserve((count - overlap + stride - 1) / stride);
    for (std::size_t begin = 0;; begin += stride) {
        const std::size_t end = std::min(begin + max_length, count);
        // The first window keeps all its rows, and each later one drops the overlap its
        // predecessor already covered.
        windows.push_back(SubwordWindow{begin, end, begin == 0 ? 0 : overlap});
        if (end == count) return windows;
    }
}

std::vector<std::int64_t> word_positions(const std::vector<std::int64_t>& word_ids, std::size_t word_count,
                                         bool keep_endpoints) {
    std::vector<std::size_t> last(word_count, kNoPosition);
    // A later position overwrites an earlier one, so each word's last subword wins. For example,
    // ids [-1,0,0,1,-1] with two words and keep_endpoints give [0,2,3,4].
    for (std::size_t i = 0; i < word_ids.size(); ++i) {
        const std::int64_t word = word_ids[i];
        // The sign test comes before the unsigned cast, so negative special indices are skipped,
        // not turned into huge ones.
        if (word >= 0 && static_cast<std::uint64_t>(word) < word_count) last[static_cast<std::size_t>(word)] = i;
    }
    std::vector<std::int64_t> positions;
    positions.reserve(word_count + (keep_endpoints ? 2 : 0));
    if (keep_endpoints) positions.push_back(0);
    for (std::size_t word = 0; word < word_count; ++word) {
        if (last[word] == kNoPosition) {
            throw TransformerError("transformer tokenizer produced no subword for word " + std::to_string(word));
        }
        positions.push_back(static_cast<std::int64_t>(last[word]));
    }
    if (keep_endpoints) positions.push_back(static_cast<std::int64_t>(word_ids.size()) - 1);
    return positions;
}

}  // namespace quorvel::detail
