/*
 * Tests the Document handle on its own: text with no sentences, code point counting and byte
 * offsets over UTF-8, the optional language, and how handles share one DocumentStorage so that a
 * change through one handle is seen by all.
 */
#include <stdexcept>

#include "document_test_support.hpp"

namespace quorvel {
namespace {

using testing::expect_error;

TEST(DocumentTest, EmptyDocument) {
    const Document doc("");
    EXPECT_EQ(doc.sentences().size(), 0u);
    EXPECT_EQ(doc.codepoint_count(), 0u);
    EXPECT_EQ(doc.num_tokens(), 0u);
    EXPECT_EQ(doc.num_words(), 0u);
    EXPECT_EQ(doc.lang(), std::nullopt);
    EXPECT_TRUE(doc.coref().empty());
    EXPECT_EQ(doc.to_conll(), "");
    const DocumentStorage& storage = *doc.storage();
    // A text-only document still has prefix columns with one zero each.
    EXPECT_EQ(storage.sentences.token_prefix, std::vector<std::uint32_t>{0});
    EXPECT_EQ(storage.sentences.word_prefix, std::vector<std::uint32_t>{0});
    EXPECT_EQ(storage.sentences.span_prefix, std::vector<std::uint32_t>{0});
}

TEST(DocumentTest, TextAndOffsets) {
    // The second code point takes two bytes, so the text has 6 bytes and 5 code points.
    const Document doc("h\xC3\xA9llo");
    EXPECT_EQ(doc.text(), "h\xC3\xA9llo");
    EXPECT_EQ(doc.codepoint_count(), 5u);
    // Code point 2 starts after 1 + 2 bytes; index 5, the end, maps to the byte length 6, and 6
    // lies past it.
    EXPECT_EQ(doc.byte_offset(2), 3u);
    EXPECT_EQ(doc.byte_offset(5), 6u);
    expect_error<std::out_of_range>([&] { doc.byte_offset(6); }, "code point index is outside the document");
    // A bad byte and a sequence cut off at the end are both reported at the offset where they
    // start, and the check also runs when sentences are given.
    expect_error<std::invalid_argument>([] { Document bad("ok\xFF"); }, "invalid UTF-8 sequence at byte offset 2");
    expect_error<std::invalid_argument>([] { Document bad("ok\xC3", {}); },
                                        "invalid UTF-8 sequence at byte offset 2");
}

TEST(DocumentTest, Language) {
    const Document doc("x");
    doc.set_lang(std::string("en"));
    EXPECT_EQ(doc.lang(), std::optional<std::string>("en"));
    doc.set_lang(std::nullopt);
    EXPECT_EQ(doc.lang(), std::nullopt);
    // An empty language string stays present; only nullopt clears it.
    doc.set_lang(std::string());
    EXPECT_EQ(doc.lang(), std::optional<std::string>(""));
}

TEST(DocumentTest, HandlesShareStorage) {
    const Document doc("same");
    // Copying a Document copies the handle and keeps the same storage; two documents built from
    // equal text still have separate storage.
    const Document copy = doc;
    const Document other("same");
    EXPECT_TRUE(doc.same_storage(copy));
    EXPECT_FALSE(doc.same_storage(other));
    const Document from_pointer(doc.storage());
    EXPECT_TRUE(from_pointer.same_storage(doc));
    // set_lang through the const copy changes what doc reads.
    copy.set_lang(std::string("de"));
    EXPECT_EQ(doc.lang(), std::optional<std::string>("de"));
    expect_error<std::invalid_argument>([] { Document bad(std::shared_ptr<DocumentStorage>{}); },
                                        "a document storage pointer cannot be null");
}

TEST(DocumentTest, NumWordsIgnoresEmptyWords) {
    Document doc("", {testing::make_sentence({"a", "b"})});
    EXPECT_EQ(doc.num_words(), 2u);
    // Empty words are stored in the word table but are not counted by num_words or listed by
    // words().
    doc.storage()->add_empty_word(0, testing::make_empty_word(1, 1));
    EXPECT_EQ(doc.num_words(), 2u);
    EXPECT_EQ(doc.words().size(), 2u);
}

}  // namespace
}  // namespace quorvel
