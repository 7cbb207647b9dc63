#include "nn/lstm.hpp"

#include <ATen/ATen.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace quorvel::nn {

std::vector<std::string> Lstm::without_biases(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (name.find("bias_") == std::string::npos) kept.push_back(name);
    }
    return kept;
}

Lstm::Lstm(std::vector<at::Tensor> params, const std::vector<std::string>& names, const LstmConfig& config,
           std::string_view shape_error, Failure fail)
    : config_(config), params_(std::move(params)), fail_(fail) {
    const std::int64_t per_direction = config.biases ? 4 : 2;
    const std::int64_t directions = config.bidirectional ? 2 : 1;
    const std::int64_t gates = 4 * config.hidden_size;
    auto refuse = [&](std::size_t index) {
        fail(std::string(shape_error) + "'" + names.at(index) + "'");
        throw std::logic_error("LSTM shape failure handler returned");
    };
    if (config.layers < 1 || config.hidden_size < 1 || config.input_size < 0 || params_.empty() ||
        static_cast<std::int64_t>(params_.size()) != config.layers * directions * per_direction ||
        names.size() != params_.size()) {
        fail(std::string(shape_error) + "'" + (names.empty() ? std::string() : names.front()) + "'");
        throw std::logic_error("LSTM shape failure handler returned");
    }
    input_error_ = std::string(shape_error) + "'" + names.front() + "'";
    if (config_.input_size == 0) {
        if (params_.front().dim() != 2 || params_.front().size(1) < 1) refuse(0);
        config_.input_size = params_.front().size(1);
    }
    for (std::size_t index = 0; index < params_.size(); ++index) {
        const std::int64_t layer = static_cast<std::int64_t>(index) / (directions * per_direction);
        const std::int64_t part = static_cast<std::int64_t>(index) % per_direction;
        const std::int64_t input = layer == 0 ? config_.input_size : directions * config.hidden_size;
        const at::Tensor& weight = params_[index];
        bool ok = false;
        switch (part) {
            case 0: ok = weight.dim() == 2 && weight.size(0) == gates && weight.size(1) == input; break;
            case 1: ok = weight.dim() == 2 && weight.size(0) == gates && weight.size(1) == config.hidden_size; break;
            default: ok = weight.dim() == 1 && weight.size(0) == gates; break;
        }
        if (!ok) refuse(index);
    }
}

LstmOutput Lstm::run(const at::Tensor& input, at::IntArrayRef lengths, const at::Tensor& hidden0,
                     const at::Tensor& cell0) const {
    if (input.dim() != 3 || input.size(2) != config_.input_size) {
        fail_(input_error_);
        throw std::logic_error("LSTM shape failure handler returned");
    }
    const std::int64_t batch = input.size(0);
    const std::int64_t steps = input.size(1);
    const std::int64_t states = config_.layers * directions();
    const auto options = params_.front().options();
    at::Tensor hidden = hidden0.defined() ? hidden0 : at::zeros({states, batch, config_.hidden_size}, options);
    at::Tensor cell = cell0.defined() ? cell0 : at::zeros({states, batch, config_.hidden_size}, options);

    const bool packed = !lengths.empty() &&
                        std::any_of(lengths.begin(), lengths.end(), [&](std::int64_t n) { return n != steps; });
    if (!packed) {
        auto result = at::lstm(input, {hidden, cell}, params_, config_.biases, config_.layers, 0.0, false,
                               config_.bidirectional, true);
        return {std::get<0>(result), std::get<1>(result), std::get<2>(result)};
    }

    // Packing needs non-increasing lengths: sort stably when the caller's order is not, and undo it after.
    const bool sorted = std::is_sorted(lengths.begin(), lengths.end(), std::greater<>());
    at::Tensor sequences = input;
    at::Tensor order;
    at::Tensor sorted_lengths;
    if (sorted) {
        sorted_lengths = at::tensor(lengths, at::kLong);
    } else {
        std::vector<std::int64_t> positions(static_cast<std::size_t>(batch));
        std::iota(positions.begin(), positions.end(), 0);
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::int64_t a, std::int64_t b) { return lengths[a] > lengths[b]; });
        std::vector<std::int64_t> ordered(positions.size());
        for (std::size_t i = 0; i < positions.size(); ++i) ordered[i] = lengths[positions[i]];
        order = at::tensor(positions, at::kLong);
        sorted_lengths = at::tensor(ordered, at::kLong);
        sequences = input.index_select(0, order);
        hidden = hidden.index_select(1, order);
        cell = cell.index_select(1, order);
    }
    const auto pack = at::_pack_padded_sequence(sequences, sorted_lengths, true);
    auto result = at::lstm(std::get<0>(pack), std::get<1>(pack), {hidden, cell}, params_, config_.biases,
                           config_.layers, 0.0, false, config_.bidirectional);
    at::Tensor output =
        std::get<0>(at::_pad_packed_sequence(std::get<0>(result), std::get<1>(pack), true, 0.0, steps));
    at::Tensor hidden_n = std::get<1>(result);
    at::Tensor cell_n = std::get<2>(result);
    if (!sorted) {
        const at::Tensor inverse = at::argsort(order);
        output = output.index_select(0, inverse);
        hidden_n = hidden_n.index_select(1, inverse);
        cell_n = cell_n.index_select(1, inverse);
    }
    return {output, hidden_n, cell_n};
}

}  // namespace quorvel::nn
