/*
 * Tests how coreference chains are checked and attached to words. set_coref takes a list of
 * CorefChain values and checks every mention against the document's sentences and empty words.
 * Each covered word gets one CorefAttachment per covering mention, in chain order and then mention
 * order. An attachment carries start, end and representative flags and a pointer to the shared
 * chain. Regular mention ranges are zero-based positions within the sentence with an exclusive
 * end, while a zero mention names one empty word by ID and empty index. A failing call leaves the
 * earlier chains and attachments unchanged, and a successful one replaces them.
 */
#include <stdexcept>

#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::expect_error;
using testing::make_empty_word;
using testing::make_sentence;

// A regular position: a zero-based word index within the mention's sentence, with no empty index.
CorefWordPosition at(int word) { return {word, std::nullopt}; }
// Position of empty word word.k; zero(3, 1) names the empty word 3.1 of two_sentences.
CorefWordPosition zero(int word, int k) { return {word, k}; }

// The representative text is always "rep", so tests vary only the mentions, the representative
// index and the chain index.
CorefChain chain_of(std::vector<CorefMention> mentions, std::optional<int> representative = std::nullopt,
                    int index = 0) {
    return CorefChain(index, std::move(mentions), "rep", representative);
}

// Flags of one attachment, compared field by field so expectations can be written as brace lists.
struct Flags {
    bool start, end, representative;
    bool operator==(const Flags& o) const {
        return start == o.start && end == o.end && representative == o.representative;
    }
};

// Gives the flags of every attachment on the word in the order coref_chains returns them, so
// comparisons also check attachment order.
std::vector<Flags> flags_of(const Word& word) {
    std::vector<Flags> flags;
    for (const auto& a : word.coref_chains()) flags.push_back({a.is_start(), a.is_end(), a.is_representative()});
    return flags;
}

// Two sentences of three words; the second has the empty word 3.1.
Document two_sentences() {
    SentenceInput second = make_sentence({"d", "e", "f"});
    second.empty_words.push_back(make_empty_word(3, 1));
    // Sentence 0 holds document words 0 to 2 and sentence 1 holds words 3 to 5, which is how the
    // tests map mention positions to doc.words() indices.
    return Document("", {make_sentence({"a", "b", "c"}), second});
}

TEST(CorefValuesTest, ConstructorsCheckTheirValues) {
    // CorefMention itself only rejects a negative sentence; a reversed range is stored as given
    // and is refused later by set_coref (see RejectsBadMentions).
    expect_error<std::invalid_argument>([] { CorefMention(-1, at(0), at(1)); },
                                        "a coreference mention sentence index cannot be negative");
    const CorefMention backwards(0, at(5), at(2));
    EXPECT_EQ(backwards.start_word().word, 5);
    EXPECT_EQ(backwards.end_word().word, 2);
    const std::vector<CorefMention> three(3, CorefMention(0, at(0), at(1)));
    // With three mentions the representative index must lie in 0..2, so 3 and -1 fail while
    // nullopt is allowed.
    expect_error<std::invalid_argument>([&] { CorefChain(0, three, "", 3); },
                                        "the representative coreference mention index is invalid");
    expect_error<std::invalid_argument>([&] { CorefChain(0, three, "", -1); },
                                        "the representative coreference mention index is invalid");
    // Both the chain index and the representative index are bad here, and the message shows the
    // chain index is checked first.
    expect_error<std::invalid_argument>([&] { CorefChain(-1, three, "", 7); },
                                        "a coreference chain index cannot be negative");
    const CorefChain chain(4, three, "the rep", 2);
    EXPECT_EQ(chain.index(), 4);
    EXPECT_EQ(chain.mentions().size(), 3u);
    EXPECT_EQ(chain.representative_text(), "the rep");
    EXPECT_EQ(chain.representative_index(), 2);
    EXPECT_EQ(CorefChain(0, three, "", std::nullopt).representative_index(), std::nullopt);
    // The three flags are start, end and representative, in that order.
    const CorefAttachment attachment(std::make_shared<const CorefChain>(chain), true, false, true);
    EXPECT_EQ(attachment.chain()->index(), 4);
    EXPECT_TRUE(attachment.is_start());
    EXPECT_FALSE(attachment.is_end());
    EXPECT_TRUE(attachment.is_representative());
}

TEST(CorefChainsTest, AttachesFlagsToCoveredWords) {
    Document doc = two_sentences();
    // Ranges end exclusively: [0, 2) in sentence 0 covers words 0 and 1, so word 0 gets only start
    // and word 1 only end. [1, 2) in sentence 1 covers only document word 4 and is mention 1, the
    // representative, so it gets all three flags. The third mention is an empty range and is
    // accepted.
    doc.set_coref({chain_of({CorefMention(0, at(0), at(2)), CorefMention(1, at(1), at(2)),
                             CorefMention(1, at(2), at(2))},
                            1),
                   chain_of({}, std::nullopt, 1)});
    const WordSequence words = doc.words();
    EXPECT_EQ(flags_of(words.at(0)), (std::vector<Flags>{{true, false, false}}));
    EXPECT_EQ(flags_of(words.at(1)), (std::vector<Flags>{{false, true, false}}));
    // Word 2 lies at the exclusive end of the first mention and is not covered.
    EXPECT_TRUE(flags_of(words.at(2)).empty());
    EXPECT_TRUE(flags_of(words.at(3)).empty());
    EXPECT_EQ(flags_of(words.at(4)), (std::vector<Flags>{{true, true, true}}));
    ASSERT_EQ(doc.coref().size(), 2u);
    // The attachment points at the very chain object the document stores.
    EXPECT_EQ(words.at(4).coref_chains()[0].chain().get(), doc.coref()[0].get());
    // A chain without mentions stays in the list even though it attaches nothing.
    EXPECT_TRUE(doc.coref()[1]->mentions().empty());
    // A word built on no_row reads no attachments instead of failing.
    EXPECT_TRUE(Word(doc.storage(), no_row, 0).coref_chains().empty());
}

TEST(CorefChainsTest, ZeroMentionsNameOneEmptyWord) {
    Document doc = two_sentences();
    // Mention 0 names empty word 3.1 of sentence 1 with equal start and end; mention 1 covers only
    // word 0, so both words get start and end together.
    doc.set_coref({chain_of({CorefMention(1, zero(3, 1), zero(3, 1)), CorefMention(0, at(0), at(1))}, 0)});
    const Word empty = doc.sentences().at(1).empty_words().at(0);
    // Never representative, even when the representative index names it.
    EXPECT_EQ(flags_of(empty), (std::vector<Flags>{{true, true, false}}));
    // Mention 1 is not the representative, so word 0 has no representative flag.
    EXPECT_EQ(flags_of(doc.words().at(0)), (std::vector<Flags>{{true, true, false}}));
}

TEST(CorefChainsTest, OneAttachmentPerMentionInOrder) {
    Document doc = two_sentences();
    // Word 1 is covered by all three mentions: inside [0, 3) without touching either end, as the
    // whole of the representative [1, 2), and as the start of chain 1's representative [1, 3).
    doc.set_coref({chain_of({CorefMention(0, at(0), at(3)), CorefMention(0, at(1), at(2))}, 1),
                   chain_of({CorefMention(0, at(1), at(3))}, 0, 1)});
    const auto attachments = doc.words().at(1).coref_chains();
    // One attachment per covering mention, so the same chain can appear twice on a word.
    ASSERT_EQ(attachments.size(), 3u);
    EXPECT_EQ(attachments[0].chain()->index(), 0);
    EXPECT_EQ(flags_of(doc.words().at(1)), (std::vector<Flags>{{false, false, false},
                                                                {true, true, true},
                                                                {true, false, true}}));
    EXPECT_EQ(attachments[2].chain()->index(), 1);
}

TEST(CorefChainsTest, RejectsBadMentions) {
    struct Case {
        const char* name;
        CorefMention mention;
        std::string message;
    };
    // Sentence 0 has no empty words and sentence 1 has only 3.1, so zero(3, 1) in sentence 0 and
    // zero(3, 2) anywhere have no match; at(3) is the largest valid end because each sentence has
    // three words.
    const Case cases[] = {
        {"sentence beyond the document", CorefMention(2, at(0), at(1)),
         "a coreference mention has an invalid sentence index"},
        {"word range past the sentence", CorefMention(0, at(0), at(4)), "a coreference mention has an invalid word range"},
        {"reversed word range", CorefMention(0, at(2), at(1)), "a coreference mention has an invalid word range"},
        {"negative start", CorefMention(0, at(-1), at(1)), "a coreference mention has an invalid word range"},
        {"zero mention ending elsewhere", CorefMention(1, zero(3, 1), zero(3, 2)),
         "a zero coreference mention must name one empty word"},
        {"zero mention ending on a regular position", CorefMention(1, zero(3, 1), at(3)),
         "a zero coreference mention must name one empty word"},
        {"regular mention ending on an empty word", CorefMention(1, at(0), zero(3, 1)),
         "a zero coreference mention must name one empty word"},
        {"empty word of another sentence", CorefMention(0, zero(3, 1), zero(3, 1)),
         "a zero coreference mention has no matching empty word"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = two_sentences();
        // Starting state: one chain covering all of sentence 1, document words 3 to 5, with
        // mention 0 as representative.
        doc.set_coref({chain_of({CorefMention(1, at(0), at(3))}, 0, 5)});
        const auto old_chain = doc.coref().front();
        // The bad mention comes after a good one in a later chain: nothing may change.
        expect_error<std::out_of_range>(
            [&] { doc.set_coref({chain_of({CorefMention(0, at(0), at(1))}), chain_of({c.mention})}); }, c.message);
        // The good first chain of the failed call must not appear either, and word 0 must not get
        // its attachment.
        ASSERT_EQ(doc.coref().size(), 1u);
        EXPECT_EQ(doc.coref().front().get(), old_chain.get());
        EXPECT_TRUE(doc.words().at(0).coref_chains().empty());
        // Word 3 still carries the old start and representative flags.
        EXPECT_EQ(flags_of(doc.words().at(3)), (std::vector<Flags>{{true, false, true}}));
        EXPECT_EQ(doc.words().at(5).coref_chains().front().chain().get(), old_chain.get());
    }
}

TEST(CorefChainsTest, ReplacesEarlierChains) {
    Document doc = two_sentences();
    doc.set_coref({chain_of({CorefMention(0, at(0), at(3))})});
    // The second call drops the attachments of the first, so word 0 loses its flag instead of
    // keeping both.
    doc.set_coref({chain_of({CorefMention(1, at(0), at(1))})});
    ASSERT_EQ(doc.coref().size(), 1u);
    EXPECT_TRUE(doc.words().at(0).coref_chains().empty());
    EXPECT_EQ(doc.words().at(3).coref_chains().size(), 1u);
    // An empty list clears chains and attachments alike.
    doc.set_coref({});
    EXPECT_TRUE(doc.coref().empty());
    EXPECT_TRUE(doc.words().at(3).coref_chains().empty());
}

}  // namespace
}  // namespace quorvel
