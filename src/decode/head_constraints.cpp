/*
 * Keeps a dependency parse from giving one head two dependents whose relations fall in the same
 * group (plain subjects, outer subjects, objects). relation_group maps relation names to those
 * groups, and find_violations collects each head and group pair shared by two or more dependents.
 * resolve_head_constraints then handles the first such violation per round: it tries keeping each
 * offending dependent in turn, steers the others away through shifted arc scores, re-decodes with
 * decode_single_root, and keeps the candidate with the highest arc plus relation total. The losing
 * arcs get a lasting ban on that group, held in a map keyed by arc, which every later labelling
 * consults.
 */
#include "decode/head_constraints.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "decode/spanning_tree.hpp"
#include "quorvel/models.hpp"

namespace quorvel::detail {
namespace {

// The order sets each group's bit: "subj" is 1, "subj_outer" 2, "obj" 4.
constexpr std::string_view kGroups[] = {"subj", "subj_outer", "obj"};

// A group as one bit of a ban set; the three groups are the only ones that exist.
unsigned group_bit(std::string_view group) {
    // Compared by content; an unknown name gives 0 and so bans nothing.
    for (unsigned bit = 0; bit < 3; ++bit) {
        if (kGroups[bit] == group) return 1u << bit;
    }
    return 0;
}

// The groups banned from labelling each arc, keyed by dependent (high 32 bits) and head (low 32 bits).
using Bans = std::unordered_map<std::uint64_t, unsigned>;

// Dependent 3 and head 7 give (3 << 32) + 7; the mask keeps a negative head out of the dependent's
// bits.
std::uint64_t arc_key(std::int64_t dependent, std::int64_t head) {
    return (static_cast<std::uint64_t>(dependent) << 32) + (static_cast<std::uint64_t>(head) & 0xFFFFFFFFull);
}

[[noreturn]] void excluded_every_relation() {
    throw DepparseModelError("head constraints excluded every dependency relation");
}

// The first strictly best class of an arc among those neither banned nor `extra_ban` (a group bit).
// Returns (class, score); fails when no allowed class has a finite score.
std::pair<std::int64_t, double> best_relation(const RelationScores& relations, std::int64_t dependent,
                                              std::int64_t head, const std::vector<unsigned>& bits,
                                              unsigned banned) {
    if (relations.classes == 0) excluded_every_relation();
    const double* scores = relations.arc(static_cast<std::size_t>(dependent), static_cast<std::size_t>(head));
    // Starting at minus infinity with a strict comparison keeps the lowest class among equal
    // scores; if every class is banned or scores only minus infinity or NaN, best stays minus
    // infinity and the check below throws.
    double best = -std::numeric_limits<double>::infinity();
    std::int64_t chosen = 0;
    for (std::size_t c = 0; c < relations.classes; ++c) {
        if ((bits[c] & banned) != 0) continue;
        if (scores[c] > best) {
            best = scores[c];
            chosen = static_cast<std::int64_t>(c);
        }
    }
    if (!std::isfinite(best)) excluded_every_relation();
    return {chosen, best};
}

unsigned bans_of(const Bans& bans, std::int64_t dependent, std::int64_t head) {
    const auto found = bans.find(arc_key(dependent, head));
    // An arc with no entry has no bans; find never inserts one.
    return found == bans.end() ? 0u : found->second;
}

std::vector<std::int64_t> labels_for_tree(const std::vector<std::int64_t>& heads, const RelationScores& relations,
                                          const std::vector<unsigned>& bits, const Bans& bans) {
    std::vector<std::int64_t> labels;
    labels.reserve(heads.size() > 0 ? heads.size() - 1 : 0);
    // Position 0 is the root and gets no label, so word i's label goes to index i - 1 and heads[0]
    // is never read.
    for (std::size_t i = 1; i < heads.size(); ++i) {
        const auto d = static_cast<std::int64_t>(i);
        labels.push_back(best_relation(relations, d, heads[i], bits, bans_of(bans, d, heads[i])).first);
    }
    return labels;
}

}  // namespace

std::optional<std::string_view> relation_group(std::string_view relation) {
    if (relation == "nsubj" || relation == "csubj" || relation == "nsubj:pass" || relation == "csubj:pass") {
        return kGroups[0];
    }
    if (relation == "nsubj:outer" || relation == "csubj:outer") return kGroups[1];
    if (relation == "obj") return kGroups[2];
    return std::nullopt;
}

std::vector<HeadViolation> find_violations(const std::vector<std::int64_t>& heads,
                                           const std::vector<std::int64_t>& labels, const LabelGroups& groups) {
    std::vector<HeadViolation> found;
    for (std::size_t i = 1; i < heads.size(); ++i) {
        const std::optional<std::string_view>& group = groups[static_cast<std::size_t>(labels[i - 1])];
        if (!group) continue;
        bool added = false;
        // Entries keep the order in which each head and group pair first appears, so violations
        // come out ordered by their first dependent.
        for (HeadViolation& entry : found) {
            if (entry.head == heads[i] && entry.group == *group) {
                entry.dependents.push_back(static_cast<std::int64_t>(i));
                added = true;
                break;
            }
        }
        if (!added) found.push_back({heads[i], *group, {static_cast<std::int64_t>(i)}});
    }
    std::vector<HeadViolation> violations;
    for (HeadViolation& entry : found) {
        if (entry.dependents.size() >= 2) violations.push_back(std::move(entry));
    }
    return violations;
}

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> resolve_head_constraints(
    const ScoreMatrix& arcs, const RelationScores& relations, std::vector<std::int64_t> heads,
    const LabelGroups& groups) {
    const std::size_t n = arcs.size;
    std::vector<unsigned> bits(relations.classes, 0);
    // Classes past the end of groups keep bit 0 and can never be banned.
    for (std::size_t c = 0; c < relations.classes && c < groups.size(); ++c) {
        if (groups[c]) bits[c] = group_bit(*groups[c]);
    }
    Bans bans;
    std::vector<std::int64_t> labels = labels_for_tree(heads, relations, bits, bans);

    // At most five violations are handled; whatever remains after that is returned as is.
    for (int repair = 0; repair < 5; ++repair) {
        const std::vector<HeadViolation> violations = find_violations(heads, labels, groups);
        if (violations.empty()) break;
        // Only the first violation is handled per round; the rest are found again once the tree
        // has changed.
        const HeadViolation& violation = violations.front();
        const unsigned group = group_bit(violation.group);
        // Every arc's bans, plus the violated group under the violation's head.
        auto banned = [&](std::int64_t dependent, std::int64_t head) {
            return bans_of(bans, dependent, head) | (head == violation.head ? group : 0u);
        };

        std::vector<std::int64_t> kept_heads;
        std::vector<std::int64_t> kept_labels;
        std::size_t kept = 0;
        double kept_total = 0.0;
        for (std::size_t q = 0; q < violation.dependents.size(); ++q) {
            // Only the other dependents' rows change. Each of their arcs gains the best relation
            // score still allowed on it, which under the violation's head excludes the violated
            // group, so the decoder weighs moving them against relabelling them.
            ScoreMatrix pushed = arcs;
            for (std::size_t other = 0; other < violation.dependents.size(); ++other) {
                if (other == q) continue;
                const std::int64_t d = violation.dependents[other];
                for (std::size_t l = 0; l < n; ++l) {
                    const auto head = static_cast<std::int64_t>(l);
                    pushed.at(static_cast<std::size_t>(d), l) =
                        arcs.at(static_cast<std::size_t>(d), l) + best_relation(relations, d, head, bits, banned(d, head)).second;
                }
            }
            // The decoder gets the shifted copy, while arcs stays unshifted for the total below.
            std::vector<std::int64_t> tree = decode_single_root(std::move(pushed));
            // Labelled with the lasting bans only; the loop below applies this round's ban to
            // those still under the violation's head.
            std::vector<std::int64_t> tree_labels = labels_for_tree(tree, relations, bits, bans);
            for (std::size_t other = 0; other < violation.dependents.size(); ++other) {
                if (other == q) continue;
                const std::int64_t d = violation.dependents[other];
                if (tree[static_cast<std::size_t>(d)] != violation.head) continue;
                tree_labels[static_cast<std::size_t>(d) - 1] =
                    best_relation(relations, d, violation.head, bits, banned(d, violation.head)).first;
            }
            // Totals use the raw arc scores plus each word's chosen relation score, so candidates
            // are compared on the same scale whichever rows were shifted.
            double total = 0.0;
            for (std::size_t i = 1; i < n; ++i) {
                const auto head = static_cast<std::size_t>(tree[i]);
                total += relations.arc(i, head)[tree_labels[i - 1]] + arcs.at(i, head);
            }
            // q == 0 always seeds the choice; later candidates replace it only when strictly
            // higher, so ties keep the earliest dependent.
            if (q == 0 || total > kept_total) {
                kept = q;
                kept_total = total;
                kept_heads = std::move(tree);
                kept_labels = std::move(tree_labels);
            }
        }
        heads = std::move(kept_heads);
        labels = std::move(kept_labels);
        // The bans last, so later rounds and labellings can never again give these dependents this
        // group under this head.
        for (std::size_t other = 0; other < violation.dependents.size(); ++other) {
            if (other == kept) continue;
            bans[arc_key(violation.dependents[other], violation.head)] |= group;
        }
    }
    return {std::move(heads), std::move(labels)};
}

}  // namespace quorvel::detail
