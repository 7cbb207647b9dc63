/*
 * Checks how per-token NER tags become entity spans. `spans_of` flattens `doc.ents()` into
 * comparable rows of half-open token ranges, and `tagged` builds a one-sentence document from a
 * tag list. The table test covers which tag prefixes open, continue, end or break a span. The
 * remaining tests cover spans stopping at sentence boundaries and the per-sentence span prefix,
 * span text and character offsets, and tag edits that take effect only after `rebuild_entities`.
 */
#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::make_sentence;
using testing::make_token;
using testing::make_token_at;

// One expected entity: tokens [first, end) with the entity type, so a two-token span on tokens 0
// and 1 is {0, 2, "PER"}.
struct SpanRow {
    std::uint32_t first;
    std::uint32_t end;
    std::string type;
    bool operator==(const SpanRow& other) const {
        return first == other.first && end == other.end && type == other.type;
    }
};

// Lets gtest print rows in failure messages, e.g. "[0,3) PER".
std::ostream& operator<<(std::ostream& out, const SpanRow& span) {
    return out << "[" << span.first << "," << span.end << ") " << span.type;
}

std::vector<SpanRow> spans_of(const Document& doc) {
    std::vector<SpanRow> spans;
    const SpanSequence ents = doc.ents();
    for (std::size_t i = 0; i < ents.size(); ++i) {
        const Span span = ents.at(static_cast<std::int64_t>(i));
        const TokenSequence tokens = span.tokens();
        // `end` is the last token's index plus one, so the row is half-open; `at(-1)` is used here
        // to reach the span's last token.
        spans.push_back({tokens.at(0).index(), tokens.at(-1).index() + 1, span.type()});
    }
    return spans;
}

// One sentence of tokens t0, t1, ... tagged with the given tags ("" for none).
Document tagged(const std::vector<std::string>& tags) {
    SentenceInput sentence;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // Token ids start at 1, while span rows use token indexes, so token t0 has id 1 and index
        // 0.
        TokenInput token = make_token(static_cast<int>(i) + 1, "t" + std::to_string(i));
        // An empty tag leaves `ner` unset, which differs from the explicit "O" tag in the cases
        // below.
        if (!tags[i].empty()) token.ner = tags[i];
        sentence.tokens.push_back(token);
    }
    return Document("", {sentence});
}

TEST(EntitySpansTest, GroupsTagSequences) {
    struct Case {
        std::vector<std::string> tags;
        std::vector<SpanRow> spans;
    };
    // Reading the table: L- closes a span like E-, and a stray I- after a close opens a new span
    // ([0,3) then [3,4)). An I- after O also opens one. "O-PER", bare "PER", "B-" and "BxPER" make
    // no span, and an untagged token splits B-PER from I-PER. A lower-case prefix is accepted, but
    // the type keeps its case, so "I-per" starts its own span. Only the first hyphen separates the
    // type, giving "A-B".
    const Case cases[] = {
        {{"B-PER", "I-PER", "E-PER"}, {{0, 3, "PER"}}},
        {{"B-PER", "I-PER", "O"}, {{0, 2, "PER"}}},
        {{"B-PER", "I-LOC"}, {{0, 1, "PER"}, {1, 2, "LOC"}}},
        {{"B-PER", "B-PER"}, {{0, 1, "PER"}, {1, 2, "PER"}}},
        {{"B-PER", "S-PER"}, {{0, 1, "PER"}, {1, 2, "PER"}}},
        {{"B-PER", "I-PER", "L-PER", "I-PER"}, {{0, 3, "PER"}, {3, 4, "PER"}}},
        {{"B-PER", "E-PER", "E-PER"}, {{0, 2, "PER"}, {2, 3, "PER"}}},
        {{"O", "I-ORG"}, {{1, 2, "ORG"}}},
        {{"U-LOC", "S-MISC"}, {{0, 1, "LOC"}, {1, 2, "MISC"}}},
        {{"O-PER", "O", "PER", "B-", "BxPER"}, {}},
        {{"B-PER", "", "I-PER"}, {{0, 1, "PER"}, {2, 3, "PER"}}},
        {{"B-PER", "BxPER"}, {{0, 1, "PER"}}},
        {{"b-PER"}, {{0, 1, "PER"}}},
        {{"B-PER", "I-per"}, {{0, 1, "PER"}, {1, 2, "per"}}},
        {{"B-A-B", "E-A-B"}, {{0, 2, "A-B"}}},
    };
    for (const auto& c : cases) {
        // Prints the case's tags with any failure, since all cases share one test.
        SCOPED_TRACE(::testing::PrintToString(c.tags));
        EXPECT_EQ(spans_of(tagged(c.tags)), c.spans);
    }
}

// B-PER on the last token of sentence 0 and I-PER on the first token of sentence 1 give two spans,
// not one. `span_prefix` {0,1,2,2} holds running span counts: sentence s owns spans [prefix[s],
// prefix[s+1]), so one span each in sentences 0 and 1 and none in sentence 2.
TEST(EntitySpansTest, SpansStopAtSentenceBoundaries) {
    SentenceInput first = make_sentence({"a", "b"});
    first.tokens[1].ner = "B-PER";
    SentenceInput second = make_sentence({"c"});
    second.tokens[0].ner = "I-PER";
    SentenceInput third = make_sentence({"d"});
    const Document doc("", {first, second, third});
    EXPECT_EQ(spans_of(doc), (std::vector<SpanRow>{{1, 2, "PER"}, {2, 3, "PER"}}));
    EXPECT_EQ(doc.storage()->sentences.span_prefix, (std::vector<std::uint32_t>{0, 1, 2, 2}));
    EXPECT_EQ(doc.sentences().at(1).ents().at(0).sent().index(), 1u);
    EXPECT_EQ(doc.sentences().at(2).ents().size(), 0u);
}

TEST(EntitySpansTest, TextAndOffsets) {
    // Sliced from the text when both offsets are usable.
    SentenceInput sliced;
    sliced.tokens = {make_token_at(1, "New", 0, 3), make_token_at(2, "York", 4, 8)};
    sliced.tokens[0].ner = "B-LOC";
    sliced.tokens[1].ner = "E-LOC";
    // Offsets 0–3 and 4–8 both fall inside the document text, so the span text is the slice [0,
    // 8).
    const Span span = Document("New York", {sliced}).ents().at(0);
    EXPECT_EQ(span.text(), "New York");
    EXPECT_EQ(span.start_char(), 0u);
    EXPECT_EQ(span.end_char(), 8u);
    EXPECT_EQ(span.words().size(), 2u);

    // Joined with spaces_before only, never spaces_after.
    SentenceInput joined = make_sentence({"New", "York"});
    joined.tokens[0].ner = "B-LOC";
    joined.tokens[1].ner = "E-LOC";
    // Trailing spacing of the span's last token is left out of the joined text.
    joined.tokens[1].spaces_after = " ";
    EXPECT_EQ(Document("", {joined}).ents().at(0).text(), "NewYork");
    joined.tokens[1].spaces_before = " ";
    EXPECT_EQ(Document("", {joined}).ents().at(0).text(), "New York");

    // A start without an end: the start is kept, the text comes from the tokens.
    SentenceInput partial = joined;
    partial.tokens[0].start_char = 0;
    const Span half = Document("New York", {partial}).ents().at(0);
    EXPECT_EQ(half.start_char(), 0u);
    EXPECT_EQ(half.end_char(), std::nullopt);
    EXPECT_EQ(half.text(), "New York");
}

// `set_ner` changes the token's tag at once, but `ents()` keeps the old single span until
// `rebuild_entities` runs. Removing token 0's tag then leaves only ORG, and the one-sentence
// prefix becomes {0, 1}.
TEST(EntitySpansTest, SetNerWaitsForRebuild) {
    Document doc = tagged({"S-PER", "O"});
    doc.tokens().at(1).set_ner(std::string("S-ORG"));
    EXPECT_EQ(doc.tokens().at(1).ner(), std::optional<std::string>("S-ORG"));
    EXPECT_EQ(doc.ents().size(), 1u);
    doc.rebuild_entities();
    EXPECT_EQ(spans_of(doc), (std::vector<SpanRow>{{0, 1, "PER"}, {1, 2, "ORG"}}));
    doc.tokens().at(0).set_ner(std::nullopt);
    doc.rebuild_entities();
    EXPECT_EQ(spans_of(doc), (std::vector<SpanRow>{{1, 2, "ORG"}}));
    EXPECT_EQ(doc.storage()->sentences.span_prefix, (std::vector<std::uint32_t>{0, 1}));
}

}  // namespace
}  // namespace quorvel
