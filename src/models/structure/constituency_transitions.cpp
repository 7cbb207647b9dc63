/*
 * Runs one sentence through an in-order transition parse, where a constituent's label is opened
 * only after its first child is already on the stack. The constructor turns each word into a
 * preterminal tree and puts a sentinel at the bottom of the stack. A caller then repeats two
 * steps: choose, which asks is_legal about candidates, and apply, which gets fresh network node
 * numbers. Finally result returns the tree. Every stack entry records its network node number, and
 * an Open pushes a tree-less marker that the matching Close pops together with its children.
 */
#include "models/structure/constituency_transitions.hpp"

#include <algorithm>
#include <utility>

#include "quorvel/models.hpp"

namespace quorvel::detail {

// Walks down the chain of single-child nodes, counting steps. A preterminal (tag over a word leaf)
// takes one step, so it exceeds a limit of 0 but not a limit of 1.
bool too_many_unary(const ConstituencyTree& tree, std::int64_t unary_limit) {
    // A negative limit marks every tree as too unary, even a bare leaf.
    if (unary_limit < 0) return true;
    const TreeNode* node = tree.node().get();
    std::int64_t steps = 0;
    while (node->children.size() == 1) {
        node = node->children.front().get();
        if (++steps > unary_limit) return true;
    }
    return false;
}

// tags[j] is read for each word j, so tags must be at least as long as words.
InOrderParse::InOrderParse(const TransitionRules& rules, const std::vector<std::string>& words,
                           const std::vector<std::string>& tags, std::int64_t constituent_sentinel,
                           std::int64_t transition_start)
    : rules_(&rules), transition_top_(transition_start) {
    preterminals_.reserve(words.size());
    for (std::size_t j = 0; j < words.size(); ++j) {
        preterminals_.emplace_back(tags[j], std::vector<ConstituencyTree>{ConstituencyTree(words[j], {})});
    }
    constituents_.reserve(3 * words.size() + 2);
    // The sentinel has no tree and open -1, so it is not a marker. A stack of size 1 therefore
    // means no constituents, and loops below stop above index 0.
    constituents_.push_back(Entry{std::nullopt, constituent_sentinel, -1});
}

std::optional<ConstituencyTree> InOrderParse::result() const {
    // The parse is done only when every word is shifted and exactly one entry sits above the
    // sentinel.
    if (next_word_ != word_count() || constituents_.size() != 2) return std::nullopt;
    const Entry& top = constituents_.back();
    if (!top.tree || rules_->root_labels.count(top.tree->label()) == 0) return std::nullopt;
    return top.tree;
}

bool InOrderParse::is_legal(std::size_t transition) const {
    const ConstituencyTransition& candidate = rules_->transitions[transition];
    const std::int64_t n = word_count();
    const std::size_t stack_size = constituents_.size();
    const bool after_open = previous_ == TransitionKind::Open;
    switch (candidate.kind) {
        case TransitionKind::Shift:
            // Without an open constituent, a Shift is legal only on an empty stack, which is the
            // first word before its parent's Open.
            return next_word_ < n && (open_count_ != 0 || stack_size == 1);
        case TransitionKind::Open: {
            // At most N + 10 constituents may be open when another opens.
            if (open_count_ > n + 10 || stack_size == 1 || after_open) return false;
            if (rules_->root_labels.count(candidate.labels.front()) != 0) {
                // A root label may only open over a single finished constituent after the last
                // word.
                return open_count_ == 0 && next_word_ == n;
            }
            if (open_count_ == 0 && next_word_ < n) return true;
            const Entry& top = constituents_.back();
            // Opening over a top constituent that is already a long unary chain is refused, since
            // the new node could become one more unary level above it.
            return !(top.tree && too_many_unary(*top.tree, rules_->unary_limit));
        }
        case TransitionKind::Close: {
            if (open_count_ <= 0) return false;
            // Any other Close with something open is legal.
            if (open_count_ != 1 || !after_open || next_word_ == n) return true;
            // Closing the only open constituent right after its Open, with words left, would make a unary
            // node over its left child.
            if (stack_size <= 2) return false;
            // The stack is sentinel, left child, marker, so the left child sits just below the top
            // marker.
            const Entry& left = constituents_[stack_size - 2];
            return !(left.tree && too_many_unary(*left.tree, rules_->unary_limit));
        }
    }
    return false;
}

std::size_t InOrderParse::choose(const double* scores, std::size_t count) const {
    std::size_t best = count;
    for (std::size_t t = 0; t < count; ++t) {
        // The first legal index seeds best, and afterwards only a strictly greater score replaces
        // it, so ties keep the lower index. Short-circuiting skips is_legal for scores that could
        // not win.
        if ((best == count || scores[t] > scores[best]) && is_legal(t)) {
            best = t;
        }
    }
    if (best == count) throw ConstituencyModelError("constituency parser could not find a legal transition");
    // The limit counts applied transitions. With N = 3 it is 100, so choose throws once 100
    // transitions have been applied.
    if (transition_count_ >= 20 * (word_count() + 2)) {
        throw ConstituencyModelError("constituency parser exceeded its transition limit");
    }
    return best;
}

// No legality check is made here; callers must pass a transition that is_legal accepted.
// transition_below is the transition node from before this step.
ConstituentStep InOrderParse::apply(std::size_t transition, std::int64_t constituent_node,
                                    std::int64_t transition_node) {
    const ConstituencyTransition& applied = rules_->transitions[transition];
    ConstituentStep step;
    step.kind = applied.kind;
    step.transition_below = transition_top_;
    switch (applied.kind) {
        case TransitionKind::Shift:
            step.word = next_word_;
            step.constituent_below = constituents_.back().node;
            // Pushes a copy of the next preterminal. Its index is in range only because Shift is
            // legal just while next_word_ < N.
            constituents_.push_back(Entry{preterminals_[static_cast<std::size_t>(next_word_)], constituent_node, -1});
            ++next_word_;
            break;
        case TransitionKind::Open:
            if (applied.open_index >= rules_->dummy_rows) {
                throw ConstituencyModelError("constituency Open index is outside dummy embeddings");
            }
            step.open_index = applied.open_index;
            step.constituent_below = constituents_.back().node;
            // Storing the transition index in open makes this entry a marker and lets Close find
            // its labels.
            constituents_.push_back(Entry{std::nullopt, constituent_node, static_cast<std::int64_t>(transition)});
            ++open_count_;
            break;
        case TransitionKind::Close: {
            // In-order: everything above the marker, then the constituent below it, the left child.
            std::vector<const Entry*> popped;
            std::size_t top = constituents_.size();
            while (top > 1 && !is_marker(constituents_[top - 1])) popped.push_back(&constituents_[--top]);
            if (top == 1) throw ConstituencyModelError("constituency Close has no matching Open");
            const std::vector<std::string>& labels =
                rules_->transitions[static_cast<std::size_t>(constituents_[--top].open)].labels;
            if (top == 1) throw ConstituencyModelError("in-order constituency Close has no left child");
            // The entry below the marker is the left child. It can itself be a marker, which the
            // loop below rejects.
            popped.push_back(&constituents_[--top]);
            // The reverse leaves the children in left-to-right order.
            std::reverse(popped.begin(), popped.end());

            std::vector<ConstituencyTree> children;
            children.reserve(popped.size());
            step.children.reserve(popped.size());
            for (const Entry* child : popped) {
                if (!child->tree) throw ConstituencyModelError("constituency child is a dummy marker");
                children.push_back(*child->tree);
                step.children.push_back(child->node);
            }
            if (labels.empty()) throw ConstituencyModelError("cannot build a constituent without a label");
            ConstituencyTree node(labels.back(), std::move(children));
            for (auto label = labels.rbegin() + 1; label != labels.rend(); ++label) {
                // Labels are outermost first. For example, {S, VP} builds VP over the children and
                // then wraps it in S.
                node = ConstituencyTree(*label, {std::move(node)});
            }
            // Drops the left child, marker and right children at once. The pointers in popped are
            // not used after this.
            constituents_.resize(top);
            step.constituent_below = constituents_.back().node;
            constituents_.push_back(Entry{std::move(node), constituent_node, -1});
            --open_count_;
            break;
        }
    }
    transition_top_ = transition_node;
    previous_ = applied.kind;
    ++transition_count_;
    return step;
}

}  // namespace quorvel::detail
