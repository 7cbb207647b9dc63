// A document read back into records: built again from them, it is the same document, field by field, with
// the same CoNLL-U; what the records cannot carry (trees, coreference) is what a rebuild loses.

#include <string>
#include <vector>

#include "document/sentence_inputs.hpp"
#include "document_test_support.hpp"

namespace quorvel {
namespace {

using detail::document_sentence_inputs;
using testing::make_empty_word;
using testing::make_word;

// Absent values print as "-" and present ones quoted, so a present empty string shows as '' and
// stays distinct from an absent value.
std::string value(const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "-"; }
std::string value(const std::optional<std::int32_t>& number) { return number ? std::to_string(*number) : "-"; }
std::string value(const std::optional<std::uint32_t>& number) { return number ? std::to_string(*number) : "-"; }
std::string value(const std::optional<bool>& flag) { return flag ? (*flag ? "yes" : "no") : "-"; }
// Items are quoted and written with no separator, so {"d", "i"} prints as ['d''i'].
std::string value(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items) out += "'" + item + "'";
    return out + "]";
}

// One line per word: id.empty_index, every annotation column, "@start:end" offsets, the
// manual-expansion flag and the morphemes.
std::string describe(const Word& word) {
    return std::to_string(word.id()) + "." + value(word.empty_index()) + " '" + word.text() + "' " +
           value(word.lemma()) + " " + value(word.upos()) + " " + value(word.xpos()) + " " + value(word.feats()) +
           " " + value(word.head()) + " " + value(word.deprel()) + " " + value(word.deps()) + " " +
           value(word.misc()) + " @" + value(word.start_char()) + ":" + value(word.end_char()) + " " +
           value(word.manual_expansion()) + " " + value(word.morphemes()) + "\n";
}

// Every value the views show, one line per sentence, token, word, empty word and entity.
std::string describe(const Document& document) {
    std::string out;
    for (const Sentence& sentence : document.sentences()) {
        out += "sentence '" + sentence.text() + "' " + value(sentence.sent_id()) + " " + value(sentence.speaker()) +
               " " + value(sentence.doc_id()) + " " + value(sentence.sentiment()) + " " +
               value(sentence.comments()) + "\n";
        for (const Token& token : sentence.tokens()) {
            // A single-word token prints as e.g. "1-1", and a multi-word token as its id range
            // "4-5".
            const auto [first, last] = token.id_range();
            out += " token " + std::to_string(first) + "-" + std::to_string(last) + " '" + token.text() + "' " +
                   value(token.misc()) + " " + value(token.ner()) + " " + value(token.multi_ner()) + " @" +
                   value(token.start_char()) + ":" + value(token.end_char()) + " " +
                   value(token.manual_expansion()) + " '" + token.spaces_before() + "' '" + token.spaces_after() +
                   "'\n";
            for (const Word& word : token.words()) out += "  word " + describe(word);
        }
        for (const Word& word : sentence.empty_words()) out += " empty " + describe(word);
        // Lists regular and empty words in their combined order, so a rebuild must also keep how
        // empty words interleave with regular words.
        for (const Word& word : sentence.all_words()) {
            out += " in order " + std::to_string(word.id()) + "." + value(word.empty_index()) + "\n";
        }
    }
    for (const Span& span : document.ents()) {
        out += "entity '" + span.text() + "' " + span.type() + " @" + value(span.start_char()) + ":" +
               value(span.end_char()) + "\n";
    }
    return out;
}

// Two sentences over "Ms Rossi went della casa. Bye": a multi-word token with full words, entity tags, MISC,
// spacing, every sentence value, empty words of the input and one added after building, and present empty
// strings beside absent values.
Document small_document() {
    SentenceInput first;
    first.sent_id = "s1";
    first.speaker = "Anna";
    first.sentiment = 0;
    first.comments = {"# newdoc id = d1", "# note = first"};

    TokenInput ms;
    ms.id_start = ms.id_end = 1;
    ms.text = "Ms";
    ms.ner = "B-PER";
    ms.multi_ner = {"B-PER", "O"};
    ms.start_char = 0;
    ms.end_char = 2;
    WordInput ms_word = make_word(1, "Ms");
    // A present empty lemma, kept apart from the absent lemmas of other words.
    ms_word.lemma = "";
    ms_word.upos = "PROPN";
    ms_word.head = 2;
    ms_word.deprel = "compound";
    ms_word.misc = "Translit=ms";
    ms.words.push_back(ms_word);

    TokenInput rossi;
    rossi.id_start = rossi.id_end = 2;
    rossi.text = "Rossi";
    rossi.ner = "E-PER";
    rossi.misc = "Entity=(person)";
    rossi.start_char = 3;
    rossi.end_char = 8;
    WordInput rossi_word = make_word(2, "Rossi");
    rossi_word.head = 3;
    rossi_word.deprel = "nsubj";
    rossi_word.deps = "3:nsubj";
    // An explicit false, as opposed to an absent flag.
    rossi_word.manual_expansion = false;
    rossi.words.push_back(rossi_word);

    TokenInput went;
    went.id_start = went.id_end = 3;
    went.text = "went";
    went.start_char = 9;
    went.end_char = 13;
    went.words.push_back(make_word(3, "went"));

    TokenInput della;
    della.id_start = 4;
    della.id_end = 5;
    della.text = "della";
    della.misc = "SpaceAfter=No";
    della.ner = "S-LOC";
    della.start_char = 14;
    della.end_char = 19;
    della.manual_expansion = true;
    WordInput di = make_word(4, "di");
    di.lemma = "di";
    di.upos = "ADP";
    di.xpos = "E";
    // The literal string "_" as a value, not as a missing column.
    di.feats = "_";
    di.head = 0;
    di.deprel = "root";
    di.manual_expansion = true;
    di.morphemes = {"d", "i"};
    WordInput la = make_word(5, "la");
    la.feats = "Definite=Def|Gender=Fem";
    // "la" covers characters 17–19, the tail of "della" at 14–19, so words carry offsets of their
    // own inside a multi-word token.
    la.start_char = 17;
    la.end_char = 19;
    della.words = {di, la};

    TokenInput casa;
    casa.id_start = casa.id_end = 6;
    casa.text = "casa";
    // Non-default spacing before a token, which the records must carry.
    casa.spaces_before = "~";
    casa.start_char = 20;
    casa.end_char = 24;
    casa.words.push_back(make_word(6, "casa"));
    first.tokens = {ms, rossi, went, della, casa};
    // The expected line "empty 0.2 'pro' 'pro'" shows this second empty word as id 0, index 2,
    // with a lemma and deps of its own.
    first.empty_words.push_back(make_empty_word(3, 1, "went-again"));
    WordInput elided = make_empty_word(0, 2, "pro");
    elided.lemma = "pro";
    elided.deps = "3:nsubj";
    first.empty_words.push_back(elided);

    SentenceInput second;
    // An explicit sentence text, alongside the first sentence, which has none set.
    second.text = "Bye";
    second.doc_id = "d1";
    second.sentiment = 2;
    TokenInput bye;
    bye.id_start = bye.id_end = 1;
    bye.text = "Bye";
    bye.spaces_after = "\n";
    bye.manual_expansion = false;
    second.tokens = {bye};

    Document document("Ms Rossi went della casa. Bye", {first, second});
    // An empty word added to sentence 1 after building; the expected "empty 1.1 'added'" shows
    // that the records include such later additions.
    document.storage()->add_empty_word(1, make_empty_word(1, 1, "added"));
    return document;
}

TEST(SentenceInputsTest, ADocumentBuiltFromItsRecordsIsTheSameDocument) {
    const Document original = small_document();
    const std::string described = describe(original);
    // The fixture reaches every kind of value the records carry.
    for (const char* shown : {"word 4.- 'di' 'di' 'ADP' 'E' '_' 0 'root' - - @-:- yes ['d''i']",
                              "word 1.- 'Ms' '' 'PROPN'", "empty 1.1 'added'", "empty 0.2 'pro' 'pro'",
                              "entity 'Ms Rossi' PER @0:8", "entity 'della' LOC", "sentence 'Bye' '1' - 'd1' 2 []"}) {
        EXPECT_NE(described.find(shown), std::string::npos) << shown << "\n" << described;
    }

    // Reads the built storage back into one input record per sentence. Building again from them
    // with the same text must reproduce every described value and the CoNLL-U.
    const std::vector<SentenceInput> records = document_sentence_inputs(*original.storage());
    const Document rebuilt(original.text(), records);
    EXPECT_EQ(describe(rebuilt), described);
    EXPECT_EQ(rebuilt.to_conll(), original.to_conll());
    EXPECT_EQ(rebuilt.num_words(), original.num_words());

    // Read back once more, the records give the same document again.
    EXPECT_EQ(describe(Document(original.text(), document_sentence_inputs(*rebuilt.storage()))), described);
}

// Replacing storage with its own records keeps the described values and the document language. It
// clears the constituency tree, the coreference chains and each word's chain links, which are not
// in the records.
TEST(SentenceInputsTest, ReplacingWithTheRecordsKeepsTheAnalysisAndDropsWhatRecordsCannotCarry) {
    const Document document = small_document();
    document.set_lang("it");
    document.sentences().at(0).set_constituency(ConstituencyTree("ROOT", {ConstituencyTree("x", {})}));
    document.set_coref({CorefChain(0, {CorefMention(0, {0, std::nullopt}, {1, std::nullopt})}, "Ms Rossi", 0)});
    const std::string described = describe(document);
    const std::string conll = document.to_conll();

    // Replaces the storage contents in place, so `document` itself is checked afterwards.
    document.storage()->replace(document_sentence_inputs(*document.storage()));
    EXPECT_EQ(describe(document), described);
    EXPECT_EQ(document.lang(), std::optional<std::string>("it"));
    EXPECT_FALSE(document.sentences().at(0).constituency().has_value());
    EXPECT_TRUE(document.coref().empty());
    EXPECT_TRUE(document.words().at(0).coref_chains().empty());
    EXPECT_EQ(document.to_conll(), conll);
}

// A document with text but no sentences yields no records. One empty input sentence yields one
// record with no tokens, no text, and sent_id "0" from its index.
TEST(SentenceInputsTest, NoSentencesGiveNoRecords) {
    EXPECT_TRUE(document_sentence_inputs(*Document("text without sentences").storage()).empty());
    const std::vector<SentenceInput> records = document_sentence_inputs(*Document("", {SentenceInput{}}).storage());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].tokens.empty());
    EXPECT_FALSE(records[0].text.has_value());
    EXPECT_EQ(records[0].sent_id, std::optional<std::string>("0"));
}

}  // namespace
}  // namespace quorvel
