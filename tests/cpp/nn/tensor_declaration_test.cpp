// The declaration every network is checked against at load: presence as declared (so a count runs no
// further than the tensors there are), the profile's own messages before the generic ones, whole shapes,
// sizes taken from other tensors, value kinds, and a minority floating dtype converted to the majority's.

#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "nn/linear.hpp"
#include "nn/lstm.hpp"
#include "nn/tensor_declaration.hpp"
#include "support/expect_error.hpp"

namespace {

using quorvel::nn::Dim;
using quorvel::nn::TensorDeclaration;
using quorvel::detail::TensorError;
using quorvel::nn::TensorWording;
using quorvel::nn::Values;
using Table = std::unordered_map<std::string, at::Tensor>;

const TensorWording kWording{"missing test tensor: ", "test tensor has an unexpected shape: ",
                             "test tensor has an unexpected dtype: "};
constexpr std::string_view kRows = "test rows disagree with the vocabulary";

// A table word [5, 3], hidden.weight [4, 3], hidden.bias [4], out.weight [2, 4], out.bias [2].
Table small_table() {
    return {{"word", at::zeros({5, 3})},       {"hidden.weight", at::zeros({4, 3})}, {"hidden.bias", at::zeros({4})},
            {"out.weight", at::zeros({2, 4})}, {"out.bias", at::zeros({2})}};
}

// The small network's declaration: the word table's rows with a message of their own, a hidden layer of any
// width that the output layer must agree with.
struct Small {
    at::Tensor word;
    quorvel::nn::Linear hidden;
    quorvel::nn::Linear out;

    void declare(TensorDeclaration& tensors) {
        tensors.tensor("word", {Dim(5, kRows), 3}, word);
        hidden.declare(tensors, "hidden.", Dim::at_least(1), 3);
        out.declare(tensors, "out.", 2, Dim::of("hidden.weight", 0));
    }
};

std::string load_error(Table table) {
    Small small;
    try {
        TensorDeclaration tensors(table, kWording);
        small.declare(tensors);
        tensors.load();
    } catch (const TensorError& error) {
        return error.what();
    }
    return "";
}

TEST(NnTensorDeclaration, RefusesEachMisfitByNameWithTheRightText) {
    const struct {
        const char* name;
        std::function<void(Table&)> edit;
        std::string message;
    } cases[] = {
        {"fits", [](Table&) {}, ""},
        {"missing bias", [](Table& t) { t.erase("out.bias"); }, "missing test tensor: 'out.bias'"},
        {"rows with their own message", [](Table& t) { t["word"] = at::zeros({6, 3}); }, std::string(kRows)},
        {"rank under a messaged dimension", [](Table& t) { t["word"] = at::zeros({5}); }, std::string(kRows)},
        {"width without a message", [](Table& t) { t["word"] = at::zeros({5, 4}); },
         "test tensor has an unexpected shape: 'word'"},
        {"extra rank", [](Table& t) { t["out.bias"] = at::zeros({2, 1}); }, "test tensor has an unexpected shape: 'out.bias'"},
        {"empty bias", [](Table& t) { t["out.bias"] = at::zeros({0}); }, "test tensor has an unexpected shape: 'out.bias'"},
        {"bias of the free width", [](Table& t) { t["hidden.bias"] = at::zeros({5}); },
         "test tensor has an unexpected shape: 'hidden.bias'"},
        {"size taken from another tensor", [](Table& t) { t["out.weight"] = at::zeros({2, 5}); },
         "test tensor has an unexpected shape: 'out.weight'"},
        {"integers for learned values", [](Table& t) { t["hidden.weight"] = at::zeros({4, 3}, at::kLong); },
         "test tensor has an unexpected dtype: 'hidden.weight'"},
        // The profile's own checks come before every generic one, wherever they are declared.
        {"two faults", [](Table& t) { t["hidden.bias"] = at::zeros({7}); t["word"] = at::zeros({9, 3}); },
         std::string(kRows)},
    };
    for (const auto& c : cases) {
        Table table = small_table();
        c.edit(table);
        EXPECT_EQ(load_error(table), c.message) << c.name;
    }
}

TEST(NnTensorDeclaration, SlotsFillOnlyOnceEverythingIsChecked) {
    Table table = small_table();
    table["out.weight"] = at::zeros({2, 5});
    Small small;
    TensorDeclaration tensors(table, kWording);
    small.declare(tensors);
    EXPECT_FALSE(small.word.defined());
    EXPECT_THROW(tensors.load(), TensorError);
    EXPECT_FALSE(small.word.defined());
    EXPECT_FALSE(small.hidden.defined());
}

TEST(NnTensorDeclaration, OptionalTensorsAndIntegers) {
    Table table = {{"ids", at::arange(4, at::kInt)}};
    at::Tensor ids;
    at::Tensor extra;
    TensorDeclaration tensors(table, kWording);
    tensors.tensor("ids", {4}, ids, {true, Values::integers});
    tensors.tensor("extra", {2}, extra, {false, Values::floating});
    tensors.load();
    EXPECT_EQ(ids.scalar_type(), at::kInt);  // integers stay as stored
    EXPECT_FALSE(extra.defined());

    Table floats = {{"ids", at::zeros({4})}};
    TensorDeclaration refused(floats, kWording);
    refused.tensor("ids", {4}, ids, {true, Values::integers});
    quorvel::testing::expect_error<TensorError>([&] { refused.load(); }, "test tensor has an unexpected dtype: 'ids'");
}

TEST(NnTensorDeclaration, AMinorityDtypeIsConvertedToTheMajoritys) {
    for (const auto dtype : {at::kDouble, at::kHalf}) {
        Table table = small_table();
        table["out.weight"] = at::full({2, 4}, 0.25, dtype);
        Small small;
        TensorDeclaration tensors(table, kWording);
        small.declare(tensors);
        tensors.load();
        EXPECT_EQ(small.out.weight().scalar_type(), at::kFloat);
        EXPECT_EQ(small.out.weight()[1][3].item<float>(), 0.25f);
        EXPECT_EQ(small.word.scalar_type(), at::kFloat);
    }
    // A network stored mostly in float64 runs in float64.
    Table table = small_table();
    for (auto& [name, tensor] : table) {
        if (name != "word") tensor = tensor.to(at::kDouble);
    }
    Small small;
    TensorDeclaration tensors(table, kWording);
    small.declare(tensors);
    tensors.load();
    EXPECT_EQ(small.word.scalar_type(), at::kDouble);
}

TEST(NnTensorDeclaration, ALayerCountRunsNoFurtherThanTheBundle) {
    // Two layers stored, a count of 2^40 asked: the first absent layer is named, and nothing was sized by
    // the count.
    Table table;
    for (int layer = 0; layer < 2; ++layer) {
        const std::string l = std::to_string(layer);
        const std::int64_t width = layer == 0 ? 3 : 4;
        table["rnn.weight_ih_l" + l] = at::zeros({8, width});
        table["rnn.weight_hh_l" + l] = at::zeros({8, 2});
        table["rnn.bias_ih_l" + l] = at::zeros({8});
        table["rnn.bias_hh_l" + l] = at::zeros({8});
        table["rnn.weight_ih_l" + l + "_reverse"] = at::zeros({8, width});
        table["rnn.weight_hh_l" + l + "_reverse"] = at::zeros({8, 2});
        table["rnn.bias_ih_l" + l + "_reverse"] = at::zeros({8});
        table["rnn.bias_hh_l" + l + "_reverse"] = at::zeros({8});
    }
    quorvel::nn::LstmConfig config;
    config.input_size = 3;
    config.hidden_size = 2;
    config.layers = std::int64_t{1} << 40;
    quorvel::nn::Lstm lstm;
    TensorDeclaration tensors(table, kWording);
    quorvel::testing::expect_error<TensorError>([&] { lstm.declare(tensors, "rnn.", config); },
                                                "missing test tensor: 'rnn.weight_ih_l2'");

    // The same weights at their own count run; any input width is taken from the first layer, the same in
    // both directions.
    config.layers = 2;
    config.input_size = 0;
    for (const std::int64_t reverse_width : {3, 5}) {
        table["rnn.weight_ih_l0_reverse"] = at::zeros({8, reverse_width});
        quorvel::nn::Lstm fitted;
        TensorDeclaration declared(table, kWording);
        fitted.declare(declared, "rnn.", config);
        if (reverse_width == 3) {
            declared.load();
            EXPECT_EQ(fitted.config().input_size, 3);
            EXPECT_EQ(fitted.run(at::ones({1, 4, 3})).output.sizes(), (std::vector<std::int64_t>{1, 4, 4}));
        } else {
            quorvel::testing::expect_error<TensorError>(
                [&] { declared.load(); }, "test tensor has an unexpected shape: 'rnn.weight_ih_l0_reverse'");
        }
    }
}

}  // namespace
