/*
 * Tests `ConstituencyTree` and its `TreeSequence` view of children. Trees built from a label and
 * child trees print in bracket notation and report leaves and preterminals. Children are held as
 * shared `TreeNode` pointers, so identity checks with `same_node` and `contains` see the very
 * nodes passed in. Sequences accept negative indexes and support reversal and stepped slices. A
 * million-deep chain shows that printing, leaf collection and release do not recurse.
 */
#include <stdexcept>

#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::expect_error;

// A tree with no children; it prints as its bare label and counts as a leaf, not a preterminal.
ConstituencyTree leaf(const std::string& label) { return ConstituencyTree(label, {}); }
ConstituencyTree node(const std::string& label, std::vector<ConstituencyTree> children) {
    return ConstituencyTree(label, std::move(children));
}

TEST(ConstituencyTreeTest, LeavesAndPreterminals) {
    const ConstituencyTree cat = leaf("cat");
    EXPECT_EQ(cat.to_string(), "cat");
    EXPECT_TRUE(cat.is_leaf());
    EXPECT_FALSE(cat.is_preterminal());
    EXPECT_EQ(cat.leaf_labels(), std::vector<std::string>{"cat"});
    EXPECT_EQ(cat.children().size(), 0u);

    const ConstituencyTree nn = node("NN", {cat});
    EXPECT_EQ(nn.to_string(), "(NN cat)");
    EXPECT_TRUE(nn.is_preterminal());
    const ConstituencyTree np = node("NP", {node("DT", {leaf("the")}), nn});
    EXPECT_EQ(np.to_string(), "(NP (DT the) (NN cat))");
    EXPECT_FALSE(np.is_preterminal());
    EXPECT_FALSE(node("X", {np}).is_preterminal());
    EXPECT_EQ(np.leaf_labels(), (std::vector<std::string>{"the", "cat"}));
    const ConstituencyTree root =
        node("ROOT", {node("S", {np, node("VP", {node("VBD", {leaf("sat")})})})});
    EXPECT_EQ(root.to_string(), "(ROOT (S (NP (DT the) (NN cat)) (VP (VBD sat))))");
    EXPECT_EQ(root.leaf_labels(), (std::vector<std::string>{"the", "cat", "sat"}));
}

TEST(ConstituencyTreeTest, LabelsAreWrittenAsStored) {
    // Labels are not escaped. An empty label still opens a bracket followed by a space, and an
    // empty leaf prints as nothing.
    EXPECT_EQ(node("", {leaf("x")}).to_string(), "( x)");
    EXPECT_EQ(leaf("").to_string(), "");
    EXPECT_EQ(node("A B", {leaf("(c)")}).to_string(), "(A B (c))");
    expect_error<std::invalid_argument>([] { ConstituencyTree(std::shared_ptr<const TreeNode>()); },
                                        "a constituency tree node cannot be null");
}

TEST(ConstituencyTreeTest, SubtreesAreSharedNotCopied) {
    const ConstituencyTree a = leaf("a");
    const ConstituencyTree b = leaf("b");
    const ConstituencyTree c = leaf("c");
    const ConstituencyTree parent = node("P", {a, b, c});
    EXPECT_TRUE(parent.children().at(0).same_node(a));
    EXPECT_FALSE(leaf("a").same_node(a));
    // Negative indexes count from the end, so -1 is the last child and -4 falls outside three
    // children.
    EXPECT_TRUE(parent.children().at(-1).same_node(c));
    expect_error<std::out_of_range>([&] { parent.children().at(3); }, "tree index is outside the sequence");
    expect_error<std::out_of_range>([&] { parent.children().at(-4); }, "tree index is outside the sequence");
    const TreeSequence reversed = parent.children().reversed();
    EXPECT_TRUE(reversed.at(0).same_node(c));
    EXPECT_TRUE(reversed.at(2).same_node(a));
    // Per the checks, `slice(0, 2, 2)` holds the elements at indexes 0 and 2. On the reversed view
    // the second of these is `a`, and on the original view the slice skips `b`.
    EXPECT_TRUE(reversed.slice(0, 2, 2).at(1).same_node(a));
    EXPECT_EQ(TreeSequence().reversed().size(), 0u);
    EXPECT_TRUE(parent.children().contains(b));
    // `contains` compares node identity, so a fresh leaf with the same label is not found.
    EXPECT_FALSE(parent.children().contains(leaf("b")));
    EXPECT_FALSE(parent.children().slice(0, 2, 2).contains(b));
    EXPECT_FALSE(TreeSequence().contains(a));
    // A sentence stores the node itself.
    const Document doc("", {testing::make_sentence({"a"})});
    doc.sentences().at(0).set_constituency(parent);
    EXPECT_TRUE(doc.sentences().at(0).constituency()->children().contains(b));
}

TEST(ConstituencyTreeTest, NullNodesInASequenceAreRefused) {
    // Building a sequence from a null pointer is accepted; the error appears only when that
    // element is read.
    const TreeSequence nodes({nullptr});
    expect_error<std::invalid_argument>([&] { nodes.at(0); }, "a constituency tree node cannot be null");
}

// A chain of a million nodes prints and is released without recursion.
TEST(ConstituencyTreeTest, DeepChainsPrintAndReleaseWithoutRecursion) {
    constexpr int depth = 1000000;
    auto chain = std::make_shared<const TreeNode>("w", std::vector<std::shared_ptr<const TreeNode>>{});
    for (int i = 0; i < depth; ++i) {
        chain = std::make_shared<const TreeNode>("X", std::vector<std::shared_ptr<const TreeNode>>{std::move(chain)});
    }
    {
        const ConstituencyTree tree(chain);
        const std::string text = tree.to_string();
        // Each X level adds "(X " and ")" (four characters), and the leaf adds "w", so the length
        // is 4 * depth + 1.
        ASSERT_EQ(text.size(), static_cast<std::size_t>(depth) * 4 + 1);
        EXPECT_EQ(text.substr(0, 6), "(X (X ");
        // The innermost "(X w)" opens depth + 4 characters before the end: "(X w" plus depth
        // closing brackets.
        EXPECT_EQ(text.substr(text.size() - depth - 4, 5), "(X w)");
        EXPECT_EQ(text.find_first_not_of(')', text.size() - depth), std::string::npos);
        EXPECT_EQ(tree.leaf_labels(), std::vector<std::string>{"w"});
        const Document doc("", {testing::make_sentence({"w"})});
        doc.sentences().at(0).set_constituency(tree);
    }
    // Part of the chain shared elsewhere survives the release of the rest.
    std::shared_ptr<const TreeNode> middle = chain;
    // Walks halfway down the chain so that the lower half keeps an owner when the top is released.
    for (int i = 0; i < depth / 2; ++i) middle = middle->children.front();
    chain.reset();
    EXPECT_EQ(ConstituencyTree(middle).label(), "X");
    // A count of one shows the released upper half, the tree and the sentence hold no reference to
    // this node any more.
    EXPECT_EQ(middle.use_count(), 1);
    std::shared_ptr<const TreeNode> leaf_node = middle;
    while (!leaf_node->children.empty()) leaf_node = leaf_node->children.front();
    EXPECT_EQ(leaf_node->label, "w");
    middle.reset();
    // After `middle` goes, only `leaf_node` owns the leaf, so the lower half of the chain has been
    // freed as well.
    EXPECT_EQ(leaf_node.use_count(), 1);
}

}  // namespace
}  // namespace quorvel
