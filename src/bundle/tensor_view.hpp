#pragma once
// Zero-copy LibTorch views of bundle tensors, shared by every model plan. Each model kind passes its own
// error type and messages; the views alias the bundle's read-only mapping and never own the bytes.

#include <ATen/core/Tensor.h>
#include <ATen/ops/from_blob.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

// The dtype names a model can view, as bits of a set.
enum ViewDtype : unsigned {
    kViewFloat32 = 1u << 0,
    kViewFloat64 = 1u << 1,
    kViewFloat16 = 1u << 2,
    kViewBFloat16 = 1u << 3,
    kViewInt64 = 1u << 4,
    kViewInt32 = 1u << 5,
    kViewInt16 = 1u << 6,
    kViewInt8 = 1u << 7,
    kViewUInt8 = 1u << 8,
    kViewBool = 1u << 9,
};
inline constexpr unsigned kViewAllDtypes = (1u << 10) - 1;

// What follows a refusal's text: the dtype name (the usual form), nothing, or the tensor's name between
// single quotes.
enum class ViewRefusal { append_dtype, text_only, append_quoted_name };

// What one model kind accepts and how it words a refusal.
struct ViewPolicy {
    std::string_view unsupported_dtype;
    unsigned accepted;
    ViewRefusal refusal = ViewRefusal::append_dtype;
};

inline constexpr ViewPolicy kDefaultViewPolicy{"ATen view does not support bundle dtype: ", kViewAllDtypes};

// The scalar type of a viewable dtype name and its bit; false for every other name.
inline bool view_scalar_type(std::string_view dtype, c10::ScalarType& type, unsigned& bit) {
    struct Entry {
        std::string_view name;
        c10::ScalarType type;
        unsigned bit;
    };
    static constexpr Entry kTable[] = {
        {"float32", c10::ScalarType::Float, kViewFloat32},   {"float64", c10::ScalarType::Double, kViewFloat64},
        {"float16", c10::ScalarType::Half, kViewFloat16},    {"bfloat16", c10::ScalarType::BFloat16, kViewBFloat16},
        {"int64", c10::ScalarType::Long, kViewInt64},        {"int32", c10::ScalarType::Int, kViewInt32},
        {"int16", c10::ScalarType::Short, kViewInt16},       {"int8", c10::ScalarType::Char, kViewInt8},
        {"uint8", c10::ScalarType::Byte, kViewUInt8},        {"bool", c10::ScalarType::Bool, kViewBool},
    };
    for (const Entry& entry : kTable) {
        if (entry.name == dtype) {
            type = entry.type;
            bit = entry.bit;
            return true;
        }
    }
    return false;
}

// Views one descriptor of `bundle` in place: the descriptor's shape, contiguous strides, no copy.
template <class Error>
at::Tensor tensor_view(const ModelBundle& bundle, const TensorDescriptor& descriptor,
                       const ViewPolicy& policy = kDefaultViewPolicy) {
    c10::ScalarType type{};
    unsigned bit = 0;
    if (!view_scalar_type(descriptor.dtype, type, bit) || (policy.accepted & bit) == 0) {
        std::string message(policy.unsupported_dtype);
        if (policy.refusal == ViewRefusal::append_dtype) message += descriptor.dtype;
        if (policy.refusal == ViewRefusal::append_quoted_name) message += "'" + descriptor.name + "'";
        throw Error(message);
    }
    // The mapping is read-only: the view must never be written, and nothing here frees it.
    void* data = const_cast<void*>(bundle.tensor_data(descriptor.name));
    return at::from_blob(data, at::IntArrayRef(descriptor.shape), [](void*) {},
                         at::TensorOptions().dtype(type).device(at::kCPU));
}

// Views the bundle tensor `prefix + name`; a name the bundle lacks fails with the bundle's ModelBundleError.
template <class Error>
at::Tensor tensor_view(const ModelBundle& bundle, std::string_view name, const ViewPolicy& policy = kDefaultViewPolicy,
                       std::string_view prefix = {}) {
    std::string full_name(prefix);
    full_name += name;
    return tensor_view<Error>(bundle, bundle.tensor(full_name), policy);
}

// Names of one layer's LSTM weights in the order LibTorch's lstm takes them with biases: the forward
// direction then (when bidirectional) the reverse one, each weight_ih, weight_hh, bias_ih, bias_hh.
inline std::vector<std::string> lstm_layer_weight_names(std::string_view prefix, std::int64_t layer, bool bidirectional) {
    static constexpr std::string_view kParts[] = {"weight_ih_l", "weight_hh_l", "bias_ih_l", "bias_hh_l"};
    std::vector<std::string> names;
    const std::int64_t directions = bidirectional ? 2 : 1;
    names.reserve(static_cast<std::size_t>(directions * 4));
    for (std::int64_t direction = 0; direction < directions; ++direction) {
        for (std::string_view part : kParts) {
            std::string name(prefix);
            name += part;
            name += std::to_string(layer);
            if (direction == 1) name += "_reverse";
            names.push_back(std::move(name));
        }
    }
    return names;
}

// Names of the flat LSTM weight list: every layer's, in order.
inline std::vector<std::string> lstm_weight_names(std::string_view prefix, std::int64_t layers, bool bidirectional) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(layers > 0 ? layers * (bidirectional ? 2 : 1) * 4 : 0));
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        for (std::string& name : lstm_layer_weight_names(prefix, layer, bidirectional)) names.push_back(std::move(name));
    }
    return names;
}

// Every tensor of a bundle viewed once and kept under its name, for models that view their whole bundle.
// One tensor of a refused dtype fails the construction, used or not.
template <class Error>
class WeightTable {
public:
    // `missing_tensor` starts the missing-weight message, which then gets the name between single quotes
    // (for example "missing POS tensor: ").
    WeightTable(const ModelBundle& bundle, std::string missing_tensor, const ViewPolicy& policy = kDefaultViewPolicy)
        : missing_tensor_(std::move(missing_tensor)) {
        const auto& descriptors = bundle.tensors();
        weights_.reserve(descriptors.size());
        for (const TensorDescriptor& descriptor : descriptors) {
            weights_.emplace(descriptor.name, tensor_view<Error>(bundle, descriptor, policy));
        }
    }

    const at::Tensor& weight(std::string_view name) const {
        auto found = weights_.find(std::string(name));
        if (found == weights_.end()) throw Error(missing_tensor_ + "'" + std::string(name) + "'");
        return found->second;
    }

    bool contains(std::string_view name) const { return weights_.count(std::string(name)) != 0; }

    const std::unordered_map<std::string, at::Tensor>& weights() const { return weights_; }

private:
    std::string missing_tensor_;
    std::unordered_map<std::string, at::Tensor> weights_;
};

}  // namespace quorvel::detail
