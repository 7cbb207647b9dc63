// The head constraint: one subject, one outer subject and one direct object per head, repaired by
// re-decoding, on hand-built scores.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/expect_error.hpp"
#include "decode/head_constraints.hpp"
#include "decode/spanning_tree.hpp"
#include "tie_cases.hpp"
#include "quorvel/models.hpp"

namespace {

using quorvel::DepparseModelError;
using quorvel::detail::find_violations;
using quorvel::detail::LabelGroups;
using quorvel::detail::relation_group;
using quorvel::detail::RelationScores;
using quorvel::detail::resolve_head_constraints;
using quorvel::detail::ScoreMatrix;
using quorvel::testing::expect_error;
using Heads = std::vector<std::int64_t>;

// Marks impossible arcs, such as a word heading itself.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Relation classes of the tests.
const std::vector<std::string> kRelations = {"nsubj", "obj", "obl", "csubj:pass", "nsubj:outer", "iobj"};
// The enumerators are indices into kRelations, so their order must match that list: NSUBJ is 0 and
// IOBJ is 5.
enum : std::int64_t { NSUBJ, OBJ, OBL, CSUBJ_PASS, NSUBJ_OUTER, IOBJ };

// One group per relation class, in class order; a relation outside every group keeps an empty
// entry.
LabelGroups groups_of(const std::vector<std::string>& relations) {
    LabelGroups groups;
    for (const std::string& relation : relations) groups.push_back(relation_group(relation));
    return groups;
}

// A sentence whose arcs score -5 unless given, whose relations score -3 (obl -1) unless given.
struct Scores {
    // Every arc starts at -5 and the diagonal is -inf, so no word can head itself. Relation scores
    // start at -3 everywhere, with obl at -1 for every pair, so obl is each pair's default best
    // label.
    explicit Scores(std::size_t positions) : arcs(positions, -5.0) {
        relations.size = positions;
        relations.classes = kRelations.size();
        relations.values.assign(positions * positions * kRelations.size(), -3.0);
        for (std::size_t i = 0; i < positions; ++i) {
            arcs.at(i, i) = -kInf;
            for (std::size_t j = 0; j < positions; ++j) relation(i, j, OBL) = -1.0;
        }
    }
    double& relation(std::size_t dependent, std::size_t head, std::int64_t label) {
        // Layout is dependent, then head, then class. With 6 positions and 6 classes, (2, 3,
        // NSUBJ) sits at (2 * 6 + 3) * 6 + 0 = 90.
        return relations.values[(dependent * relations.size + head) * relations.classes + static_cast<std::size_t>(label)];
    }
    // `dependent` under `head` with arc score `arc` and best relation `label` at `score`.
    void attach(std::size_t dependent, std::size_t head, double arc, std::int64_t label, double score) {
        arcs.at(dependent, head) = arc;
        relation(dependent, head, label) = score;
    }
    std::pair<Heads, Heads> resolve(const Heads& heads) const {
        // Repair starts from the heads given here, not from decoded ones, so each test controls
        // the starting tree.
        return resolve_head_constraints(arcs, relations, heads, groups_of(kRelations));
    }

    ScoreMatrix arcs;
    RelationScores relations;
};

TEST(HeadConstraints, RelationGroups) {
    // Only exact, lowercase names are grouped. nsubj and csubj, with or without :pass, form subj;
    // the :outer forms form subj_outer; obj stands alone. Other subtypes, a capital letter, a
    // trailing space or an empty name get no group.
    const std::map<std::string, std::string> expected = {
        {"nsubj", "subj"}, {"csubj", "subj"}, {"nsubj:pass", "subj"}, {"csubj:pass", "subj"},
        {"nsubj:outer", "subj_outer"}, {"csubj:outer", "subj_outer"}, {"obj", "obj"}, {"iobj", "-"},
        {"expl", "-"}, {"Nsubj", "-"}, {"nsubj:xsubj", "-"}, {"", "-"}, {"obj ", "-"},
    };
    for (const auto& [relation, group] : expected) {
        const auto found = relation_group(relation);
        EXPECT_EQ(found ? std::string(*found) : "-", group) << relation;
    }
}

TEST(HeadConstraints, FindsSameGroupDependentsPerHead) {
    const LabelGroups groups = groups_of(kRelations);
    // Positions 1..6; word 1 is the root's, the others hang under 1 or 2.
    const Heads heads = {0, 0, 1, 1, 1, 2, 2};
    struct Case {
        const char* name;
        Heads labels;
        std::vector<std::pair<std::int64_t, Heads>> violations;  // (head, dependents)
    };
    // In "ordered by first dependent", words 2 and 4 are objects under 1 and words 5 and 6 are
    // subjects under 2. The head-1 violation comes first because its first dependent, 2, is lower.
    const Case cases[] = {
        {"none", {OBL, NSUBJ, OBJ, IOBJ, NSUBJ, OBJ}, {}},
        {"nsubj and csubj:pass are one group", {OBL, NSUBJ, CSUBJ_PASS, OBL, OBL, OBL}, {{1, {2, 3}}}},
        {"nsubj and nsubj:outer are not", {OBL, NSUBJ, NSUBJ_OUTER, OBL, OBL, OBL}, {}},
        {"other relations never violate", {IOBJ, IOBJ, IOBJ, IOBJ, IOBJ, IOBJ}, {}},
        {"ordered by first dependent", {OBL, OBJ, NSUBJ, OBJ, NSUBJ, NSUBJ}, {{1, {2, 4}}, {2, {5, 6}}}},
        {"three of a kind", {OBL, OBJ, OBJ, OBJ, OBL, OBL}, {{1, {2, 3, 4}}}},
    };
    for (const Case& c : cases) {
        const auto found = find_violations(heads, c.labels, groups);
        std::vector<std::pair<std::int64_t, Heads>> got;
        // Only the head and the dependents of each violation are compared.
        for (const auto& violation : found) got.emplace_back(violation.head, violation.dependents);
        EXPECT_EQ(got, c.violations) << c.name;
    }
}

TEST(HeadConstraints, RepairsAViolation) {
    // Word 3 heads the sentence; every other word hangs under it. Words 2 and 5 are both its best subject.
    struct Case {
        const char* name;
        double second_obl;     // relation score of obl for (5, 3)
        double second_others;  // of every other class for (5, 3)
        double elsewhere;      // arc score of 5 under 4 (with obl at -0.1)
        Heads heads, labels;
    };
    // Word 2 as obl scores -2.0. In the first case word 5 as obl scores the same, and the tie
    // keeps word 2 a subject. At -0.5 relabelling word 5 costs less. In the third case word 5 fits
    // no other relation under 3, so it moves under word 4 instead.
    const Case cases[] = {
        {"tie keeps the earlier dependent", -2.0, -3.0, -5.0, {0, 3, 3, 0, 3, 3}, {OBL, NSUBJ, OBL, OBL, OBL}},
        {"the better total wins", -0.5, -3.0, -5.0, {0, 3, 3, 0, 3, 3}, {OBL, NSUBJ, OBL, OBL, OBL}},
        {"the pushed dependent moves", -9.0, -9.0, -0.5, {0, 3, 3, 0, 3, 4}, {OBL, NSUBJ, OBL, OBL, OBL}},
    };
    for (const Case& c : cases) {
        Scores s(6);
        // Words 1, 2, 4 and 5 hang under word 3 and word 3 under the root, each arc at -0.1 with
        // obl at -1.0.
        for (std::size_t word : {1u, 2u, 4u, 5u}) s.attach(word, 3, -0.1, OBL, -1.0);
        s.attach(3, 0, -0.1, OBL, -1.0);
        s.relation(2, 3, NSUBJ) = -0.1;
        s.relation(2, 3, OBL) = -2.0;
        // Every class of (5, 3) is set first; nsubj and obl are then overridden below.
        for (std::int64_t label = 0; label < static_cast<std::int64_t>(kRelations.size()); ++label) {
            s.relation(5, 3, label) = c.second_others;
        }
        s.relation(5, 3, NSUBJ) = -0.1;
        s.relation(5, 3, OBL) = c.second_obl;
        // The alternative for word 5: head 4, with obl as its relation.
        s.attach(5, 4, c.elsewhere, OBL, -0.1);
        const auto [heads, labels] = s.resolve({0, 3, 3, 0, 3, 3});
        EXPECT_EQ(heads, c.heads) << c.name;
        EXPECT_EQ(labels, c.labels) << c.name;
    }
}

TEST(HeadConstraints, KeepsTheLaterDependentWhenItScoresMore) {
    // Two objects under word 1; keeping word 3 as the object and relabelling word 2 totals more.
    Scores s(4);
    s.attach(1, 0, -0.1, OBL, -1.0);
    s.attach(2, 1, -0.1, OBJ, -0.2);
    s.attach(3, 1, -0.1, OBJ, -0.2);
    // Relabelling word 2 as obl loses 0.1 (-0.2 to -0.3), while relabelling word 3 loses 1.8 (-0.2
    // to -2.0), so word 2 gives way.
    s.relation(2, 1, OBL) = -0.3;
    s.relation(3, 1, OBL) = -2.0;
    const auto [heads, labels] = s.resolve({0, 0, 1, 1});
    EXPECT_EQ(heads, (Heads{0, 0, 1, 1}));
    EXPECT_EQ(labels, (Heads{OBL, OBL, OBJ}));
}

TEST(HeadConstraints, StopsAfterFiveRepairs) {
    // Word 1 under the root heads words 2..7; each of those heads two objects: six violations.
    Scores s(20);
    s.attach(1, 0, -0.1, OBL, -1.0);
    Heads heads(20, 0);
    for (std::size_t head = 2; head <= 7; ++head) {
        s.attach(head, 1, -0.1, OBL, -1.0);
        heads[head] = 1;
    }
    for (std::size_t k = 0; k < 12; ++k) {
        const std::size_t dependent = 8 + k;
        // Pairs the objects: words 8 and 9 go under 2, and so on up to 18 and 19 under 7.
        const std::size_t head = 2 + k / 2;
        s.attach(dependent, head, -0.1, OBJ, -0.1);
        heads[dependent] = static_cast<std::int64_t>(head);
    }
    const auto [resolved, labels] = s.resolve(heads);
    const auto left = find_violations(resolved, labels, groups_of(kRelations));
    // After five repairs exactly one violation is left, and it is the last head in order, so
    // repairs follow the order of the violations and stop at five.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].head, 7);
    EXPECT_EQ(left[0].dependents, (Heads{18, 19}));
}

TEST(HeadConstraints, TiedRepairsEqualTheReference) {
    // Integer scores: equal labels, equal trees and equal candidate totals are decided by the tie rules.
    const auto& ties = tie_cases::ties();
    std::vector<std::string> relations;
    for (const auto& relation : ties.at("relations").as_array()) relations.push_back(relation.as_string());
    const LabelGroups groups = groups_of(relations);
    const auto& cases = ties.at("constraints").as_array();
    // Requires at least 100 cases so that the loop cannot pass on an empty or cut-short list.
    ASSERT_GE(cases.size(), 100u);
    std::size_t repaired = 0;
    std::size_t index = 0;
    for (const auto& entry : cases) {
        const ScoreMatrix arcs = tie_cases::score_matrix(entry.at("arcs"));
        const RelationScores scores = tie_cases::relation_scores(entry.at("relations"));
        auto resolve = [&] {
            // The starting heads come from decode_single_root, so both the tree decoder's tie
            // rules and the repair's tie rules decide the outcome.
            return resolve_head_constraints(arcs, scores, quorvel::detail::decode_single_root(arcs), groups);
        };
        // An entry with "error" must throw DepparseModelError with exactly that message.
        if (const auto* error = entry.find("error")) {
            expect_error<DepparseModelError>(resolve, error->as_string());
        } else {
            const auto [heads, labels] = resolve();
            EXPECT_EQ(heads, tie_cases::integers(entry.at("heads"))) << "case " << index;
            EXPECT_EQ(labels, tie_cases::integers(entry.at("labels"))) << "case " << index;
            // Counts the cases whose repair changed some head, as opposed to only relabelling.
            repaired += heads != quorvel::detail::decode_single_root(arcs);
        }
        ++index;
    }
    // Enough repairs move a dependent for the comparison to mean something.
    EXPECT_GE(repaired, 20u);
}

TEST(HeadConstraints, RefusesArcsWithoutAnAllowedRelation) {
    Scores s(4);
    s.attach(1, 0, -0.1, OBL, -1.0);
    s.attach(2, 1, -0.1, NSUBJ, -0.1);
    s.attach(3, 1, -0.1, NSUBJ, -0.1);
    // Word 3 can only ever be a subject.
    for (std::size_t head = 0; head < 4; ++head) {
        for (std::int64_t label = 0; label < static_cast<std::int64_t>(kRelations.size()); ++label) {
            // Under every head, word 3 allows only nsubj. The second subject under word 1
            // therefore cannot be relabelled, and since word 2 can be relabelled, the repair still
            // ends in an error.
            s.relation(3, head, label) = label == NSUBJ ? -0.1 : -kInf;
        }
    }
    expect_error<DepparseModelError>([&] { s.resolve({0, 0, 1, 1}); },
                                     "head constraints excluded every dependency relation");

    Scores none(2);
    // With zero relation classes, no arc has any allowed relation, which raises the same error.
    none.relations.classes = 0;
    none.relations.values.clear();
    expect_error<DepparseModelError>(
        [&] { resolve_head_constraints(none.arcs, none.relations, {0, 0}, {}); },
        "head constraints excluded every dependency relation");
}

}  // namespace
