#pragma once
// The recurrent layer every model shares: a multi-layer, uni- or bidirectional LSTM, batch first, over
// bundle weights in LibTorch's flat order. Built once per model; every weight's shape is checked against
// the layer's sizes at construction, because LibTorch's fast LSTM path trusts them and would read past a
// short tensor.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "nn/tensor_declaration.hpp"

namespace quorvel::nn {

class FusedLstm;

struct LstmConfig {
    // 0 takes the width of the first layer's input weights; every run checks its input against it.
    std::int64_t input_size = 0;
    std::int64_t hidden_size = 0;
    std::int64_t layers = 1;
    bool bidirectional = true;
    bool biases = true;
};

// How a run is computed: the fused kernels (float32 weights and input), or LibTorch's own LSTM. Both give
// the same results within float rounding; the fused kernels are the default wherever they apply.
enum class LstmPath { fused, library };

// What a run gives: the top layer's output [B, T, directions * H] (zeros at padded steps) and the final
// hidden and cell states [layers * directions, B, H] (at each sequence's own last step when packed).
struct LstmOutput {
    at::Tensor output;
    at::Tensor hidden;
    at::Tensor cell;
};

// The first layer's input projection of every row of a table (an embedding), for runs whose inputs are
// rows of that table: made once, looked up at every step instead of computed. Empty where the fused kernels
// do not apply.
struct LstmTable {
    std::vector<float> gates;
    std::int64_t rows = 0;
    bool empty() const noexcept { return gates.empty(); }
};

class Lstm {
public:
    Lstm() = default;

    // Declares the layer under `prefix` in LibTorch's order. A first-layer input width refused with
    // `input_message` when given (an input_size of 0 takes any width, the same in both directions). Layers
    // are required one by one before anything is sized by their count.
    void declare(TensorDeclaration& tensors, const std::string& prefix, const LstmConfig& config,
                 std::string_view input_message = {});
    // The same with the first layer's input width declared as `input` in both directions (for instance
    // the width of an embedding declared before it); `config.input_size` must be 0.
    void declare(TensorDeclaration& tensors, const std::string& prefix, const LstmConfig& config, Dim input);

    // input [B, T, input_size]; another width is the engine's own inconsistency (std::logic_error naming
    // the first input weight), since the declaration checked every width the model feeds it. With `lengths`
    // (B values, each 1..T, any order) the batch is packed so that no step beyond a sequence's length is
    // run; without them every sequence is T long. Initial states default to zeros.
    LstmOutput run(const at::Tensor& input, at::IntArrayRef lengths = {}, const at::Tensor& hidden0 = {},
                   const at::Tensor& cell0 = {}) const {
        return run_on(LstmPath::fused, input, lengths, hidden0, cell0);
    }
    // The same on a chosen path (the fused one falls back to the library's where it does not apply).
    LstmOutput run_on(LstmPath path, const at::Tensor& input, at::IntArrayRef lengths = {},
                      const at::Tensor& hidden0 = {}, const at::Tensor& cell0 = {}) const;
    // The table of the rows of `table` [N, input_size].
    LstmTable project_table(const at::Tensor& table) const;
    // run() over the inputs rows[b][t] of the projected table (ids [B, T], each below its row count), with
    // the same results as run() over those rows; the table must not be empty.
    LstmOutput run_table(const LstmTable& table, const at::Tensor& rows, at::IntArrayRef lengths = {}) const;
    // run() keeping only some of the top layer's output steps, for callers that read a few of them:
    // `kept_rows` gives each of the B * T steps (batch first) the row of the result [kept, directions * H]
    // it goes to, or -1; steps past a sequence's length must be -1, and every row must be given once.
    // With a (non-empty) `table`, `input` holds its row ids [B, T], as for run_table.
    at::Tensor run_kept(const at::Tensor& input, at::IntArrayRef lengths, const at::Tensor& hidden0,
                        const at::Tensor& cell0, const std::vector<std::int64_t>& kept_rows, std::int64_t kept,
                        const LstmTable* table = nullptr) const;
    // The output sequence alone.
    at::Tensor operator()(const at::Tensor& input, at::IntArrayRef lengths = {}) const {
        return run(input, lengths).output;
    }

    bool defined() const noexcept { return !params_.empty(); }
    const LstmConfig& config() const noexcept { return config_; }
    std::int64_t directions() const noexcept { return config_.bidirectional ? 2 : 1; }
    std::int64_t output_size() const noexcept { return directions() * config_.hidden_size; }
    const std::vector<at::Tensor>& params() const noexcept { return params_; }

private:
    static std::vector<std::string> without_biases(const std::vector<std::string>& names);
    // The fused kernels' packed weights, when every weight is float32.
    void prepare_fused();
    LstmOutput run_library(const at::Tensor& input, at::IntArrayRef lengths, const at::Tensor& hidden0,
                           const at::Tensor& cell0) const;
    // With `table`, `input` holds its row ids [B, T].
    // With `kept_rows`, the output holds only the kept steps, as run_kept gives them.
    LstmOutput run_fused(const at::Tensor& input, at::IntArrayRef lengths, const at::Tensor& hidden0,
                         const at::Tensor& cell0, const LstmTable* table = nullptr,
                         const std::int64_t* kept_rows = nullptr, std::int64_t kept = 0) const;
    bool fused_applies(const at::Tensor& input, const at::Tensor& hidden0, const at::Tensor& cell0) const;
    // Table row ids [B, T], contiguous, each within the table.
    at::Tensor table_ids(const LstmTable& table, const at::Tensor& rows) const;

    LstmConfig config_;
    std::vector<at::Tensor> params_;
    std::string input_error_;  // the shape message naming the first input weight
    std::shared_ptr<const FusedLstm> fused_;  // null when the weights are not float32
};

}  // namespace quorvel::nn
