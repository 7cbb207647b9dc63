/*
 * Checks the row views Sentence, Token, Word and Span: their construction checks, the synthetic
 * root word, identity comparison, navigation between units, setters and the column sentinels that
 * read as no value, and what happens once the rows behind a view are replaced or removed. A view
 * holds a storage pointer and a row and checks the row at each call, so a view that outlives its
 * row throws its own "invalid ... view" message instead of reading stale data. Setters write into
 * the shared storage, so every other view of the same row sees the change at once.
 */
#include <functional>
#include <stdexcept>

#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::expect_error;
using testing::make_empty_word;
using testing::make_mwt;
using testing::make_sentence;
using testing::make_token;

// Every root setter must fail with this message.
const std::string root_message = "the synthetic ROOT word is immutable";

// The resulting rows: sentences 0 and 1; tokens I, ran, del, wide at rows 0 to 3; words I, ran,
// de, el, wide at rows 0 to 4, plus the empty word at row 5; and one entity span at row 0, from
// the S-PER tag on "I".
Document sample() {
    SentenceInput first = make_sentence({"I", "ran"});
    first.tokens[0].ner = "S-PER";
    SentenceInput second;
    second.tokens.push_back(make_mwt(1, "del", {"de", "el"}));
    TokenInput wide = make_token(3, "wide");
    wide.id_end = 4;  // an id range of two with one word
    second.tokens.push_back(wide);
    second.empty_words.push_back(make_empty_word(1, 1));
    return Document("", {first, second});
}

TEST(ViewsTest, ConstructorsCheckTheirRows) {
    const Document doc = sample();
    const auto& storage = doc.storage();
    // Each constructor rejects a null storage or a row past its table: there are 2 sentences, 4
    // tokens, 6 word rows counting the empty word, and 1 span.
    expect_error<std::out_of_range>([&] { Sentence(storage, 2); }, "invalid sentence view");
    expect_error<std::out_of_range>([&] { Sentence(nullptr, 0); }, "invalid sentence view");
    expect_error<std::out_of_range>([&] { Token(storage, 4); }, "invalid token view");
    expect_error<std::out_of_range>([&] { Token(nullptr, 0); }, "invalid token view");
    expect_error<std::out_of_range>([&] { Word(storage, 6, no_row); }, "invalid word view");
    // A word with neither a word row nor a sentence row is rejected, since the root form needs the
    // sentence row.
    expect_error<std::out_of_range>([&] { Word(storage, no_row, no_row); }, "invalid word view");
    expect_error<std::out_of_range>([&] { Word(nullptr, 0, no_row); }, "invalid word view");
    expect_error<std::out_of_range>([&] { Span(storage, 1); }, "invalid span view");
    expect_error<std::out_of_range>([&] { Span(nullptr, 0); }, "invalid span view");
    EXPECT_EQ(Word(storage, 5, no_row).empty_index(), 1);  // empty words are rows too
}

TEST(ViewsTest, RootWord) {
    const Document doc = sample();
    // No word row plus sentence row 1 is the root word of sentence 1: id 0, text "ROOT", every
    // other field empty.
    const Word root(doc.storage(), no_row, 1);
    EXPECT_TRUE(root.is_root());
    EXPECT_EQ(root.index(), no_row);
    EXPECT_EQ(root.id(), 0);
    EXPECT_EQ(root.text(), "ROOT");
    EXPECT_EQ(root.empty_index(), std::nullopt);
    for (const auto& value : {root.lemma(), root.upos(), root.xpos(), root.feats(), root.deprel(), root.deps(),
                              root.misc()}) {
        EXPECT_EQ(value, std::nullopt);
    }
    EXPECT_EQ(root.head(), std::nullopt);
    EXPECT_EQ(root.start_char(), std::nullopt);
    EXPECT_EQ(root.end_char(), std::nullopt);
    EXPECT_EQ(root.manual_expansion(), std::nullopt);
    EXPECT_TRUE(root.morphemes().empty());
    EXPECT_TRUE(root.coref_chains().empty());
    EXPECT_EQ(root.parent(), std::nullopt);
    EXPECT_EQ(root.sent().index(), 1u);

    // Even set_text("") and setters that clear a field report the root message, so the root check
    // runs before any other validation.
    const std::function<void()> setters[] = {
        [&] { root.set_text(""); },
        [&] { root.set_text("x"); },
        [&] { root.set_lemma(std::string("x")); },
        [&] { root.set_upos(std::nullopt); },
        [&] { root.set_xpos(std::nullopt); },
        [&] { root.set_feats(std::nullopt); },
        [&] { root.set_deprel(std::nullopt); },
        [&] { root.set_deps(std::nullopt); },
        [&] { root.set_misc(std::nullopt); },
        [&] { root.set_head(1); },
        [&] { root.set_morphemes({"a"}); },
    };
    for (const auto& setter : setters) expect_error<std::logic_error>(setter, root_message);

    const Word stray(doc.storage(), no_row, 7);  // accepted; fails only when its sentence is asked for
    expect_error<std::out_of_range>([&] { stray.sent(); }, "invalid sentence view");
}

TEST(ViewsTest, IdentityNotContent) {
    const Document doc = sample();
    const Document copy = doc;
    const Document twin = sample();
    // doc and copy give the same view because copying a Document shares its storage; twin has
    // separate storage, so its views never match.
    EXPECT_TRUE(doc.tokens().at(0).same_view(copy.tokens().at(0)));
    EXPECT_FALSE(doc.tokens().at(0).same_view(twin.tokens().at(0)));
    EXPECT_FALSE(doc.tokens().at(0).same_view(doc.tokens().at(1)));
    // For same_view the sentence row is part of identity, unlike membership in the sequences test,
    // so word row 0 with and without sentence row 0 are different views.
    EXPECT_FALSE(Word(doc.storage(), 0, no_row).same_view(Word(doc.storage(), 0, 0)));
    // Root words are the same view exactly when their sentence rows match.
    EXPECT_TRUE(Word(doc.storage(), no_row, 0).same_view(Word(doc.storage(), no_row, 0)));
    EXPECT_FALSE(Word(doc.storage(), no_row, 0).same_view(Word(doc.storage(), no_row, 1)));
    EXPECT_TRUE(doc.sentences().at(1).same_view(Sentence(copy.storage(), 1)));
    EXPECT_TRUE(doc.ents().at(0).same_view(Span(doc.storage(), 0)));
    EXPECT_TRUE(doc.ents().at(0).doc().same_storage(doc));
    EXPECT_TRUE(doc.sentences().at(0).doc().same_storage(doc));
}

TEST(ViewsTest, NavigatesBetweenUnits) {
    const Document doc = sample();
    // Token row 2 is the multi-word token "del", ids 1 to 2, whose words are "de" and "el".
    const Token del = doc.tokens().at(2);
    EXPECT_TRUE(del.is_mwt());
    EXPECT_EQ(del.id_range(), std::make_pair(1, 2));
    EXPECT_EQ(del.sent().index(), 1u);
    EXPECT_EQ(del.words().at(1).text(), "el");
    // A word of a multi-word token has that token as its parent.
    EXPECT_TRUE(del.words().at(1).parent()->same_view(del));
    const Token wide = doc.tokens().at(3);
    // An id range of two is not enough for a multi-word token; "wide" has only one word.
    EXPECT_FALSE(wide.is_mwt());
    EXPECT_EQ(wide.id_range(), std::make_pair(3, 4));
    const Word empty = doc.sentences().at(1).empty_words().at(0);
    // Empty words belong to no token.
    EXPECT_EQ(empty.parent(), std::nullopt);
    EXPECT_EQ(empty.sent().index(), 1u);
    EXPECT_EQ(doc.words().at(2).sent().index(), 1u);
    EXPECT_EQ(doc.ents().at(0).sent().index(), 0u);
    EXPECT_EQ(doc.ents().at(0).text(), "I");
    // The span's type is the tag with its position prefix removed: "S-PER" gives "PER".
    EXPECT_EQ(doc.ents().at(0).type(), "PER");
}

TEST(ViewsTest, SettersStoreAndSentinelsReadAsNoValue) {
    const Document doc = sample();
    const Sentence sentence = doc.sentences().at(0);
    sentence.set_sentiment(1);
    EXPECT_EQ(sentence.sentiment(), 1);
    // Storing the column's absent value is the same as clearing the field; both read back as
    // nullopt.
    sentence.set_sentiment(absent_int32);
    EXPECT_EQ(sentence.sentiment(), std::nullopt);
    sentence.set_sentiment(std::nullopt);
    EXPECT_EQ(sentence.sentiment(), std::nullopt);

    const ConstituencyTree tree("ROOT", {ConstituencyTree("x", {})});
    sentence.set_constituency(tree);
    // same_node checks identity, so the stored tree is the same node, not an equal copy.
    EXPECT_TRUE(sentence.constituency()->same_node(tree));
    sentence.set_constituency(std::nullopt);
    EXPECT_EQ(sentence.constituency(), std::nullopt);

    const Word word = doc.words().at(1);
    word.set_lemma(std::string(""));
    // An empty lemma is stored and read back as a value, distinct from no lemma.
    EXPECT_EQ(word.lemma(), std::optional<std::string>(""));
    word.set_lemma(std::nullopt);
    EXPECT_EQ(word.lemma(), std::nullopt);
    word.set_head(std::nullopt);
    EXPECT_EQ(word.head(), std::nullopt);
    // The column's "no head" marker cannot be stored as a head.
    expect_error<std::invalid_argument>([&] { word.set_head(absent_int32); }, "a word head cannot be -2147483648");
    // The rejected head leaves the stored value unchanged.
    EXPECT_EQ(word.head(), std::nullopt);
    word.set_head(-5);  // not checked
    EXPECT_EQ(word.head(), -5);
    word.set_text("sprinted");
    // The change is visible through a fresh view because setters write to the storage, not to the
    // view.
    EXPECT_EQ(doc.words().at(1).text(), "sprinted");
    expect_error<std::invalid_argument>([&] { word.set_text(""); }, "a word must have non-empty text");
    // The rejected empty text leaves the previous text in place.
    EXPECT_EQ(word.text(), "sprinted");
    word.set_upos(std::string("VERB"));
    word.set_xpos(std::string("VBD"));
    word.set_feats(std::string("Tense=Past"));
    word.set_deprel(std::string("root"));
    word.set_deps(std::string("0:root"));
    word.set_misc(std::string("SpaceAfter=No"));
    word.set_morphemes({"sprint", "ed"});
    EXPECT_EQ(word.upos(), std::optional<std::string>("VERB"));
    EXPECT_EQ(word.xpos(), std::optional<std::string>("VBD"));
    EXPECT_EQ(word.feats(), std::optional<std::string>("Tense=Past"));
    EXPECT_EQ(word.deprel(), std::optional<std::string>("root"));
    EXPECT_EQ(word.deps(), std::optional<std::string>("0:root"));
    EXPECT_EQ(word.misc(), std::optional<std::string>("SpaceAfter=No"));
    EXPECT_EQ(word.morphemes(), (std::vector<std::string>{"sprint", "ed"}));

    const Token token = doc.tokens().at(0);
    token.set_manual_expansion(false);
    EXPECT_EQ(token.manual_expansion(), false);
    token.set_manual_expansion(std::nullopt);
    EXPECT_EQ(token.manual_expansion(), std::nullopt);
    expect_error<std::invalid_argument>([&] { token.set_text(""); }, "a token must have non-empty text");
    token.set_text("Me");
    token.set_misc(std::string("A=B"));
    token.set_multi_ner({"S-PER", "O"});
    token.set_spaces_before("");
    token.set_spaces_after("  ");
    EXPECT_EQ(token.text(), "Me");
    EXPECT_EQ(token.misc(), std::optional<std::string>("A=B"));
    EXPECT_EQ(token.multi_ner(), (std::vector<std::string>{"S-PER", "O"}));
    EXPECT_EQ(token.spaces_before(), "");
    EXPECT_EQ(token.spaces_after(), "  ");
    // Changing a token's text does not fill in a character offset; start_char stays unset.
    EXPECT_EQ(token.start_char(), std::nullopt);
    EXPECT_EQ(doc.ents().at(0).text(), "I");  // spans change only on rebuild
}

// Every accessor of a view whose row is gone throws the view's own message.
TEST(ViewsTest, StaleViewsThrowInsteadOfReadingOutOfBounds) {
    Document doc = sample();
    const Sentence sentence = doc.sentences().at(1);
    const Token token = doc.tokens().at(3);
    const Word word = doc.words().at(3);
    const Span span = doc.ents().at(0);
    const WordSequence words = doc.words();
    const TokenSequence tokens = doc.tokens();
    // The storage now holds one sentence with one token and one word, so sentence 1, token 3 and
    // word 3 no longer exist. After rebuild_entities there is no span either, since the new token
    // has no NER tag.
    doc.storage()->replace({make_sentence({"one"})});
    doc.rebuild_entities();

    const std::function<void()> sentence_calls[] = {
        [&] { sentence.text(); },        [&] { sentence.sent_id(); },     [&] { sentence.speaker(); },
        [&] { sentence.doc_id(); },      [&] { sentence.sentiment(); },   [&] { sentence.comments(); },
        [&] { sentence.constituency(); }, [&] { sentence.set_sentiment(1); },
        [&] { sentence.set_constituency(std::nullopt); },
        [&] { sentence.tokens(); },      [&] { sentence.words(); },       [&] { sentence.ents(); },
        [&] { sentence.empty_words(); }, [&] { sentence.all_words(); },   [&] { sentence.to_conll(); },
    };
    for (const auto& call : sentence_calls) expect_error<std::out_of_range>(call, "invalid sentence view");

    const std::function<void()> token_calls[] = {
        [&] { token.sent(); },          [&] { token.id_range(); },       [&] { token.text(); },
        [&] { token.misc(); },          [&] { token.ner(); },            [&] { token.multi_ner(); },
        [&] { token.start_char(); },    [&] { token.end_char(); },       [&] { token.manual_expansion(); },
        [&] { token.spaces_before(); }, [&] { token.spaces_after(); },   [&] { token.is_mwt(); },
        [&] { token.words(); },         [&] { token.set_text("x"); },    [&] { token.set_misc(std::nullopt); },
        [&] { token.set_ner(std::nullopt); }, [&] { token.set_multi_ner({}); },
        [&] { token.set_manual_expansion(true); }, [&] { token.set_spaces_before(""); },
        [&] { token.set_spaces_after(""); },
    };
    for (const auto& call : token_calls) expect_error<std::out_of_range>(call, "invalid token view");

    const std::function<void()> word_calls[] = {
        [&] { word.sent(); },       [&] { word.id(); },          [&] { word.empty_index(); },
        [&] { word.text(); },       [&] { word.lemma(); },       [&] { word.upos(); },
        [&] { word.xpos(); },       [&] { word.feats(); },       [&] { word.head(); },
        [&] { word.deprel(); },     [&] { word.deps(); },        [&] { word.misc(); },
        [&] { word.start_char(); }, [&] { word.end_char(); },    [&] { word.manual_expansion(); },
        [&] { word.morphemes(); },  [&] { word.parent(); },      [&] { word.coref_chains(); },
        [&] { word.set_text("x"); }, [&] { word.set_lemma(std::nullopt); }, [&] { word.set_upos(std::nullopt); },
        [&] { word.set_xpos(std::nullopt); }, [&] { word.set_feats(std::nullopt); },
        [&] { word.set_deprel(std::nullopt); }, [&] { word.set_deps(std::nullopt); },
        [&] { word.set_misc(std::nullopt); }, [&] { word.set_head(1); }, [&] { word.set_morphemes({}); },
    };
    for (const auto& call : word_calls) expect_error<std::out_of_range>(call, "invalid word view");

    const std::function<void()> span_calls[] = {
        [&] { span.sent(); },       [&] { span.text(); },   [&] { span.type(); },  [&] { span.start_char(); },
        [&] { span.end_char(); },   [&] { span.tokens(); }, [&] { span.words(); },
    };
    for (const auto& call : span_calls) expect_error<std::out_of_range>(call, "invalid span view");

    // Old sequences keep their old bounds; positions past the new tables fail.
    expect_error<std::out_of_range>([&] { words.at(3); }, "invalid word view");
    // The old token sequence still has four positions, so position -1 resolves to token row 3.
    expect_error<std::out_of_range>([&] { tokens.at(-1); }, "invalid token view");
    EXPECT_EQ(words.at(0).text(), "one");
}

TEST(ViewsTest, ViewsOfRemovedEmptyWordsThrow) {
    Document doc = sample();
    DocumentStorage& storage = *doc.storage();
    // The returned row identifies the new empty word; its view uses the two-argument constructor.
    const std::uint32_t row = storage.add_empty_word(0, make_empty_word(2, 1, "gen"));
    const Word generated(doc.storage(), row);
    // Both sequences are taken while the generated empty word exists, so their lengths include it.
    const WordSequence empties = doc.sentences().at(0).empty_words();
    const WordSequence all = doc.sentences().at(0).all_words();
    EXPECT_EQ(generated.text(), "gen");
    // After this reset the generated empty word's row is gone, so the view and any sequence
    // position pointing at it throw.
    storage.reset_generated_empty_words();
    expect_error<std::out_of_range>([&] { generated.text(); }, "invalid word view");
    expect_error<std::out_of_range>([&] { generated.set_head(1); }, "invalid word view");
    expect_error<std::out_of_range>([&] { empties.at(0); }, "invalid word view");
    expect_error<std::out_of_range>([&] { all.at(-1); }, "invalid word view");
    // Positions before the removed row still resolve to their words.
    EXPECT_EQ(all.at(0).text(), "I");
}

}  // namespace
}  // namespace quorvel
