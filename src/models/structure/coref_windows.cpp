/*
 * Turns a document's words into subword ids and cuts them into windows for the transformer.
 * coref_subwords gives each word its ids, taking them from the fixed token map first and from the
 * tokenizer otherwise, and records each word's subword span and each subword's word. coref_windows
 * splits the per-item sentence indices into consecutive windows of at most `capacity`, moving a
 * sentence that straddles a window edge into the next window. coref_window_ids wraps one window's
 * ids in a start marker and an end marker.
 */
#include "models/structure/coref_windows.hpp"

#include <algorithm>

#include "quorvel/models.hpp"

namespace quorvel::detail {

CorefSubwords coref_subwords(const std::vector<std::string>& words, const CorefTokenMap& token_map,
                             const std::function<std::vector<std::int64_t>(const std::string&)>& tokenize) {
    CorefSubwords subwords;
    subwords.word_spans.reserve(words.size());
    subwords.ids.reserve(words.size() * 2);
    subwords.word_of.reserve(words.size() * 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint64_t before = subwords.ids.size();
        // A word listed in the token map takes its listed ids as they are, and the tokenizer is
        // not called for it.
        const auto listed = token_map.find(words[i]);
        if (listed != token_map.end()) {
            subwords.ids.insert(subwords.ids.end(), listed->second.begin(), listed->second.end());
        } else {
            const std::vector<std::int64_t> ids = tokenize(words[i]);
            subwords.ids.insert(subwords.ids.end(), ids.begin(), ids.end());
        }
        const std::uint64_t after = subwords.ids.size();
        // Because of this check, every word span is non-empty and every subword has a word.
        if (after == before) throw CorefModelError("coref tokenizer produced a blank word at index " + std::to_string(i));
        // Only the newly appended slots take the value i. For example, with words "a" giving [x]
        // and "bcd" giving [y,z], word_of is [0,1,1] and the spans are (0,1) and (1,3).
        subwords.word_of.resize(after, static_cast<std::int64_t>(i));
        subwords.word_spans.emplace_back(before, after);
    }
    return subwords;
}

std::vector<std::pair<std::size_t, std::size_t>> coref_windows(const std::vector<std::uint64_t>& sentence_of,
                                                               std::size_t capacity) {
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    const std::size_t n = sentence_of.size();
    std::size_t start = 0;
    while (start < n) {
        const std::size_t full = std::min(start + capacity, n);
        std::size_t end = full;
        // Trimming applies only when items remain past this window. For example, with sentence_of
        // [0,0,1,1,1,2] and capacity 4, end moves back from 4 to 2, giving the windows (0,2) and
        // (2,6).
        if (start + capacity < n) {
            // Keep the sentence that crosses the edge whole for the next window.
            const std::uint64_t crossing = sentence_of[start + capacity];
            while (end > start && sentence_of[end - 1] == crossing) --end;
            // When a single sentence fills the whole window, it is cut at the capacity so that
            // start still advances.
            if (end == start) end = full;
        }
        windows.emplace_back(start, end);
        start = end;
    }
    return windows;
}

// Requires start ≤ end ≤ ids.size(). The result holds end - start + 2 ids.
std::vector<std::int64_t> coref_window_ids(const std::vector<std::int64_t>& ids, std::size_t start, std::size_t end,
                                           std::int64_t cls_id, std::int64_t sep_id, std::int64_t eos_id) {
    std::vector<std::int64_t> window;
    window.reserve(end - start + 2);
    // A negative marker id means there is no such marker, so eos_id takes its place at either end.
    window.push_back(cls_id < 0 ? eos_id : cls_id);
    window.insert(window.end(), ids.begin() + static_cast<std::ptrdiff_t>(start),
                  ids.begin() + static_cast<std::ptrdiff_t>(end));
    window.push_back(sep_id < 0 ? eos_id : sep_id);
    return window;
}

}  // namespace quorvel::detail
