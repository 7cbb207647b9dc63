#pragma once
// Comparing engine floats with reference floats: equal lengths and every value within a tolerance,
// reporting the worst position so a failure says where the two disagree.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iterator>

namespace quorvel::testing {

// `actual` and `expected` are sized ranges of numbers (vectors, arrays, spans).
template <class Actual, class Expected>
::testing::AssertionResult all_close(const Actual& actual, const Expected& expected, double tolerance = 1e-5) {
    const std::size_t n = std::size(actual);
    if (n != std::size(expected)) {
        return ::testing::AssertionFailure() << "lengths differ: " << n << " vs " << std::size(expected);
    }
    double worst = 0.0;
    std::size_t where = 0;
    auto a = std::begin(actual);
    auto e = std::begin(expected);
    for (std::size_t i = 0; i < n; ++i, ++a, ++e) {
        const double difference = std::fabs(static_cast<double>(*a) - static_cast<double>(*e));
        if (!(difference <= worst)) {  // NaN counts as the worst
            worst = difference;
            where = i;
            if (std::isnan(difference)) break;
        }
    }
    if (worst <= tolerance) return ::testing::AssertionSuccess();
    auto at_a = std::begin(actual);
    auto at_e = std::begin(expected);
    std::advance(at_a, where);
    std::advance(at_e, where);
    return ::testing::AssertionFailure() << "value " << where << " of " << n << ": " << *at_a << " vs " << *at_e
                                         << " (difference " << worst << ", tolerance " << tolerance << ")";
}

}  // namespace quorvel::testing
