// The lemmatizer: equal to its eager reference on random-weight bundles (single words, documents, batches
// of documents), its dictionary rules, its corrections of the encoder-decoder's answers, and bad calls.

#include <gtest/gtest.h>

#include "models/seq2seq/lemma_impl.hpp"
#include "quorvel/models.hpp"
#include "seq2seq_fixture.hpp"
#include "support/expect_error.hpp"

namespace {

using quorvel::Document;
using quorvel::LemmaModelError;
using quorvel::LemmaPlan;
using quorvel::SentenceInput;
using quorvel::Seq2SeqModelError;
using quorvel::Seq2SeqPlan;
using quorvel::TokenInput;
using quorvel::WordInput;
using quorvel::detail::JsonValue;
using quorvel::testing::expect_error;
using seq2seq_test::fixture_dir;
using seq2seq_test::optional_strings;
using seq2seq_test::plan;
using seq2seq_test::reference;
using seq2seq_test::strings;

using Tags = std::vector<std::optional<std::string>>;

// One sentence per `per_sentence` words, one single-word token per word; the text is the words joined.
Document document_of(const std::vector<std::string>& words, const Tags& tags, std::size_t first,
                     std::size_t count, std::size_t per_sentence = 4) {
    std::vector<SentenceInput> sentences;
    for (std::size_t i = first; i < first + count; ++i) {
        if ((i - first) % per_sentence == 0) sentences.emplace_back();
        TokenInput token;
        const auto id = static_cast<std::int32_t>(sentences.back().tokens.size() + 1);
        token.id_start = token.id_end = id;
        token.text = words[i].empty() ? "_" : words[i];
        WordInput word;
        word.id = id;
        word.text = token.text;
        word.upos = tags[i];
        token.words.push_back(word);
        sentences.back().tokens.push_back(token);
    }
    return Document("", sentences);
}

std::vector<std::string> lemmas_of(const Document& document) {
    std::vector<std::string> out;
    const auto words = document.words();
    for (std::size_t i = 0; i < words.size(); ++i) out.push_back(words.at(static_cast<std::int64_t>(i)).lemma().value());
    return out;
}

class LemmaReference : public seq2seq_test::Seq2SeqParamSuite<std::string> {
protected:
    const JsonValue& expected() const { return reference().at("lemma").at(GetParam()); }
    const LemmaPlan& model() const { return plan<LemmaPlan>(GetParam()); }
};

TEST_P(LemmaReference, WordsDocumentsAndBatchesEqualTheReference) {
    auto words = strings(expected().at("words"));
    const Tags tags = optional_strings(expected().at("tags"));
    const auto lemmas = strings(expected().at("lemmas"));
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(model().lemmatize(words[i], tags[i]), lemmas[i]) << "'" << words[i] << "' " << tags[i].value_or("-");
    }

    // Documents cannot hold empty words; the rest go through process and process_bulk in three documents.
    std::vector<std::string> kept_words;
    Tags kept_tags;
    std::vector<std::string> kept_lemmas;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].empty()) continue;
        kept_words.push_back(words[i]);
        kept_tags.push_back(tags[i]);
        kept_lemmas.push_back(lemmas[i]);
    }
    const std::size_t third = kept_words.size() / 3;
    const std::size_t sizes[] = {third, 0, kept_words.size() - 2 * third, third};
    std::vector<Document> singles;
    std::vector<Document> batch;
    std::size_t first = 0;
    for (std::size_t size : sizes) {
        singles.push_back(model().process(document_of(kept_words, kept_tags, first, size)));
        batch.push_back(document_of(kept_words, kept_tags, first, size));
        first += size;
    }
    const std::vector<Document> results = model().process_bulk(batch);
    ASSERT_EQ(results.size(), batch.size());
    std::vector<std::string> all;
    for (std::size_t d = 0; d < results.size(); ++d) {
        EXPECT_TRUE(results[d].same_storage(batch[d]));
        EXPECT_EQ(lemmas_of(results[d]), lemmas_of(singles[d])) << "document " << d;
        for (const std::string& lemma : lemmas_of(results[d])) all.push_back(lemma);
    }
    EXPECT_EQ(all, kept_lemmas);
    EXPECT_TRUE(model().process_bulk({}).empty());
}

INSTANTIATE_TEST_SUITE_P(Bundles, LemmaReference,
                         ::testing::Values("lemma_pos_edit", "lemma_copy", "lemma_beam", "lemma_float64",
                                           "ends_first", "never_ends", "copy_oov", "emits_unk", "emits_sos",
                                           "edit_keep_word", "edit_lower", "lemma_dict", "lemma_dict_caseless"));

class LemmaRules : public seq2seq_test::Seq2SeqSuite {};

TEST_F(LemmaRules, DictionariesDecideInTheirOrder) {
    struct Case {
        const char* bundle;
        const char* word;
        std::optional<std::string> tag;
        const char* lemma;
    };
    const Case cases[] = {
        {"lemma_dict", "mice", "NOUN", "mouse"},
        {"lemma_dict", "is", "VERB", "be"},               // missing under the tag, found under "*"
        {"lemma_dict", "is", std::nullopt, "be"},         // no tag: "_", then "*"
        {"lemma_dict", "data", "NOUN", "datum"},          // a null lemma under the tag falls through to "*"
        {"lemma_dict", "the", "DET", "_"},                // an empty stored lemma
        {"lemma_dict", "ran", "VERB", "run"},
        {"lemma_dict", "ran", "NOUN", "ran"},             // a dictionary-only miss keeps the word
        {"lemma_dict", "Dogs", "PROPN", "Dog"},           // not caseless: spelled as stored
        {"lemma_dict", "dogs", "PROPN", "dogs"},
        {"lemma_dict", "", "NOUN", "_"},                  // a miss of the empty word
        {"lemma_dict_caseless", "Dogs", "NOUN", "dog"},   // looked up as dogs; the entry Dogs never matches
        {"lemma_dict_caseless", "CATS", "X", "cat"},
        {"lemma_dict_caseless", "Birds", "NOUN", "birds"},
        {"lemma_pos_edit", "ran", "VERB", "run"},         // with ensemble_dict a hit is final
        {"lemma_pos_edit", "children", std::nullopt, "child"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plan<LemmaPlan>(c.bundle).lemmatize(c.word, c.tag), c.lemma)
            << c.bundle << " '" << c.word << "' " << c.tag.value_or("-");
    }
}

TEST_F(LemmaRules, WithoutEnsembleTheDictionariesAreNeverConsulted) {
    // lemma_copy has dictionaries off: "mice" goes to the encoder-decoder, which has never heard of mouse.
    const Seq2SeqPlan decoder(fixture_dir() / "lemma_copy");
    const std::string predicted = decoder.predict("mice", std::nullopt).text;
    const std::string lemma = plan<LemmaPlan>("lemma_copy").lemmatize("mice", "NOUN");
    EXPECT_NE(lemma, "mouse");
    EXPECT_TRUE(lemma == predicted || lemma == "mice") << lemma << " / " << predicted;
}

TEST_F(LemmaRules, EditClassesAndSpecialUnitsCorrectThePrediction) {
    const std::pair<const char*, const char*> words[] = {{"Dogs", "dogs"}, {"RAN", "ran"}, {"x", "x"}};
    for (const auto& [word, lower] : words) {
        // Class 1 keeps the word, class 2 lower-cases it.
        EXPECT_EQ(plan<LemmaPlan>("edit_keep_word").lemmatize(word, "NOUN"), word);
        EXPECT_EQ(plan<LemmaPlan>("edit_lower").lemmatize(word, "NOUN"), lower);
        // A decoder that writes only <SOS> (or only <UNK>) leaves the word itself, never the special units.
        EXPECT_EQ(plan<Seq2SeqPlan>("emits_sos").predict(word, std::nullopt).text.substr(0, 5), "<SOS>");
        EXPECT_EQ(plan<LemmaPlan>("emits_sos").lemmatize(word, "NOUN"), word);
        EXPECT_EQ(plan<Seq2SeqPlan>("emits_unk").predict(word, std::nullopt).text.substr(0, 5), "<UNK>");
        EXPECT_EQ(plan<LemmaPlan>("emits_unk").lemmatize(word, "NOUN"), word);
        // An empty prediction leaves the word too.
        EXPECT_EQ(plan<Seq2SeqPlan>("ends_first").predict(word, std::nullopt).text, "");
        EXPECT_EQ(plan<LemmaPlan>("ends_first").lemmatize(word, std::nullopt), word);
    }
    EXPECT_EQ(plan<LemmaPlan>("ends_first").lemmatize("", std::nullopt), "_");
}

TEST_F(LemmaRules, AFailingWordFailsTheCallAndBulkStoresNothing) {
    // A word of broken UTF-8 reaches the encoder-decoder, which cannot encode it (document words are not
    // validated as text). An edit class the lemmatizer has no rule for is refused when the bundle loads.
    const LemmaPlan& model = plan<LemmaPlan>("lemma_copy");
    const char* const invalid = "invalid UTF-8 sequence at byte offset 2";
    expect_error<std::invalid_argument>([&] { model.lemmatize("b\xC3(", "NOUN"); }, invalid);
    const std::vector<std::string> words{"b\xC3(", "cats"};
    const Tags tags{"NOUN", "NOUN"};
    Document single = document_of(words, tags, 0, 2);
    expect_error<std::invalid_argument>([&] { model.process(single); }, invalid);
    for (std::int64_t i = 0; i < 2; ++i) EXPECT_FALSE(single.words().at(i).lemma().has_value()) << i;
    Document batch = document_of(words, tags, 0, 2);
    Document before = document_of(std::vector<std::string>{"dogs"}, Tags{"NOUN"}, 0, 1);
    expect_error<std::invalid_argument>([&] { model.process_bulk({before, batch}); }, invalid);
    EXPECT_FALSE(before.words().at(0).lemma().has_value());
    EXPECT_FALSE(batch.words().at(1).lemma().has_value());
}

TEST_F(LemmaRules, ProcessWritesTheWordsBeforeAFailingOneAndNoneAfter) {
    // The dictionary knows the first two words (and "ran"); the third reaches the model, which cannot
    // encode its broken UTF-8.
    const LemmaPlan& model = plan<LemmaPlan>("lemma_pos_edit");
    const char* const invalid = "invalid UTF-8 sequence at byte offset 3";
    const std::vector<std::string> words{"dogs", "mice", "mi\xC3(", "ran", "fish"};
    const Tags tags{"NOUN", "NOUN", "NOUN", "VERB", "NOUN"};
    Document single = document_of(words, tags, 0, 5, 2);
    expect_error<std::invalid_argument>([&] { model.process(single); }, invalid);
    const std::optional<std::string> expected[] = {"dog", "mouse", std::nullopt, std::nullopt, std::nullopt};
    for (std::int64_t i = 0; i < 5; ++i) EXPECT_EQ(single.words().at(i).lemma(), expected[i]) << i;
    Document batch = document_of(words, tags, 0, 5, 2);
    expect_error<std::invalid_argument>([&] { model.process_bulk({batch}); }, invalid);
    for (std::int64_t i = 0; i < 5; ++i) EXPECT_FALSE(batch.words().at(i).lemma().has_value()) << i;
}

TEST_F(LemmaRules, BadCallsAreRefused) {
    const LemmaPlan::Impl impl(fixture_dir() / "lemma_pos_edit", false);
    expect_error<LemmaModelError>([&] { impl.lemmatize_many({"a", "b"}, {std::nullopt}); },
                                  "lemma word and POS batches must have equal lengths");
    EXPECT_TRUE(impl.lemmatize_many({}, {}).empty());

    const Seq2SeqPlan& tagged = plan<Seq2SeqPlan>("lemma_pos_edit");
    expect_error<Seq2SeqModelError>([&] { tagged.predict("dogs", std::nullopt); },
                                    "this seq2seq bundle requires a POS tag");
    expect_error<Seq2SeqModelError>([&] { tagged.predict_many({"dogs", "cats"}, {"NOUN", std::nullopt}); },
                                    "this seq2seq bundle requires a POS tag");
    expect_error<Seq2SeqModelError>([&] { tagged.predict_many({"a", "b", "c"}, {"NOUN", "NOUN"}); },
                                    "seq2seq text and POS batches must have equal lengths");
    const Seq2SeqPlan& untagged = plan<Seq2SeqPlan>("lemma_copy");
    // The length check comes first, also for a bundle that ignores tags.
    expect_error<Seq2SeqModelError>([&] { untagged.predict_many({"a"}, {}); },
                                    "seq2seq text and POS batches must have equal lengths");
    expect_error<Seq2SeqModelError>([&] { untagged.predict("dogs", std::nullopt, 0); }, "beam size must be positive");
    expect_error<Seq2SeqModelError>([&] { untagged.predict_many({"dogs"}, {std::nullopt}, -2); },
                                    "beam size must be positive");
    expect_error<std::invalid_argument>([&] { untagged.predict("a\xc3(", std::nullopt); },
                                        "invalid UTF-8 sequence at byte offset 2");
    // A tag the vocabulary lacks is the unknown tag, not an error.
    EXPECT_EQ(tagged.predict("dogs", "NO-SUCH-TAG").text, tagged.predict("dogs", "<UNK>").text);
}

}  // namespace
