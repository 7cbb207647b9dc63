#pragma once
// Dense square matrices of arc scores and per-arc relation scores, in double precision, as the tree
// decoders take them: rows are dependents, columns are heads, position 0 is the synthetic root.

#include <cstddef>
#include <vector>

namespace quorvel::detail {

struct ScoreMatrix {
    std::size_t size = 0;         // positions, the root included
    std::vector<double> values;   // size * size, row-major

    ScoreMatrix() = default;
    explicit ScoreMatrix(std::size_t n, double fill = 0.0) : size(n), values(n * n, fill) {}

    double& at(std::size_t dependent, std::size_t head) { return values[dependent * size + head]; }
    double at(std::size_t dependent, std::size_t head) const { return values[dependent * size + head]; }
};

// classes scores per (dependent, head) arc: size * size * classes values, row-major.
struct RelationScores {
    std::size_t size = 0;
    std::size_t classes = 0;
    std::vector<double> values;

    const double* arc(std::size_t dependent, std::size_t head) const {
        return values.data() + (dependent * size + head) * classes;
    }
};

}  // namespace quorvel::detail
