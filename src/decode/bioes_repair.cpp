/*
 * Mends BIOES tags in two left-to-right passes. The first pass turns each I- tag into E- when the
 * next tag does not continue its type, then into B- when the previous tag does not lead into it.
 * The second pass turns a B- with no continuation, or an E- with no start, into S-.
 */
#include "decode/bioes_repair.hpp"

#include <string_view>

namespace quorvel::detail {
namespace {

std::string_view prefix(const std::string& tag) { return std::string_view(tag).substr(0, 2); }

// Whether `tag` is `first` + type or `second` + type.
bool continues(const std::string& tag, std::string_view type, std::string_view first, std::string_view second) {
    if (tag.size() != type.size() + 2) return false;
    const std::string_view view(tag);
    const std::string_view head = view.substr(0, 2);
    return (head == first || head == second) && view.substr(2) == type;
}

}  // namespace

void repair_bioes(std::vector<std::string>& tags) {
    const std::size_t n = tags.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (tags[i].size() < 2 || prefix(tags[i]) != "I-") continue;
        const std::string type = tags[i].substr(2);
        if (i + 1 == n || !continues(tags[i + 1], type, "I-", "E-")) tags[i] = "E-" + type;
        // This check sees the already mended previous tag but the unmended next one. It runs
        // second, so an I- with neither neighbour becomes B-, and the second pass then makes it
        // S-: ["I-PER"] gives ["S-PER"].
        if (i == 0 || !continues(tags[i - 1], type, "B-", "I-")) tags[i] = "B-" + type;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (tags[i].size() < 2) continue;
        const std::string_view head = prefix(tags[i]);
        if (head == "B-") {
            const std::string type = tags[i].substr(2);
            if (i + 1 == n || !continues(tags[i + 1], type, "I-", "E-")) tags[i] = "S-" + type;
        } else if (head == "E-") {
            const std::string type = tags[i].substr(2);
            if (i == 0 || !continues(tags[i - 1], type, "B-", "I-")) tags[i] = "S-" + type;
        }
    }
}

}  // namespace quorvel::detail
