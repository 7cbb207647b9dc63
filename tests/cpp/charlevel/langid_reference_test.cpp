// Language identification against its eager reference on random-weight bundles: a trained model's size in
// float32, one small bundle for each further dtype the model accepts, one whose tensors mix dtypes, and one
// of three layers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charlevel_fixture.hpp"

namespace {

using charlevel_test::reference;
using charlevel_test::strings;

class LangIDReference : public ::testing::TestWithParam<std::string> {
protected:
    const quorvel::LangIDPlan& plan() const { return charlevel_test::langid(GetParam()); }
    const quorvel::detail::JsonValue& expected() const { return reference().at("langid").at(GetParam()); }
};

TEST_P(LangIDReference, LabelsEqualTheReference) {
    const std::vector<std::string> texts = strings(expected().at("texts"));
    EXPECT_EQ(plan().identify_many(texts, {}), strings(expected().at("labels")));
    EXPECT_EQ(plan().identify_many(texts, strings(expected().at("subset"))), strings(expected().at("subset_labels")));
}

// The texts of many lengths share padded batches, several of them in the realistic bundle; alone, each
// text is a batch of one without padding.
TEST_P(LangIDReference, EachTextAloneGetsItsLabelFromTheBatch) {
    const std::vector<std::string> texts = strings(expected().at("texts"));
    const std::vector<std::string> labels = strings(expected().at("labels"));
    const std::vector<std::string> subset = strings(expected().at("subset"));
    const std::vector<std::string> subset_labels = strings(expected().at("subset_labels"));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(plan().identify(texts[i], {}), labels[i]) << texts[i];
        EXPECT_EQ(plan().identify(texts[i], subset), subset_labels[i]) << texts[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, LangIDReference,
                         ::testing::Values("realistic", "float64", "float16", "bfloat16", "int64", "mixed",
                                           "three_layers"));

}  // namespace
