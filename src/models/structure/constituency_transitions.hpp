#pragma once
// The in-order transition system of the constituency parser, without tensors: the transition table, the
// legality rules, the choice of the best legal transition and the stacks of one parse with the trees they
// build. The network keeps the vectors and LSTM states; the stacks here only name its nodes by number.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "quorvel/document.hpp"

namespace quorvel::detail {

enum class TransitionKind : std::int32_t { Shift = 0, Close = 1, Open = 2 };

// One row of the transition table; its position is its index in the scores and embeddings.
struct ConstituencyTransition {
    TransitionKind kind = TransitionKind::Shift;
    std::vector<std::string> labels;  // Open only: outermost first, never empty
    std::int64_t open_index = -1;     // Open only: the dummy embedding row it pushes
};

// What every parse of one model shares.
struct TransitionRules {
    std::vector<ConstituencyTransition> transitions;
    std::unordered_set<std::string> root_labels;
    std::int64_t unary_limit = 0;
    std::int64_t dummy_rows = 0;  // rows of the dummy embedding an Open may name
};

// True when the unary_limit + 1 nodes from `tree` down each have exactly one child (a preterminal counts).
bool too_many_unary(const ConstituencyTree& tree, std::int64_t unary_limit);

// What the network computes for the constituent that an applied transition pushes.
struct ConstituentStep {
    TransitionKind kind = TransitionKind::Shift;
    std::int64_t word = -1;              // Shift: the shifted word (0-based)
    std::int64_t open_index = -1;        // Open: the dummy embedding row
    std::vector<std::int64_t> children;  // Close: the children's constituent nodes, left to right
    std::int64_t constituent_below = 0;  // the constituent node the stack LSTM continues from
    std::int64_t transition_below = 0;   // the transition node the transition LSTM continues from
};

// One sentence's parse. Node numbers are the network's; the two bottom nodes are given at the start.
class InOrderParse {
public:
    // N words and N tags (checked by the caller); tags become the preterminal labels.
    InOrderParse(const TransitionRules& rules, const std::vector<std::string>& words,
                 const std::vector<std::string>& tags, std::int64_t constituent_sentinel,
                 std::int64_t transition_start);

    // The tree once every word is shifted and one root-labelled constituent remains.
    std::optional<ConstituencyTree> result() const;
    bool is_legal(std::size_t transition) const;
    // The highest-scoring legal transition, the lower index on equal scores. Fails when none is legal or
    // when the transition limit of 20 x (N + 2) is reached.
    std::size_t choose(const double* scores, std::size_t count) const;
    // Applies a transition whose new constituent and transition nodes get the given numbers.
    ConstituentStep apply(std::size_t transition, std::int64_t constituent_node, std::int64_t transition_node);

    // The vector the scorer reads: 0 to N - 1 for the next word, N for the end sentinel.
    std::int64_t next_word() const { return next_word_; }
    std::int64_t constituent_top() const { return constituents_.back().node; }
    std::int64_t transition_top() const { return transition_top_; }
    std::int64_t word_count() const { return static_cast<std::int64_t>(preterminals_.size()); }
    std::int64_t transition_count() const { return transition_count_; }

private:
    struct Entry {
        std::optional<ConstituencyTree> tree;  // empty on the sentinel and on Open markers
        std::int64_t node = 0;
        std::int64_t open = -1;  // on a marker: the transition that pushed it
    };

    bool is_marker(const Entry& entry) const { return entry.open >= 0; }

    const TransitionRules* rules_;
    std::vector<ConstituencyTree> preterminals_;
    std::vector<Entry> constituents_;  // bottom (sentinel) first
    std::int64_t transition_top_ = 0;
    std::optional<TransitionKind> previous_;
    std::int64_t next_word_ = 0;
    std::int64_t open_count_ = 0;
    std::int64_t transition_count_ = 0;
};

}  // namespace quorvel::detail
