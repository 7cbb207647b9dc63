// Rebuilding documents after expansion: marked tokens get the words of their expansions, ids are numbered
// from 1 in every sentence, manually expanded tokens keep their words with heads that follow the new ids,
// other multi-word tokens and empty words move with the renumbering, and a document without marked tokens
// is left alone.

#include <gtest/gtest.h>

#include <c10/util/Exception.h>

#include "quorvel/models.hpp"
#include "seq2seq_fixture.hpp"

namespace {

using quorvel::ConstituencyTree;
using quorvel::CorefChain;
using quorvel::CorefMention;
using quorvel::Document;
using quorvel::MWTPlan;
using quorvel::SentenceInput;
using quorvel::TokenInput;
using quorvel::WordInput;
using seq2seq_test::plan;

// Builds one sentence over a growing document text; token offsets follow the text (ASCII only).
class Sentences {
public:
    // A tokenizer-like token: one word with the token's text and offsets, head and relation given.
    Sentences& token(const std::string& text, std::optional<std::string> misc = std::nullopt, int head = 0) {
        TokenInput& made = add(text, std::move(misc));
        WordInput word;
        word.id = made.id_start;
        word.text = text;
        word.head = head;
        word.deprel = "dep";
        word.deps = std::to_string(head) + ":dep";
        made.words.push_back(word);
        return *this;
    }
    // A token whose words the caller supplied: (id, text, head) each.
    Sentences& manual(const std::string& text, const std::vector<std::tuple<int, std::string, int>>& words) {
        TokenInput& made = add(text, std::nullopt);
        made.manual_expansion = true;
        made.id_start = std::get<0>(words.front());
        made.id_end = std::get<0>(words.back());
        for (const auto& [id, form, head] : words) {
            WordInput word;
            word.id = id;
            word.text = form;
            word.head = head;
            word.deprel = "rel" + std::to_string(id);
            word.lemma = form + "-lemma";
            word.manual_expansion = true;
            made.words.push_back(word);
        }
        next_id_ = made.id_end + 1;
        return *this;
    }
    // Words of one token as given, without the marker or the manual flag.
    Sentences& words(const std::string& text, const std::vector<std::pair<int, std::string>>& words) {
        TokenInput& made = add(text, std::nullopt);
        made.id_start = words.front().first;
        made.id_end = words.back().first;
        for (const auto& [id, form] : words) {
            WordInput word;
            word.id = id;
            word.text = form;
            word.head = 1;
            word.deprel = "dep";
            made.words.push_back(word);
        }
        return *this;
    }
    Sentences& empty(int id, int index, const std::string& text) {
        WordInput word;
        word.id = id;
        word.empty_index = index;
        word.text = text;
        sentences_.back().empty_words.push_back(word);
        return *this;
    }
    Sentences& next_sentence() {
        sentences_.emplace_back();
        next_id_ = 1;
        return *this;
    }
    TokenInput& last() { return sentences_.back().tokens.back(); }
    Document document() const { return Document(text_, sentences_); }

private:
    TokenInput& add(const std::string& text, std::optional<std::string> misc) {
        if (sentences_.empty()) next_sentence();
        if (!text_.empty()) text_ += ' ';
        TokenInput token;
        token.id_start = token.id_end = next_id_++;
        token.text = text;
        token.misc = std::move(misc);
        token.start_char = static_cast<std::uint32_t>(text_.size());
        text_ += text;
        token.end_char = static_cast<std::uint32_t>(text_.size());
        sentences_.back().tokens.push_back(token);
        return sentences_.back().tokens.back();
    }

    std::string text_;
    std::vector<SentenceInput> sentences_;
    std::int32_t next_id_ = 1;
};

std::string offsets(std::optional<std::uint32_t> start, std::optional<std::uint32_t> end) {
    if (!start && !end) return "";
    return " @" + (start ? std::to_string(*start) : "-") + "-" + (end ? std::to_string(*end) : "-");
}

// One line per token: range, text, misc, manual flag, offsets, then its words as
// "id text head relation deps offsets"; empty words after their sentence; "--" between sentences.
std::string describe(const Document& document) {
    std::string out;
    const auto sentences = document.sentences();
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const auto sentence = sentences.at(static_cast<std::int64_t>(s));
        const auto tokens = sentence.tokens();
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const auto token = tokens.at(static_cast<std::int64_t>(t));
            const auto [first, last] = token.id_range();
            out += std::to_string(first) + "-" + std::to_string(last) + " " + token.text() + " misc=" +
                   token.misc().value_or("_") +
                   (token.manual_expansion() ? std::string(" manual=") + (*token.manual_expansion() ? "1" : "0") : "") +
                   offsets(token.start_char(), token.end_char()) + " :";
            const auto words = token.words();
            for (std::size_t w = 0; w < words.size(); ++w) {
                const auto word = words.at(static_cast<std::int64_t>(w));
                out += " [" + std::to_string(word.id()) + " " + word.text() + " " +
                       (word.head() ? std::to_string(*word.head()) : "-") + " " + word.deprel().value_or("-") + " " +
                       word.deps().value_or("-") + offsets(word.start_char(), word.end_char()) + "]";
            }
            out += "\n";
        }
        const auto empties = sentence.empty_words();
        for (std::size_t e = 0; e < empties.size(); ++e) {
            const auto word = empties.at(static_cast<std::int64_t>(e));
            out += "empty " + std::to_string(word.id()) + "." + std::to_string(word.empty_index().value()) + " " +
                   word.text() + "\n";
        }
        out += "--\n";
    }
    return out;
}

class MWTRebuild : public seq2seq_test::Seq2SeqSuite {
protected:
    static const MWTPlan& dictionary() { return plan<MWTPlan>("mwt_dict"); }
};

TEST_F(MWTRebuild, MarkedTokensBecomeTheirExpansionsWords) {
    Sentences built;
    built.token("a", "SpaceAfter=No", 3).token("della", "MWT=Yes", 3).token("casa", std::nullopt, 0);
    built.last().ner = "S-LOC";
    const Document document = built.document();
    const Document result = dictionary().process(document);
    EXPECT_TRUE(result.same_storage(document));
    EXPECT_EQ(describe(result),
              "1-1 a misc=SpaceAfter=No @0-1 : [1 a - - - @0-1]\n"
              "2-3 della misc=_ @2-7 : [2 di - - -] [3 la - - -]\n"
              "4-4 casa misc=_ @8-12 : [4 casa - - - @8-12]\n"
              "--\n");
    // Text, language and entity spans survive the rebuild.
    EXPECT_EQ(result.text(), "a della casa");
    ASSERT_EQ(result.ents().size(), 1u);
    EXPECT_EQ(result.ents().at(0).text(), "casa");
}

TEST_F(MWTRebuild, OnlyTheExactMarkerItemMarksAndIsRemoved) {
    struct Case {
        const char* misc;
        const char* kept;  // nullptr: the token is not expanded
    };
    const Case cases[] = {
        {"MWT=Yes", "_"},
        {"SpaceAfter=No|MWT=Yes", "SpaceAfter=No"},
        {"A=1||MWT=Yes|B=2|", "A=1|B=2"},
        {"MWT=Yes|MWT=Yes", "_"},
        {"mwt=yes", nullptr},
        {" MWT=Yes", nullptr},
        {"MWT=Yes ", nullptr},
        {"MWT=No", nullptr},
    };
    for (const Case& c : cases) {
        // Another marked token makes sure the document is rebuilt either way.
        Sentences built;
        built.token("a", "MWT=Yes").token("della", std::string(c.misc));
        const std::string described = describe(dictionary().process(built.document()));
        const std::string expected =
            c.kept ? "3-4 della misc=" + std::string(c.kept) + " @2-7 : [3 di - - -] [4 la - - -]\n"
                   : "3-3 della misc=" + std::string(c.misc) + " @2-7 : [3 della - - - @2-7]\n";
        EXPECT_EQ(described, "1-2 a misc=_ @0-1 : [1 x - - -] [2 y - - -]\n" + expected + "--\n") << c.misc;
    }
}

TEST_F(MWTRebuild, ExpansionsAreCutAtSpacesAndNeedTwoPieces) {
    struct Case {
        const char* token;
        const char* words;
    };
    const Case cases[] = {
        {"vuoto", "[1 vuoto - - - @0-5]"},  // empty expansion: the token's own word and offsets
        {"uno", "[1 uno - - - @0-3]"},      // no space
        {"solo", "[1 solo - - - @0-4]"},    // one piece that is not the token's text
        {"spazi", "[1 spazi - - - @0-5]"},  // nothing but spaces
        {"DeLLa", "[1 DeLLa - - - @0-5]"},  // a dictionary miss comes back unchanged
        {"nel", "[1 in - - -] [2 il - - -]"},  // outer and doubled spaces make no empty words
        {"tre", "[1 a - - -] [2 b - - -] [3 c - - -]"},
    };
    for (const Case& c : cases) {
        Sentences built;
        built.token(c.token, "MWT=Yes", 0);
        const std::string described = describe(dictionary().process(built.document()));
        EXPECT_NE(described.find(std::string(" : ") + c.words + "\n"), std::string::npos) << c.token << "\n" << described;
    }
}

TEST_F(MWTRebuild, ADocumentWithoutMarkedTokensIsLeftAsItIs) {
    Sentences built;
    built.token("a", std::nullopt, 2).manual("della", {{2, "di", 0}, {3, "la", 2}}).token("casa", "SpaceAfter=No", 2);
    const Document document = built.document();
    document.sentences().at(0).set_constituency(ConstituencyTree("ROOT", {ConstituencyTree("x", {})}));
    document.set_coref({CorefChain(0, {CorefMention(0, {0, std::nullopt}, {0, std::nullopt})}, "a", 0)});
    const std::string before = describe(document);
    const Document result = dictionary().process(document);
    EXPECT_TRUE(result.same_storage(document));
    EXPECT_EQ(describe(result), before);
    EXPECT_NE(before.find("manual=1"), std::string::npos);
    EXPECT_TRUE(result.sentences().at(0).constituency().has_value());
    EXPECT_EQ(result.coref().size(), 1u);

    // A second pass over an expanded document has nothing left to do.
    Sentences marked;
    marked.token("della", "MWT=Yes").token("casa");
    const Document once = dictionary().process(marked.document());
    const std::string expanded = describe(once);
    EXPECT_EQ(describe(dictionary().process(once)), expanded);
}

TEST_F(MWTRebuild, ManualTokensMoveAndTheirHeadsFollowTheWords) {
    Sentences built;
    // Old ids: tre 1, the manual token 2-3, casa 4. tre becomes 1-3, so the manual token moves to 4-5.
    built.token("tre", "MWT=Yes", 0).manual("della", {{2, "di", 4}, {3, "la", 2}}).token("casa", std::nullopt, 0);
    built.manual("nel", {{5, "in", 1}, {6, "il", 0}});
    built.next_sentence().manual("zum", {{1, "zu", 2}, {2, "dem", 0}}).token("a");
    const std::string described = describe(dictionary().process(built.document()));
    EXPECT_EQ(described,
              "1-3 tre misc=_ @0-3 : [1 a - - -] [2 b - - -] [3 c - - -]\n"
              // heads 4 (casa, now 6) and 2 (di, now 4) follow their words; the manual flag goes
              "4-5 della misc=_ @4-9 : [4 di 6 rel2 -] [5 la 4 rel3 -]\n"
              "6-6 casa misc=_ @10-14 : [6 casa - - - @10-14]\n"
              // head 1 pointed at tre, which is no longer one word: dropped with its relation
              "7-8 nel misc=_ @15-18 : [7 in - - -] [8 il 0 rel6 -]\n"
              "--\n"
              // nothing expanded before it in its own sentence: its ids stay
              "1-2 zum misc=_ @19-22 : [1 zu 2 rel1 -] [2 dem 0 rel2 -]\n"
              "3-3 a misc=_ @23-24 : [3 a - - - @23-24]\n"
              "--\n");
}

TEST_F(MWTRebuild, UnmarkedMultiWordTokensGetConsecutiveIds) {
    Sentences built;
    // A token expanded before (or read without the marker) whose words carry one id each time.
    built.token("della", "MWT=Yes").words("zum", {{2, "zu"}, {2, "dem"}}).token("casa");
    const std::string described = describe(dictionary().process(built.document()));
    EXPECT_EQ(described,
              "1-2 della misc=_ @0-5 : [1 di - - -] [2 la - - -]\n"
              "3-4 zum misc=_ @6-9 : [3 zu - - -] [4 dem - - -]\n"
              "5-5 casa misc=_ @10-14 : [5 casa - - - @10-14]\n"
              "--\n");
}

TEST_F(MWTRebuild, EmptyWordsMoveWithTheWordTheyFollow) {
    Sentences built;
    built.token("della", "MWT=Yes").token("casa").token("a");
    built.empty(0, 1, "pro").empty(1, 1, "after-della").empty(2, 1, "after-casa").empty(2, 2, "again");
    const std::string described = describe(dictionary().process(built.document()));
    EXPECT_EQ(described,
              "1-2 della misc=_ @0-5 : [1 di - - -] [2 la - - -]\n"
              "3-3 casa misc=_ @6-10 : [3 casa - - - @6-10]\n"
              "4-4 a misc=_ @11-12 : [4 a - - - @11-12]\n"
              "empty 0.1 pro\n"
              "empty 2.1 after-della\n"
              "empty 3.1 after-casa\n"
              "empty 3.2 again\n"
              "--\n");

    // 1.2 and 1.1 follow "la" as 2.2 and 2.1, so the old 2.1 takes the next free index after both.
    Sentences clashing;
    clashing.token("della", "MWT=Yes").empty(1, 2, "first").empty(1, 1, "second").empty(2, 1, "third");
    EXPECT_EQ(describe(dictionary().process(clashing.document())),
              "1-2 della misc=_ @0-5 : [1 di - - -] [2 la - - -]\n"
              "empty 2.2 first\n"
              "empty 2.1 second\n"
              "empty 2.3 third\n"
              "--\n");
}

TEST_F(MWTRebuild, AFailedExpansionLeavesTheDocumentAsItWas) {
    // The second marked token is broken UTF-8, which the classifier cannot read: the whole document is
    // left as it was, the first token not expanded either.
    const MWTPlan& classifier = plan<MWTPlan>("mwt_pieces");
    Sentences built;
    built.token("della", "MWT=Yes", 2).token("casa", std::nullopt, 0).token("alla", "MWT=Yes", 0);
    built.last().text = "a\xC3(";  // the document text stays valid; the token's own text is not checked
    const Document document = built.document();
    const std::string before = describe(document);
    EXPECT_THROW(classifier.process(document), std::invalid_argument);
    EXPECT_EQ(describe(document), before);
}

}  // namespace
