/*
 * Checks the JSON accessors used for model assets against one parsed document. The config getters
 * fall back to a default when a key is absent or null, and throw a JsonError naming the dotted
 * path when the value has the wrong type. The vocabulary readers are checked on the _unit2id
 * object and the _id2unit array. Each failing call goes through error_of, so a test compares only
 * the message text, and that text carries the path the caller passed in.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/expect_error.hpp"
#include "bundle/model_assets.hpp"

namespace {

using namespace quorvel::detail;

// Error defaults to JsonError, so most checks name only the call; the tests compare the text
// error_text returns with exact message strings.
template <class Error = JsonError, class Call>
std::string error_of(Call&& call) {
    return quorvel::testing::error_text<Error>(call);
}

// Parsed once, at static initialisation. config holds a key of each shape the getters meet: an
// integer, an integer written as a float, a string, a boolean and a null. vocab holds a good
// vocabulary next to one whose map value and array entry have the wrong types.
const JsonValue kAssets = parse_json(R"({
  "config": {"batch_size": 50, "ratio": 2, "scale": 0.5, "flag": true, "off": null, "float_int": 50.0,
             "text": "50", "name": "lstm"},
  "vocab": {"word": {"_unit2id": {"<PAD>": 0, "<UNK>": 1, "the": 7}, "_id2unit": ["<PAD>", "<UNK>", "the"]},
            "bad": {"_unit2id": {"a": 1, "b": "2"}, "_id2unit": ["a", 3]}}
})");

// The plain getters default to 0, 0.0 or false for an absent or null key, and the _or forms
// default to the value given; a present value wins over either default.
TEST(ModelAssets, ConfigGettersUseDefaultsForAbsentAndNull) {
    const JsonValue& config = kAssets.at("config", "assets");
    EXPECT_EQ(config_int(config, "batch_size"), 50);
    EXPECT_EQ(config_int(config, "absent"), 0);
    EXPECT_EQ(config_int(config, "off"), 0);
    EXPECT_EQ(config_int_or(config, "off", 9), 9);
    EXPECT_EQ(config_int_or(config, "batch_size", 9), 50);
    EXPECT_TRUE(config_bool(config, "flag"));
    EXPECT_FALSE(config_bool(config, "off"));
    EXPECT_TRUE(config_bool_or(config, "absent", true));
    EXPECT_EQ(config_number(config, "ratio"), 2.0);
    EXPECT_EQ(config_number(config, "scale"), 0.5);
    EXPECT_EQ(config_number(config, "off"), 0.0);
    EXPECT_EQ(require_config_string(config, "name"), "lstm");
    EXPECT_EQ(require_config_int(config, "batch_size"), 50);

    // The error path joins the context "assets" given to at(), the key "config" and the requested
    // key, giving assets.config.text.
    EXPECT_EQ(error_of([&] { config_int(config, "text"); }), "expected JSON integer at assets.config.text");
    // 50.0 is refused as an integer even by the _or form, so a default stands in only for an
    // absent or null key, never for a value of the wrong type.
    EXPECT_EQ(error_of([&] { config_int_or(config, "float_int", 1); }), "expected JSON integer at assets.config.float_int");
    EXPECT_EQ(error_of([&] { config_bool(config, "batch_size"); }), "expected JSON boolean at assets.config.batch_size");
    EXPECT_EQ(error_of([&] { config_number(config, "text"); }), "expected JSON number at assets.config.text");
    // The require_ getters treat an absent key as an error, and a null as a value of the wrong
    // type.
    EXPECT_EQ(error_of([&] { require_config_string(config, "absent"); }), "missing JSON key 'absent' at assets.config");
    EXPECT_EQ(error_of([&] { require_config_string(config, "off"); }), "expected JSON string at assets.config.off");
    EXPECT_EQ(error_of([&] { require_config_int(config, "scale"); }), "expected JSON integer at assets.config.scale");
}

TEST(ModelAssets, Vocabularies) {
    const JsonValue& vocab = kAssets.at("vocab", "assets");
    // The second argument is only the path used in messages; the map's keys are the units and its
    // integer values are the ids.
    const Unit2Id words = read_unit2id(vocab.at("word", "assets.vocab"), "assets.vocab.word");
    EXPECT_EQ(words.size(), 3u);
    EXPECT_EQ(words.at("the"), 7);
    EXPECT_EQ(read_id2unit(vocab.at("word", "assets.vocab"), "assets.vocab.word"),
              (Id2Unit{"<PAD>", "<UNK>", "the"}));

    const JsonValue& bad = vocab.at("bad", "assets.vocab");
    EXPECT_EQ(error_of([&] { read_unit2id(bad, "assets.vocab.bad"); }),
              "expected JSON integer at assets.vocab.bad._unit2id.b");
    // With whole_map the path stops at the map itself instead of naming the offending key, so it
    // is the caller's prefix followed by _unit2id.
    EXPECT_EQ(error_of([&] { read_unit2id(bad, "assets.vocab", Unit2IdContext::whole_map); }),
              "expected JSON integer at assets.vocab._unit2id");
    // An array entry is reported with an empty [] rather than its index.
    EXPECT_EQ(error_of([&] { read_id2unit(bad, "assets.vocab.bad"); }),
              "expected JSON string at assets.vocab.bad._id2unit[]");
    // The vocab object has no _unit2id key of its own, so the reader reports that key as missing
    // at the path given.
    EXPECT_EQ(error_of([&] { read_unit2id(vocab, "assets.vocab"); }), "missing JSON key '_unit2id' at assets.vocab");
    EXPECT_EQ(error_of([&] { read_id2unit(kAssets.at("config"), "assets.config"); }),
              "missing JSON key '_id2unit' at assets.config");
    // Swapping the container kinds shows that each reader checks the type of its container before
    // reading any entries.
    const JsonValue wrong = parse_json(R"({"_unit2id": [], "_id2unit": {}})");
    EXPECT_EQ(error_of([&] { read_unit2id(wrong, "v"); }), "expected JSON object at v._unit2id");
    EXPECT_EQ(error_of([&] { read_id2unit(wrong, "v"); }), "expected JSON array at v._id2unit");
}

}  // namespace
