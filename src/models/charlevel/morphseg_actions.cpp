/*
 * Turns the segmenter's predicted action ids back into morphemes. The constructor parses each
 * target-vocabulary entry once into parts. decode checks the ids and the length, then joins each
 * position's parts, putting that position's character wherever a part is COPY. split_morphemes
 * cuts the joined text at " @@". decode's ids index the vocabulary the constructor was given.
 */
#include "models/charlevel/morphseg_actions.hpp"

#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

constexpr std::string_view separator = " @@";

}  // namespace

MorphSegActions::MorphSegActions(const std::vector<std::string>& target_vocabulary) {
    actions_.reserve(target_vocabulary.size());
    for (const std::string& action : target_vocabulary) {
        std::vector<Part> parts;
        // "DELETE" keeps an empty part list, so its character contributes nothing to the text.
        if (action != "DELETE") {
            std::size_t start = 0;
            while (true) {
                const std::size_t plus = action.find('+', start);
                const std::string_view part =
                    std::string_view(action).substr(start, plus == std::string::npos ? std::string::npos : plus - start);
                if (part == "COPY") {
                    parts.push_back({true, {}});
                } else if (!part.empty()) {
                    parts.push_back({false, std::string(part)});
                }
                if (plus == std::string::npos) break;
                start = plus + 1;
            }
        }
        actions_.push_back(std::move(parts));
    }
}

std::vector<std::string> MorphSegActions::decode(const std::int64_t* actions, std::size_t count,
                                                 const std::vector<std::string_view>& characters) const {
    const auto size = static_cast<std::int64_t>(actions_.size());
    for (std::size_t t = 0; t < count; ++t) {
        // Every id is checked before the length, so a bad id is reported even when the length is
        // also wrong.
        if (actions[t] < 1 || actions[t] >= size) {
            throw MorphSegModelError("MorphSeg classifier predicted a padding or out-of-range action");
        }
    }
    if (count != characters.size()) throw MorphSegModelError("MorphSeg produced an action sequence of the wrong length");
    std::string text;
    for (std::size_t t = 0; t < count; ++t) {
        for (const Part& part : actions_[static_cast<std::size_t>(actions[t])]) {
            if (part.copy) {
                text += characters[t];
            } else {
                text += part.text;
            }
        }
    }
    return split_morphemes(text);
}

std::vector<std::string> split_morphemes(std::string_view text) {
    std::vector<std::string> morphemes;
    std::size_t start = 0;
    for (std::size_t found = text.find(separator); found != std::string_view::npos;
         found = text.find(separator, start)) {
        morphemes.emplace_back(text.substr(start, found - start));
        // For "un @@do" the separator is found at 2, start becomes 5, giving "un" then "do".
        start = found + separator.size();
    }
    // The tail after the last separator is always added, even when empty.
    morphemes.emplace_back(text.substr(start));
    return morphemes;
}

}  // namespace quorvel::detail
