// Coreference inputs without tensors: window ids, subwords and windows.

#include "models/structure/coref_inputs.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "quorvel/models.hpp"

namespace quorvel::detail {

CorefTransformerIds coref_transformer_ids(const JsonValue& assets, std::int64_t window_size) {
    const JsonValue& transformer = assets.at("transformer", "assets");
    // A window is one run of the transformer, which takes at most its model_max_length ids.
    if (window_size > transformer.at("model_max_length", "assets.transformer").as_integer()) {
        throw CorefModelError("coref config dimensions are invalid");
    }

    const JsonValue& tokenizer = transformer.at("tokenizer", "assets.transformer");
    // Reads one integer id, naming its full JSON path in any error.
    const auto token_id = [&](const char* key) {
        return tokenizer.at(key, "assets.transformer.tokenizer")
            .as_integer(std::string("assets.transformer.tokenizer.") + key);
    };
    CorefTransformerIds ids;
    ids.cls_id = token_id("cls_id");
    ids.sep_id = token_id("sep_id");
    ids.pad_id = token_id("pad_id");
    ids.eos_id = token_id("eos_id");

    // Every id a window can hold is a row of the transformer's embedding, which has a row per entry of its
    // tokenizer's vocabulary (the tokenizer's own ids always are).
    const auto rows = static_cast<std::int64_t>(tokenizer.at("vocabulary", "assets.transformer.tokenizer")
                                                    .as_array("assets.transformer.tokenizer.vocabulary")
                                                    .size());
    const auto check_id = [rows](std::int64_t id, const std::string& location) {
        if (id < 0 || id >= rows) {
            throw CorefModelError("coref subword id is outside the transformer vocabulary at " + location);
        }
    };
    // The checks cover the id a window actually opens and closes with, following the same eos
    // fallback as coref_window_ids.
    check_id(ids.cls_id < 0 ? ids.eos_id : ids.cls_id,
             ids.cls_id < 0 ? "assets.transformer.tokenizer.eos_id" : "assets.transformer.tokenizer.cls_id");
    check_id(ids.sep_id < 0 ? ids.eos_id : ids.sep_id,
             ids.sep_id < 0 ? "assets.transformer.tokenizer.eos_id" : "assets.transformer.tokenizer.sep_id");

    const JsonValue::Object& listed = assets.at("runtime_contract", "assets")
                                          .at("tokenizer_map_ids", "assets.runtime_contract")
                                          .as_object("assets.runtime_contract.tokenizer_map_ids");
    for (const auto& [text, values] : listed) {
        const std::string location = "assets.runtime_contract.tokenizer_map_ids." + text;
        std::vector<std::int64_t> list;
        for (const JsonValue& id : values.as_array(location)) list.push_back(id.as_integer());
        // Each listed id is checked because coref_subwords inserts it into a window unchanged.
        for (const std::int64_t id : list) check_id(id, location);
        ids.token_map.emplace(text, std::move(list));
    }
    return ids;
}

CorefSubwords coref_subwords(const std::vector<std::string>& words, const CorefTokenMap& token_map,
                             const std::function<std::vector<std::int64_t>(const std::string&)>& tokenize) {
    CorefSubwords subwords;
    subwords.word_spans.reserve(words.size());
    subwords.ids.reserve(words.size() * 2);
    subwords.word_of.reserve(words.size() * 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint64_t before = subwords.ids.size();
        const auto listed = token_map.find(words[i]);
        // A listed word bypasses the tokenizer entirely, even when its text would tokenize
        // differently.
        if (listed != token_map.end()) {
            subwords.ids.insert(subwords.ids.end(), listed->second.begin(), listed->second.end());
        } else {
            const std::vector<std::int64_t> ids = tokenize(words[i]);
            subwords.ids.insert(subwords.ids.end(), ids.begin(), ids.end());
        }
        const std::uint64_t after = subwords.ids.size();
        if (after == before) throw CorefModelError("coref tokenizer produced a blank word at index " + std::to_string(i));
        // Fills the new entries with this word's index, which keeps word_of the same length as
        // ids.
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
        // A window that already reaches the last subword needs no trimming, and this condition
        // also ensures that start + capacity is a valid index for crossing.
        if (start + capacity < n) {
            // Keep the sentence that crosses the edge whole for the next window.
            const std::uint64_t crossing = sentence_of[start + capacity];
            while (end > start && sentence_of[end - 1] == crossing) --end;
            // The whole window belongs to one sentence, so it is cut at capacity instead of being
            // left empty.
            if (end == start) end = full;
        }
        windows.emplace_back(start, end);
        start = end;
    }
    return windows;
}

std::vector<std::int64_t> coref_window_ids(const std::vector<std::int64_t>& ids, std::size_t start, std::size_t end,
                                           std::int64_t cls_id, std::int64_t sep_id, std::int64_t eos_id) {
    std::vector<std::int64_t> window;
    // Room for the subwords plus the opening and closing ids; start and end must lie within ids.
    window.reserve(end - start + 2);
    window.push_back(cls_id < 0 ? eos_id : cls_id);
    window.insert(window.end(), ids.begin() + static_cast<std::ptrdiff_t>(start),
                  ids.begin() + static_cast<std::ptrdiff_t>(end));
    window.push_back(sep_id < 0 ? eos_id : sep_id);
    return window;
}

}  // namespace quorvel::detail
