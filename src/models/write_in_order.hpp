#pragma once
// Writing a single document's results: an item's result (a sentence's tags or tree, a word's lemma) does not
// depend on its batch, so every item is computed at once, in batches, and written in order. If that fails,
// nothing has been written yet: the items are done again one at a time, each written as soon as it is done,
// so that the items before the failing one are written, the rest are untouched, and the error goes on.

#include <cstddef>
#include <vector>

namespace quorvel::detail {

// `all()` gives the `count` results; `one(i)` gives item i's alone; `write(i, result)` stores it.
template <class Result, class All, class One, class Write>
void write_in_order(std::size_t count, All&& all, One&& one, Write&& write) {
    std::vector<Result> results;
    try {
        results = all();
    } catch (...) {
        for (std::size_t i = 0; i < count; ++i) write(i, one(i));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) write(i, results[i]);
}

}  // namespace quorvel::detail
