/*
 * Tests the CoNLL-U writer by building `Document`s from `SentenceInput`s made with the shared test
 * helpers. Each test compares `Sentence::to_conll`, `Document::to_conll` or single rows from
 * `detail::write_conll_word` against expected text. The helpers `line` and `bare` build the
 * expected tab-separated rows, and `body_ids` pulls the first column from the non-comment lines.
 * The tests cover generated versus stored comments, field escaping, range lines for multi-word
 * tokens, where empty words go and the blank lines between sentences.
 */
#include "document/conll_writer.hpp"

#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::make_empty_word;
using testing::make_mwt;
using testing::make_sentence;
using testing::make_token;

// Joins with a tab only between columns, so ten columns give nine tabs and no trailing tab, as the
// final loop of the escaping test counts.
std::string line(const std::vector<std::string>& columns) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? "\t" : "") + columns[i];
    return out;
}

// A word row with only the id and form filled and the other eight columns as underscores.
std::string bare(const std::string& id, const std::string& form) {
    return line({id, form, "_", "_", "_", "_", "_", "_", "_", "_"});
}

// Splits on line feeds and skips blank and `#` lines. The `<=` bound also visits the text after
// the last line feed, so output without a trailing newline still yields its last row. A row
// without a tab is taken whole, because `find` returns npos.
std::vector<std::string> body_ids(const std::string& conll) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start <= conll.size()) {
        std::size_t end = conll.find('\n', start);
        if (end == std::string::npos) end = conll.size();
        const std::string text = conll.substr(start, end - start);
        if (!text.empty() && text[0] != '#') ids.push_back(text.substr(0, text.find('\t')));
        start = end + 1;
    }
    return ids;
}

TEST(ConllWriterTest, SimpleSentence) {
    SentenceInput sentence = make_sentence({"Hello", "world"});
    sentence.sent_id = "s1";
    sentence.text = "Hello world";
    const Document doc("", {sentence});
    EXPECT_EQ(doc.sentences().at(0).to_conll(),
              "# sent_id = s1\n# text = Hello world\n" + bare("1", "Hello") + "\n" + bare("2", "world"));
    // With one sentence the document output equals the sentence output, so no separator or
    // trailing newline is added.
    EXPECT_EQ(doc.to_conll(), doc.sentences().at(0).to_conll());
}

TEST(ConllWriterTest, CommentsReplaceGeneratedLinesByPrefix) {
    SentenceInput sentence = make_sentence({"a"});
    sentence.sent_id = "ignored";
    sentence.text = "a";
    // "# sent_idea" begins with "# sent_id" and "# texts" with "# text", so both generated lines
    // are suppressed and the stored `sent_id` "ignored" never appears.
    sentence.comments = {"# sent_idea", "# texts"};
    EXPECT_EQ(Document("", {sentence}).to_conll(), "# sent_idea\n# texts\n" + bare("1", "a"));

    SentenceInput untitled = make_sentence({"b"});
    // An empty text gives no text comment at all, as the expected output of the fourth sentence
    // shows.
    untitled.text = "";
    const Document doc("", {make_sentence({"x"}), make_sentence({"y"}), make_sentence({"z"}), untitled});
    // With the stored id absent, the writer falls back to the sentence's index, 3 here.
    doc.storage()->sentences.sent_id[3] = absent_id;  // only a hand-made storage lacks a sent_id
    EXPECT_EQ(doc.sentences().at(3).to_conll(), "# sent_id = 3\n" + bare("1", "b"));
}

// A stored comment that is empty or lacks the mark would be a blank line inside the sentence or be read
// as a word line; it is written as a comment, and counts as one for the generated lines.
TEST(ConllWriterTest, EveryCommentLineStartsWithTheMark) {
    SentenceInput sentence = make_sentence({"a"});
    sentence.text = "a";
    // Expected: an empty comment becomes "#", a comment without the mark gets "# ", and the tab in
    // "1\tx" becomes a space. "sent_id = s9" is prefixed into a sent_id comment, so no sent_id
    // line is generated, while the text line still is.
    sentence.comments = {"", "plain", "1\tx", "sent_id = s9", "#", "#tight"};
    EXPECT_EQ(Document("", {sentence}).to_conll(),
              "#\n# plain\n# 1 x\n# sent_id = s9\n#\n#tight\n# text = a\n" + bare("1", "a"));
}

TEST(ConllWriterTest, WordColumns) {
    SentenceInput sentence = make_sentence({"un", "done", "x", "y"});
    WordInput& first = sentence.tokens[0].words[0];
    // An empty lemma and a literal "_" lemma (`second`) are both written as "_".
    first.lemma = "";
    first.upos = "ADV";
    first.xpos = "RB";
    first.feats = "A=B";
    first.head = 0;
    first.deprel = "root";
    first.deps = "0:root";
    first.misc = "SpaceAfter=No";
    first.morphemes = {"un", "done"};
    WordInput& second = sentence.tokens[1].words[0];
    second.lemma = "_";
    second.misc = "";
    second.morphemes = {"do", "ne"};
    // A negative head is written as given, with no check against the sentence length.
    sentence.tokens[2].words[0].head = -3;
    sentence.tokens[3].misc = "TokenMisc=1";  // a single-word token's own misc is not written
    const Document doc("", {sentence});
    const DocumentStorage& storage = *doc.storage();
    EXPECT_EQ(detail::write_conll_word(storage, 0),
              line({"1", "un", "_", "ADV", "RB", "A=B", "0", "root", "0:root", "SpaceAfter=No|Morphemes=un,done"}));
    EXPECT_EQ(detail::write_conll_word(storage, 1), line({"2", "done", "_", "_", "_", "_", "_", "_", "_", "Morphemes=do,ne"}));
    EXPECT_EQ(detail::write_conll_word(storage, 2), line({"3", "x", "_", "_", "_", "_", "-3", "_", "_", "_"}));
    EXPECT_EQ(detail::write_conll_word(storage, 3), bare("4", "y"));
    // Both `absent_id` and pool id 0 are written as "_", while a real id gives its stored string.
    EXPECT_EQ(detail::field_or_underscore(storage.pool, absent_id), "_");
    EXPECT_EQ(detail::field_or_underscore(storage.pool, 0), "_");
    EXPECT_EQ(detail::field_or_underscore(storage.pool, storage.words.upos[0]), "ADV");
}

TEST(ConllWriterTest, RangeLines) {
    // The multi-word token `del` is written as a "1-2" range line ahead of its two word lines. A
    // single-word token whose `id_end` is 4 also gets a "3-4" range line carrying the token misc,
    // yet only one word row.
    SentenceInput sentence;
    TokenInput del = make_mwt(1, "del", {"de", "el"});
    sentence.tokens.push_back(del);
    TokenInput wide = make_token(3, "wide");
    wide.id_end = 4;
    wide.misc = "SpaceAfter=No";
    sentence.tokens.push_back(wide);
    const Document doc("", {sentence});
    EXPECT_EQ(doc.to_conll(), "# sent_id = 0\n# text = delwide\n" + line({"1-2", "del", "_", "_", "_", "_", "_", "_", "_", "_"}) +
                                  "\n" + bare("1", "de") + "\n" + bare("2", "el") + "\n" +
                                  line({"3-4", "wide", "_", "_", "_", "_", "_", "_", "_", "SpaceAfter=No"}) + "\n" +
                                  bare("3", "wide"));
}

TEST(ConllWriterTest, EmptyWordsTakeTheirPlaces) {
    SentenceInput sentence = make_sentence({"a", "b", "c"});
    // Empty words arrive out of order, some from the input and some added to storage later. The
    // output orders them by host and then sub-index, and host 0 goes before word 1.
    sentence.empty_words = {make_empty_word(3, 1), make_empty_word(0, 1)};
    Document doc("", {sentence});
    doc.storage()->add_empty_word(0, make_empty_word(2, 2));
    doc.storage()->add_empty_word(0, make_empty_word(2, 1));
    EXPECT_EQ(body_ids(doc.to_conll()), (std::vector<std::string>{"0.1", "1", "2", "2.1", "2.2", "3", "3.1"}));

    // Within a multi-word token an empty word follows the token's last word.
    SentenceInput mwt;
    mwt.tokens = {make_token(1, "a"), make_mwt(2, "bc", {"b", "c"}), make_token(4, "d")};
    // The empty word hosted by word 2 inside token 2-3 is written after word 3. Host 9 lies past
    // the sentence, so its empty word comes last.
    mwt.empty_words = {make_empty_word(2, 1), make_empty_word(9, 1)};
    const Document with_mwt("", {mwt});
    EXPECT_EQ(body_ids(with_mwt.to_conll()), (std::vector<std::string>{"1", "2-3", "2", "3", "2.1", "4", "9.1"}));
    const auto all = testing::rows_of(with_mwt.sentences().at(0).all_words());
    // Storage rows 0-3 hold the words and rows 4-5 the empty words. `all_words` puts row 4
    // directly after word 2, unlike the CoNLL output, which holds it until the token ends.
    EXPECT_EQ(all, (std::vector<std::uint32_t>{0, 1, 4, 2, 3, 5}));
}

TEST(ConllWriterTest, SentencesAndDocuments) {
    const Document doc("", {SentenceInput{}, make_sentence({"x"})});
    // A sentence with no tokens and no text still writes its sent_id line, ending in a newline.
    EXPECT_EQ(doc.sentences().at(0).to_conll(), "# sent_id = 0\n");
    // Sentences are joined by a blank-line separator. The first sentence's own trailing newline
    // plus that separator leaves two empty lines before the next sent_id.
    EXPECT_EQ(doc.to_conll(), "# sent_id = 0\n\n\n# sent_id = 1\n# text = x\n" + bare("1", "x"));
}

// No field or comment may break the line and column structure of CoNLL-U:
// tabs, line feeds and carriage returns are written as spaces.
TEST(ConllWriterTest, TabsAndLineBreaksNeverReachTheOutput) {
    SentenceInput sentence;
    sentence.sent_id = "id\twith\ntab";
    sentence.text = "first line\r\nsecond\tline";
    sentence.comments = {"# note = a\nb", "# global.columns\t= x"};
    TokenInput token = make_mwt(1, "t\tok", {"w\n1", "w\r2"});
    token.misc = "A=\t1";
    WordInput& word = token.words[0];
    word.lemma = "l\te";
    word.upos = "U\n";
    word.xpos = "\r";
    word.feats = "F=1\t";
    word.deprel = "d\ne";
    word.deps = "0:\troot";
    word.misc = "M=\n";
    word.morphemes = {"m\t1", "m\n2"};
    sentence.tokens.push_back(token);
    sentence.empty_words.push_back(make_empty_word(1, 1, "e\tmpty"));
    const Document doc("", {sentence});
    const std::string out = doc.to_conll();
    // A carriage return is turned into a space too, so "\r\n" in the text becomes two spaces, as
    // the expected text line shows.
    EXPECT_EQ(out.find('\r'), std::string::npos);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Expected lines: two comments, sent_id, text, the range line, two word rows and one
    // empty-word row. No trailing newline follows, so no empty ninth line appears.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "# note = a b");
    EXPECT_EQ(lines[1], "# global.columns = x");
    EXPECT_EQ(lines[2], "# sent_id = id with tab");
    EXPECT_EQ(lines[3], "# text = first line  second line");
    EXPECT_EQ(lines[4], line({"1-2", "t ok", "_", "_", "_", "_", "_", "_", "_", "A= 1"}));
    // The xpos "\r" becomes a single space rather than "_", so a whitespace-only value is not
    // treated as empty.
    EXPECT_EQ(lines[5], line({"1", "w 1", "l e", "U ", " ", "F=1 ", "_", "d e", "0: root", "M= |Morphemes=m 1,m 2"}));
    EXPECT_EQ(lines[6], bare("2", "w 2"));
    EXPECT_EQ(lines[7], bare("1.1", "e mpty"));
    for (std::size_t i = 4; i < lines.size(); ++i) {
        // Every body row must keep exactly ten columns once embedded tabs are replaced.
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 9) << lines[i];
    }
    // The stored values are unchanged.
    EXPECT_EQ(doc.words().at(0).lemma(), std::optional<std::string>("l\te"));
}

}  // namespace
}  // namespace quorvel
