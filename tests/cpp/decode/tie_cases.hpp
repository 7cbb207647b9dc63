#pragma once
// Score matrices full of ties and what the eager parser reference decodes from them (<fixtures>/decode/
// ties.json): the tie rules alone decide between equal trees, labels and repairs.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "decode/score_matrix.hpp"
#include "quorvel/bundle.hpp"

namespace tie_cases {

using quorvel::detail::JsonValue;

inline const JsonValue& ties() {
    static const JsonValue loaded =
        quorvel::detail::load_json(std::filesystem::path(QUORVEL_TEST_FIXTURE_DIR) / "decode" / "ties.json");
    return loaded;
}

// Rows of dependents over columns of heads; null is minus infinity.
inline quorvel::detail::ScoreMatrix score_matrix(const JsonValue& rows) {
    const auto& list = rows.as_array();
    quorvel::detail::ScoreMatrix m(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& row = list[i].as_array();
        for (std::size_t j = 0; j < list.size(); ++j) {
            m.at(i, j) = row[j].is_null() ? -std::numeric_limits<double>::infinity() : row[j].as_number();
        }
    }
    return m;
}

// [dependent][head][class] scores.
inline quorvel::detail::RelationScores relation_scores(const JsonValue& cube) {
    quorvel::detail::RelationScores r;
    const auto& rows = cube.as_array();
    r.size = rows.size();
    r.classes = r.size == 0 ? 0 : rows[0].as_array()[0].as_array().size();
    for (const JsonValue& row : rows) {
        for (const JsonValue& arc : row.as_array()) {
            for (const JsonValue& score : arc.as_array()) r.values.push_back(score.as_number());
        }
    }
    return r;
}

inline std::vector<std::int64_t> integers(const JsonValue& list) {
    std::vector<std::int64_t> out;
    for (const JsonValue& value : list.as_array()) out.push_back(value.as_integer());
    return out;
}

}  // namespace tie_cases
