/*
 * Exercises JsonValue directly, without parsing: its kind tests, its typed accessors and the
 * messages they throw, and member lookup through at and find. Error messages are captured through
 * error_of as JsonError texts. The accessors and at take an optional context path, which is
 * appended as " at <path>" only when it is non-empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/expect_error.hpp"
#include "quorvel/bundle.hpp"

namespace {

using quorvel::detail::JsonError;
using quorvel::detail::JsonValue;

template <class Call>
std::string error_of(Call&& call) {
    // Forwards to error_text with JsonError, so an exception of another type shows as its
    // "unexpected" marker text.
    return quorvel::testing::error_text<JsonError>(call);
}

TEST(JsonValue, KindTests) {
    const JsonValue values[] = {JsonValue(), JsonValue(true), JsonValue(std::int64_t{7}), JsonValue(7.5),
                                JsonValue(std::string("s")), JsonValue(JsonValue::Array{}),
                                JsonValue(JsonValue::Object{})};
    const char* names[] = {"null", "bool", "integer", "number", "string", "array", "object"};
    // There are seven values, one per kind. Each row expects exactly one predicate to hold, except
    // is_number, which is true for both the integer and the double.
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(values[i].is_null(), i == 0);
        EXPECT_EQ(values[i].is_bool(), i == 1);
        EXPECT_EQ(values[i].is_integer(), i == 2);
        EXPECT_EQ(values[i].is_number(), i == 2 || i == 3);
        EXPECT_EQ(values[i].is_string(), i == 4);
        EXPECT_EQ(values[i].is_array(), i == 5);
        EXPECT_EQ(values[i].is_object(), i == 6);
    }
    // A whole double still does not count as an integer, because the kind follows the constructor
    // and not the value.
    EXPECT_FALSE(JsonValue(7.0).is_integer());
}

TEST(JsonValue, AccessorsNameKindAndContext) {
    const JsonValue integer(std::int64_t{3});
    const JsonValue floating(1.0);
    const JsonValue text(std::string("x"));
    struct Case {
        std::string actual;
        std::string expected;
    };
    // An empty context gives the same message as no context, with no trailing " at". throw_type
    // can be called directly and accepts any kind name.
    const Case cases[] = {
        {error_of([&] { text.as_bool("a.b"); }), "expected JSON boolean at a.b"},
        {error_of([&] { floating.as_integer("assets.config.batch_size"); }),
         "expected JSON integer at assets.config.batch_size"},
        {error_of([&] { text.as_number(); }), "expected JSON number"},
        {error_of([&] { integer.as_string("manifest.tensors[0]"); }), "expected JSON string at manifest.tensors[0]"},
        {error_of([&] { integer.as_string(""); }), "expected JSON string"},
        {error_of([&] { integer.as_array("x"); }), "expected JSON array at x"},
        {error_of([&] { integer.as_object("x"); }), "expected JSON object at x"},
        {error_of([&] { JsonValue::throw_type("widget", "here"); }), "expected JSON widget at here"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
    EXPECT_EQ(integer.as_number(), 3.0);
    // 2^53 + 1 = 9007199254740993 has no exact double, so as_number rounds it to 9007199254740992.
    EXPECT_EQ(JsonValue(std::int64_t{(1LL << 53) + 1}).as_number(), 9007199254740992.0);
}

TEST(JsonValue, AtAndFind) {
    JsonValue::Object members;
    members.emplace("b", JsonValue(std::int64_t{1}));
    members.emplace("a", JsonValue(std::int64_t{2}));
    members.emplace("ab", JsonValue(std::int64_t{3}));
    members.emplace(std::string("k\0z", 3), JsonValue(std::int64_t{4}));
    members.emplace("\xC3\xA9", JsonValue(std::int64_t{5}));
    const JsonValue object(std::move(members));

    std::string order;
    for (const auto& member : object.as_object()) order += member.first + ",";
    // Keys order by unsigned byte value, so the key starting with 0xC3 sorts after 'k'. The
    // embedded NUL makes "k\0z" a distinct three-byte key, which brings the expected text to 14
    // bytes.
    EXPECT_EQ(order, std::string("a,ab,b,k\0z,\xC3\xA9,", 14));  // bytewise, unsigned

    EXPECT_EQ(object.at("ab", "ctx").as_integer(), 3);
    EXPECT_EQ(object.find(std::string_view("k\0z", 3))->as_integer(), 4);
    // find matches whole keys only, so "k" misses "k\0z". On a null or an array value it returns
    // nullptr instead of throwing.
    EXPECT_EQ(object.find("k"), nullptr);
    EXPECT_EQ(object.find("missing"), nullptr);
    EXPECT_EQ(JsonValue().find("a"), nullptr);
    EXPECT_EQ(JsonValue(JsonValue::Array{}).find("a"), nullptr);

    // at throws for a missing key and names that key. On a non-object it fails the object type
    // check first, with the same context.
    EXPECT_EQ(error_of([&] { object.at("batch_size", "assets.config"); }),
              "missing JSON key 'batch_size' at assets.config");
    EXPECT_EQ(error_of([&] { object.at("batch_size"); }), "missing JSON key 'batch_size'");
    EXPECT_EQ(error_of([&] { JsonValue(JsonValue::Array{}).at("batch_size", "assets.config"); }),
              "expected JSON object at assets.config");
}

}  // namespace
