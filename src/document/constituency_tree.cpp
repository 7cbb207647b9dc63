/*
 * Immutable constituency trees built from shared nodes, with ConstituencyTree as the handle and
 * TreeSequence as a strided view over one node's children. Destroying a node, collecting leaves
 * and printing all use explicit stacks instead of recursion. A node being destroyed hands its
 * children to a thread-local stack that the outermost destructor drains, so nested destructors
 * never recurse. A TreeSequence maps index i to position start + i * step in its vector, and slice
 * and reversed build new views from the same vector by recomputing start and step.
 */
#include <stdexcept>
#include <utility>

#include "quorvel/document.hpp"

namespace quorvel {

namespace {
// The release loop of the outermost node being destroyed on this thread; nodes
// released inside it hand their children to it instead of recursing.
thread_local std::vector<std::shared_ptr<const TreeNode>>* pending_release = nullptr;
}  // namespace

TreeNode::TreeNode(std::string label_, std::vector<std::shared_ptr<const TreeNode>> children_)
    : label(std::move(label_)), children(std::move(children_)) {}

TreeNode::~TreeNode() {
    // A leaf has nothing to release and returns without touching pending_release.
    if (children.empty()) return;
    // Inside an outer release loop the children are moved to that loop's stack, so this destructor
    // ends with only null pointers left and recurses no deeper.
    if (pending_release != nullptr) {
        for (auto& child : children) pending_release->push_back(std::move(child));
        return;
    }
    // This is the outermost node being destroyed on this thread, so it runs the loop itself with
    // its own children as the first entries.
    std::vector<std::shared_ptr<const TreeNode>> stack = std::move(children);
    pending_release = &stack;
    while (!stack.empty()) {
        // Dropping the last owner of a child runs its destructor, which moves
        // the grandchildren onto this stack.
        std::shared_ptr<const TreeNode> node = std::move(stack.back());
        stack.pop_back();
        // If another owner still holds the child, this only lowers its count and nothing is
        // pushed.
        node.reset();
    }
    // Cleared so that the next outermost destruction on this thread starts its own loop.
    pending_release = nullptr;
}

ConstituencyTree::ConstituencyTree(std::shared_ptr<const TreeNode> node) : node_(std::move(node)) {
    if (!node_) throw std::invalid_argument("a constituency tree node cannot be null");
}

ConstituencyTree::ConstituencyTree(std::string label, std::vector<ConstituencyTree> children) {
    std::vector<std::shared_ptr<const TreeNode>> nodes;
    nodes.reserve(children.size());
    // The nodes are moved out of the by-value child handles, which are left empty.
    for (auto& child : children) nodes.push_back(std::move(child.node_));
    node_ = std::make_shared<TreeNode>(std::move(label), std::move(nodes));
}

TreeSequence ConstituencyTree::children() const { return TreeSequence(node_->children); }

bool ConstituencyTree::is_preterminal() const noexcept {
    // A preterminal has exactly one child and that child is a leaf: (NN dog) qualifies, but (NP
    // (NN dog)) does not.
    return node_->children.size() == 1 && node_->children.front()->children.empty();
}

std::vector<std::string> ConstituencyTree::leaf_labels() const {
    std::vector<std::string> labels;
    std::vector<const TreeNode*> stack{node_.get()};
    while (!stack.empty()) {
        const TreeNode* node = stack.back();
        stack.pop_back();
        if (node->children.empty()) {
            labels.push_back(node->label);
            continue;
        }
        // Children are pushed in reverse so the leftmost is popped first, which keeps leaves in
        // left-to-right order: (S (A a) (B b)) gives a, b.
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
            stack.push_back(child->get());
        }
    }
    return labels;
}

// Iterative, so that trees deeper than the call stack print as well.
std::string ConstituencyTree::to_string() const {
    std::string out;
    // Each frame holds an inner node and the index of the next child to print.
    struct Frame {
        const TreeNode* node;
        std::size_t next_child;
    };
    std::vector<Frame> stack;
    // A leaf prints only its label, while an inner node opens a bracket and gets a frame. (S (NP
    // dog) barks) prints as "(S (NP dog) barks)".
    auto enter = [&](const TreeNode* node) {
        if (node->children.empty()) {
            out += node->label;
            return;
        }
        out += '(';
        out += node->label;
        stack.push_back({node, 0});
    };
    enter(node_.get());
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // Once every child is printed, the bracket is closed and the frame is dropped.
        if (frame.next_child == frame.node->children.size()) {
            out += ')';
            stack.pop_back();
            continue;
        }
        const TreeNode* child = frame.node->children[frame.next_child++].get();
        out += ' ';
        enter(child);  // may grow the stack: `frame` is not used after this
    }
    return out;
}

// A view over the whole vector in order: start 0, step 1, length equal to the size.
TreeSequence::TreeSequence(std::vector<std::shared_ptr<const TreeNode>> nodes)
    : nodes_(std::move(nodes)), start_(0), step_(1), length_(nodes_.size()) {}

TreeSequence::TreeSequence(std::vector<std::shared_ptr<const TreeNode>> nodes, std::int64_t start,
                           std::int64_t step, std::uint64_t length)
    : nodes_(std::move(nodes)), start_(start), step_(step), length_(length) {}

ConstituencyTree TreeSequence::at(std::int64_t index) const {
    // Negative indices count from the end: with length 3, index -1 becomes 2.
    if (index < 0) index += static_cast<std::int64_t>(length_);
    if (index < 0 || static_cast<std::uint64_t>(index) >= length_) {
        throw std::out_of_range("tree index is outside the sequence");
    }
    // A negative position wraps to a huge index, which the bounds check refuses.
    const std::int64_t position = start_ + index * step_;
    return ConstituencyTree(nodes_.at(static_cast<std::size_t>(position)));
}

TreeSequence TreeSequence::slice(std::int64_t start, std::int64_t step, std::uint64_t length) const {
    // The new start is the given start mapped through this view, and the steps multiply. For a
    // view with start 1 and step 2, slice(1, -1, 2) gives start 3 and step -2.
    return TreeSequence(nodes_, start_ + start * step_, step * step_, length);
}

TreeSequence TreeSequence::reversed() const {
    if (length_ == 0) return TreeSequence(nodes_, start_, step_, 0);
    // Begins at the last element and walks back: start 1, step 2 and length 3 become start 5, step
    // -2.
    return TreeSequence(nodes_, start_ + static_cast<std::int64_t>(length_ - 1) * step_, -step_, length_);
}

bool TreeSequence::contains(const ConstituencyTree& tree) const noexcept {
    // Matches node identity, not labels, so an equal-looking tree built separately is not found.
    const TreeNode* wanted = tree.node().get();
    for (std::uint64_t i = 0; i < length_; ++i) {
        const std::int64_t position = start_ + static_cast<std::int64_t>(i) * step_;
        // Positions outside the vector are skipped rather than thrown on, as the method is
        // noexcept.
        if (position < 0 || static_cast<std::uint64_t>(position) >= nodes_.size()) continue;
        if (nodes_[static_cast<std::size_t>(position)].get() == wanted) return true;
    }
    return false;
}

}  // namespace quorvel
