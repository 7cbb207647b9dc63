// The in-order transition system alone: legality, the choice of a transition, the trees a sequence of
// transitions builds, the nodes it hands to the network, and the guards of malformed sequences.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/expect_error.hpp"
#include "models/structure/constituency_transitions.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

using quorvel::testing::expect_error;

// 0 Shift, 1 Close, 2 Open NP, 3 Open ROOT, 4 Open S over VP.
enum : std::size_t { kShift = 0, kClose = 1, kOpenNP = 2, kOpenRoot = 3, kOpenSVP = 4 };

// Transition indices match the enum above. Each Open carries its labels and its dummy index 0, 1
// or 2, and dummy_rows 3 covers exactly those indices.
TransitionRules rules(std::int64_t unary_limit) {
    TransitionRules r;
    r.transitions = {{TransitionKind::Shift, {}, -1},
                     {TransitionKind::Close, {}, -1},
                     {TransitionKind::Open, {"NP"}, 0},
                     {TransitionKind::Open, {"ROOT"}, 1},
                     {TransitionKind::Open, {"S", "VP"}, 2}};
    r.root_labels = {"ROOT"};
    r.unary_limit = unary_limit;
    r.dummy_rows = 3;
    return r;
}

std::vector<std::string> words_of(std::size_t n) {
    std::vector<std::string> words;
    // Words are named w0 to wn-1, so trees show which word went where.
    for (std::size_t j = 0; j < n; ++j) words.push_back("w" + std::to_string(j));
    return words;
}

std::vector<std::string> tags_of(std::size_t n, const std::string& tag = "NN") {
    return std::vector<std::string>(n, tag);
}

// Applies transitions without asking whether they are legal; node k + 1 is pushed by the k-th.
struct Parse {
    // words and tags are declared before parse, so they are initialised first and are ready when
    // parse is built from them.
    Parse(const TransitionRules& r, std::size_t n, const std::string& tag = "NN")
        : words(words_of(n)), tags(tags_of(n, tag)), parse(r, words, tags, 0, 0) {}

    std::vector<ConstituentStep> run(const std::vector<std::size_t>& transitions) {
        std::vector<ConstituentStep> steps;
        for (std::size_t t : transitions) {
            // node is incremented first, so node 0 stays the starting state; each id is passed as
            // both node arguments.
            ++node;
            steps.push_back(parse.apply(t, node, node));
        }
        return steps;
    }

    std::set<std::size_t> legal() const {
        std::set<std::size_t> out;
        // Checks the five indices of the full rules table.
        for (std::size_t t = 0; t < 5; ++t) {
            if (parse.is_legal(t)) out.insert(t);
        }
        return out;
    }

    std::vector<std::string> words, tags;
    InOrderParse parse;
    std::int64_t node = 0;
};

TEST(ConstituencyTransitions, LegalityFollowsTheInOrderRules) {
    struct Case {
        const char* what;
        std::size_t words;
        std::int64_t unary_limit;
        std::vector<std::size_t> applied;
        std::set<std::size_t> legal;
    };
    // With 2 words, one Shift and 12 Opens give 12 = N + 10 open constituents and another Open is
    // still legal; with 13 Opens, N + 11, only Close remains.
    const std::vector<Case> cases = {
        {"only Shift at the start", 2, 1, {}, {kShift}},
        {"one word shifted: any Open but a root Open needs everything shifted", 1, 1, {kShift},
         {kOpenNP, kOpenRoot, kOpenSVP}},
        {"a preterminal is too unary under limit 0", 1, 0, {kShift}, {kOpenRoot}},
        {"words left and nothing open: a non-root Open only", 2, 1, {kShift}, {kOpenNP, kOpenSVP}},
        {"after an Open: Shift, or Close over the left child", 2, 1, {kShift, kOpenNP}, {kShift, kClose}},
        {"after an Open with limit 0 the unary Close is refused", 2, 0, {kShift, kOpenNP}, {kShift}},
        {"all shifted inside an open constituent", 2, 1, {kShift, kOpenNP, kShift}, {kClose, kOpenNP, kOpenSVP}},
        {"one finished non-root constituent left", 2, 1, {kShift, kOpenNP, kShift, kClose},
         {kOpenNP, kOpenRoot, kOpenSVP}},
        {"a unary chain of two under limit 1 allows only the root", 1, 1, {kShift, kOpenNP, kClose}, {kOpenRoot}},
        {"a unary chain of two under limit 2", 1, 2, {kShift, kOpenNP, kClose}, {kOpenNP, kOpenRoot, kOpenSVP}},
        {"the unary Close with everything shifted is legal", 1, 0, {kShift, kOpenRoot}, {kClose}},
        {"N + 10 open constituents may open one more", 2, 1,
         {kShift, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP,
          kOpenNP, kShift},
         {kClose, kOpenNP, kOpenSVP}},
        {"N + 11 open constituents may not", 2, 1,
         {kShift, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP, kOpenNP,
          kOpenNP, kOpenNP, kShift},
         {kClose}},
    };
    for (const Case& c : cases) {
        const TransitionRules r = rules(c.unary_limit);
        // A fresh parse for each case, so no state is carried between cases.
        Parse p(r, c.words);
        p.run(c.applied);
        EXPECT_EQ(p.legal(), c.legal) << c.what;
    }
}

TEST(ConstituencyTransitions, TooManyUnaryCountsSingleChildSteps) {
    const ConstituencyTree leaf("w", {});
    const ConstituencyTree preterminal("NN", {leaf});
    const ConstituencyTree chain("NP", {preterminal});
    const ConstituencyTree branching("NP", {preterminal, preterminal});
    const ConstituencyTree over_branching("S", {branching});
    struct Case {
        const ConstituencyTree* tree;
        std::int64_t limit;
        bool expected;
    };
    // The count is the unbroken chain of single-child nodes from the top. A preterminal has 1, the
    // chain has 2, and over_branching has 1 because its chain stops at branching; branching has 0
    // even though its children are unary. A leaf has 0, which already exceeds the limit -1.
    const std::vector<Case> cases = {
        {&leaf, 0, false},           {&preterminal, 0, true},     {&preterminal, 1, false},
        {&chain, 1, true},           {&chain, 2, false},          {&branching, 0, false},
        {&over_branching, 0, true},  {&over_branching, 1, false}, {&leaf, -1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(too_many_unary(*c.tree, c.limit), c.expected) << c.tree->to_string() << " limit " << c.limit;
    }
}

TEST(ConstituencyTransitions, ChoosesTheBestLegalTransitionAndTheLowerIndexOnTies) {
    const TransitionRules r = rules(1);
    Parse p(r, 2);
    p.run({kShift, kOpenNP});  // Shift and Close are legal
    // Illegal Opens score 9.0 but are skipped; among the legal ones Close at 0.9 beats Shift at
    // 0.5.
    EXPECT_EQ(p.parse.choose(std::vector<double>{0.5, 0.9, 9.0, 9.0, 9.0}.data(), 5), kClose);
    // Shift and Close tie at 0.9, and the lower index, Shift, wins.
    EXPECT_EQ(p.parse.choose(std::vector<double>{0.9, 0.9, 0.0, 0.0, 0.0}.data(), 5), kShift);
    // Negative scores still compete: Close at -2.0 beats Shift at -3.0.
    EXPECT_EQ(p.parse.choose(std::vector<double>{-3.0, -2.0, 1.0, 1.0, 1.0}.data(), 5), kClose);

    // Without a root Open and with unary limit 0, a one-word sentence is stuck after its Shift.
    TransitionRules no_root = rules(0);
    // Keeps only Shift, Close and Open NP.
    no_root.transitions.resize(3);
    Parse stuck(no_root, 1);
    stuck.run({kShift});
    // After the Shift, Open NP would make the preterminal too unary under limit 0, Close has
    // nothing open, and no words are left, so no transition is legal.
    expect_error<ConstituencyModelError>([&] { stuck.parse.choose(std::vector<double>(3, 0.0).data(), 3); },
                                         "constituency parser could not find a legal transition");
}

TEST(ConstituencyTransitions, StopsAtTwentyTimesTheWordVectors) {
    // A unary limit of 1000 keeps the alternating Open and Close chain legal throughout.
    TransitionRules r = rules(1000);
    Parse p(r, 1);
    std::vector<std::size_t> applied = {kShift};
    // One Shift plus 29 Open and Close pairs makes 59 transitions.
    while (applied.size() < 59) {
        applied.push_back(kOpenNP);
        applied.push_back(kClose);
    }
    p.run(applied);  // 59 transitions; an Open is legal and still allowed
    const std::vector<double> prefer_open = {0.0, 0.0, 1.0, 0.0, 0.0};
    EXPECT_EQ(p.parse.choose(prefer_open.data(), 5), kOpenNP);
    p.run({kOpenNP});
    // After the 60th transition choose refuses to go on, even though a legal Close exists, for
    // this one-word sentence.
    EXPECT_EQ(p.parse.transition_count(), 60);
    EXPECT_TRUE(p.parse.is_legal(kClose));
    expect_error<ConstituencyModelError>([&] { p.parse.choose(prefer_open.data(), 5); },
                                         "constituency parser exceeded its transition limit");
}

TEST(ConstituencyTransitions, BuildsTreesInOrderAndNamesTheNetworkNodes) {
    const TransitionRules r = rules(1);
    const std::vector<std::string> words = {"the", "cat", "sat"};
    const std::vector<std::string> tags = {"DT", "NN", "VBD"};
    InOrderParse parse(r, words, tags, 0, 0);
    // The parse builds (ROOT (S (VP (NP the cat) sat))) in order: each left child comes before the
    // Open of its parent.
    const std::vector<std::size_t> sequence = {kShift, kOpenNP, kShift, kClose, kOpenSVP, kShift, kClose, kOpenRoot,
                                               kClose};
    std::vector<ConstituentStep> steps;
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        // No result exists before the final Close.
        EXPECT_FALSE(parse.result()) << k;
        EXPECT_TRUE(parse.is_legal(sequence[k])) << k;
        // The k-th transition pushes node k + 1, so node ids in the steps can be read off the
        // sequence.
        steps.push_back(parse.apply(sequence[k], static_cast<std::int64_t>(k + 1), static_cast<std::int64_t>(k + 1)));
    }
    ASSERT_TRUE(parse.result());
    EXPECT_EQ(parse.result()->to_string(), "(ROOT (S (VP (NP (DT the) (NN cat)) (VBD sat))))");
    // All three words have been shifted.
    EXPECT_EQ(parse.next_word(), 3);

    // Shifts name their word; the Open its dummy row; a Close its children, left child first.
    EXPECT_EQ(steps[0].word, 0);
    // The second Shift names word 1.
    EXPECT_EQ(steps[2].word, 1);
    // The Open of S over VP uses dummy row 2.
    EXPECT_EQ(steps[4].open_index, 2);
    // The NP Close takes node 1 (the Shift of "the") and node 3 (the Shift of "cat"); node 2, the
    // Open's dummy, is not a child. After popping, node 0 lies beneath.
    EXPECT_EQ(steps[3].children, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(steps[3].constituent_below, 0);
    // The S/VP Close takes node 4, the closed NP, and node 6, the Shift of "sat".
    EXPECT_EQ(steps[6].children, (std::vector<std::int64_t>{4, 6}));
    // The root Close has one child, node 7, which is the S/VP constituent.
    EXPECT_EQ(steps[8].children, (std::vector<std::int64_t>{7}));
    // The transition LSTM continues from the previous transition's node, never popped.
    for (std::size_t k = 0; k < steps.size(); ++k) EXPECT_EQ(steps[k].transition_below, static_cast<std::int64_t>(k));
    // The top of the constituent stack is node 9, pushed by the final Close.
    EXPECT_EQ(parse.constituent_top(), 9);
}

TEST(ConstituencyTransitions, FinishesOnRootLabelledTrees) {
    const TransitionRules r = rules(1);
    // A one-word sentence whose tag is a root label is finished right after its Shift.
    Parse preterminal(r, 1, "ROOT");  // the tag itself is a root label
    preterminal.run({kShift});
    ASSERT_TRUE(preterminal.parse.result());
    EXPECT_EQ(preterminal.parse.result()->to_string(), "(ROOT w0)");

    Parse unfinished(r, 1);
    unfinished.run({kShift, kOpenNP, kClose});  // one constituent, but NP is no root label
    EXPECT_FALSE(unfinished.parse.result());
    unfinished.run({kOpenRoot, kClose});
    EXPECT_EQ(unfinished.parse.result()->to_string(), "(ROOT (NP (NN w0)))");

    Parse words_left(r, 2);
    words_left.run({kShift, kOpenRoot, kClose});  // a root tree with a word left is not the end
    EXPECT_FALSE(words_left.parse.result());
}

TEST(ConstituencyTransitions, RefusesMalformedSequences) {
    const TransitionRules r = rules(1);
    struct Case {
        std::vector<std::size_t> applied;
        std::size_t failing;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{kShift}, kClose, "constituency Close has no matching Open"},
        {{kOpenNP}, kClose, "in-order constituency Close has no left child"},
        {{kShift, kOpenNP, kOpenSVP}, kClose, "constituency child is a dummy marker"},
    };
    for (const Case& c : cases) {
        Parse p(r, 2);
        p.run(c.applied);
        expect_error<ConstituencyModelError>([&] { p.run({c.failing}); }, c.message);
    }
    TransitionRules few_dummies = rules(1);
    // With only 2 dummy rows, the S/VP Open at index 2 is out of range when it is applied.
    few_dummies.dummy_rows = 2;
    Parse p(few_dummies, 2);
    p.run({kShift, kOpenNP});
    expect_error<ConstituencyModelError>([&] { p.run({kShift, kOpenSVP}); },
                                         "constituency Open index is outside dummy embeddings");
}

}  // namespace
}  // namespace quorvel::detail
