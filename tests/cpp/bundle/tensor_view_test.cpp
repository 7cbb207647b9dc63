/*
 * Checks how bundle tensors become ATen tensors that view the mapped bytes without copying them.
 * WeightTable views every tensor of a bundle and looks them up by name, while tensor_view views a
 * single tensor. A ViewPolicy sets the dtypes allowed and how a refusal reads, and each model kind
 * throws its own error type. lstm_weight_names fixes the order in which LSTM parameter names are
 * listed.
 */
#include <gtest/gtest.h>

#include <ATen/ATen.h>

#include <filesystem>
#include <string>

#include "support/expect_error.hpp"
#include "bundle/tensor_view.hpp"
#include "quorvel/models.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::ModelBundle;
using namespace quorvel::detail;

const fs::path kRoot = fs::path(QUORVEL_TEST_FIXTURE_DIR) / "bundle";

using quorvel::testing::error_text;

TEST(TensorView, ViewsEveryDtypeInPlace) {
    const ModelBundle bundle(kRoot / "views", true);
    // The table views the whole bundle at construction; the string is the prefix of the
    // missing-name error, to which the quoted name is appended.
    const WeightTable<quorvel::POSModelError> table(bundle, "missing POS tensor: ");
    EXPECT_EQ(table.weights().size(), bundle.tensors().size());

    const at::Tensor& f32 = table.weight("f32");
    EXPECT_EQ(f32.scalar_type(), at::kFloat);
    EXPECT_EQ(f32.sizes(), at::IntArrayRef({2, 3}));
    EXPECT_TRUE(f32.is_contiguous());
    // The data pointers are equal, so the view shares the bundle's memory and is valid only while
    // the bundle is.
    EXPECT_EQ(f32.data_ptr(), bundle.tensor_data("f32"));  // no copy
    // f32 is 2 by 3 and contiguous, so [1][2] is its last element, the sixth.
    EXPECT_EQ(f32[1][2].item<float>(), 5.0f);

    struct Expectation {
        const char* name;
        at::ScalarType type;
        double first;
    };
    // first is element 0 read as a double. -1099511627776 is -2^40, which only the int64 tensor
    // can hold.
    const Expectation expectations[] = {
        {"f64", at::kDouble, 1.5},  {"f16", at::kHalf, 0.5},   {"bf16", at::kBFloat16, 1.0},
        {"i64", at::kLong, -1099511627776.0}, {"i32", at::kInt, -5}, {"i16", at::kShort, -300},
        {"i8", at::kChar, -7},      {"u8", at::kByte, 200},     {"flag", at::kBool, 1},
    };
    for (const Expectation& e : expectations) {
        const at::Tensor& view = table.weight(e.name);
        EXPECT_EQ(view.scalar_type(), e.type) << e.name;
        EXPECT_EQ(view[0].item<double>(), e.first) << e.name;
        EXPECT_EQ(view.data_ptr(), bundle.tensor_data(e.name)) << e.name;
    }
    // A tensor with an empty shape becomes a 0-dimensional tensor read with item().
    const at::Tensor& scalar = table.weight("scalar");
    EXPECT_EQ(scalar.dim(), 0);
    EXPECT_EQ(scalar.item<float>(), 4.25f);

    EXPECT_EQ(error_text<quorvel::POSModelError>([&] { table.weight("nope"); }), "missing POS tensor: 'nope'");
    EXPECT_EQ(error_text<quorvel::POSModelError>([&] { table.weight(""); }), "missing POS tensor: ''");
}

TEST(TensorView, LstmWeightListOrder) {
    // Per layer the order is weight_ih, weight_hh, bias_ih, bias_hh, then the same four with
    // _reverse when bidirectional, and layer 0 comes before layer 1: 2 layers × 2 directions × 4
    // gives 16 names.
    EXPECT_EQ(lstm_weight_names("m.", 2, true),
              (std::vector<std::string>{"m.weight_ih_l0", "m.weight_hh_l0", "m.bias_ih_l0", "m.bias_hh_l0",
                                        "m.weight_ih_l0_reverse", "m.weight_hh_l0_reverse", "m.bias_ih_l0_reverse",
                                        "m.bias_hh_l0_reverse", "m.weight_ih_l1", "m.weight_hh_l1", "m.bias_ih_l1",
                                        "m.bias_hh_l1", "m.weight_ih_l1_reverse", "m.weight_hh_l1_reverse",
                                        "m.bias_ih_l1_reverse", "m.bias_hh_l1_reverse"}));
    // One layer in one direction gives 4 names; the prefix is joined with no separator added.
    EXPECT_EQ(lstm_weight_names("x", 1, false).size(), 4u);

    // Models that view only their own tensors look them up by prefixed name in the bundle itself.
    const ModelBundle bundle(kRoot / "views", false);
    // The last argument is prepended to the name, so "f" and "32" find the tensor f32.
    EXPECT_EQ(tensor_view<quorvel::CharLMModelError>(bundle, "32", kDefaultViewPolicy, "f").data_ptr(),
              bundle.tensor_data("f32"));
}

TEST(TensorView, EachKindRefusesDtypesInItsOwnWords) {
    // The good bundle holds a uint16 tensor that no model can view.
    const ModelBundle good(kRoot / "good", false);
    // good holds a uint16 tensor, and a table views every tensor, so construction itself throws
    // with the default policy's message.
    EXPECT_EQ(error_text<quorvel::POSModelError>([&] { WeightTable<quorvel::POSModelError>(good, "missing POS tensor: "); }),
              "ATen view does not support bundle dtype: uint16");

    const ModelBundle views(kRoot / "views", false);
    // A policy pairs a message prefix with a bitmask of allowed dtypes; int32 lies outside this
    // mask and bfloat16 inside.
    const ViewPolicy langid{"ATen view does not support LangID bundle dtype: ",
                            kViewFloat32 | kViewFloat64 | kViewFloat16 | kViewBFloat16 | kViewInt64};
    EXPECT_EQ(error_text<quorvel::LangIDModelError>([&] { tensor_view<quorvel::LangIDModelError>(views, "i32", langid); }),
              "ATen view does not support LangID bundle dtype: int32");
    EXPECT_NO_THROW(tensor_view<quorvel::LangIDModelError>(views, "bf16", langid));

    // text_only gives the message alone, with no dtype or name added.
    const ViewPolicy tokenizer{"the native tokenizer currently requires float32 weights", kViewFloat32,
                               ViewRefusal::text_only};
    EXPECT_EQ(error_text<quorvel::TokenizerModelError>([&] { tensor_view<quorvel::TokenizerModelError>(views, "f64", tokenizer); }),
              "the native tokenizer currently requires float32 weights");

    // append_quoted_name ends the message with the tensor's quoted name instead of its dtype, and
    // WeightTable passes the policy to every tensor it views.
    const ViewPolicy morphseg{"MorphSeg tensors must use float32: ", kViewFloat32, ViewRefusal::append_quoted_name};
    EXPECT_EQ(error_text<quorvel::MorphSegModelError>([&] {
                  WeightTable<quorvel::MorphSegModelError>(views, "missing MorphSeg tensor: ", morphseg);
              }),
              "MorphSeg tensors must use float32: 'f64'");

    // With no refusal mode given, the dtype is appended to the prefix, as with uint8 here.
    const ViewPolicy mwt{"MWT tensor dtype is unsupported: ", kViewFloat32 | kViewInt64};
    EXPECT_EQ(error_text<quorvel::MWTModelError>([&] { tensor_view<quorvel::MWTModelError>(views, "u8", mwt); }),
              "MWT tensor dtype is unsupported: uint8");
}

}  // namespace
