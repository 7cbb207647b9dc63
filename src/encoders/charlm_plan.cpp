// The character language model over a "forward_charlm" or "backward_charlm" bundle of its own.

#include <ATen/ATen.h>

#include <memory>
#include <utility>

#include "encoders/native_charlm.hpp"
#include "nn/inference_guard.hpp"
#include "quorvel/models.hpp"
#include "bundle/plan_handle.hpp"

namespace quorvel {

// The bundle is shared with the model, which keeps its own reference to it.
struct CharLMPlan::Impl {
    std::shared_ptr<ModelBundle> bundle;
    std::unique_ptr<detail::NativeCharLM> model;
};

// The processor is checked before the assets are parsed, so a bundle of another kind fails with
// CharLMModelError naming its processor.
CharLMPlan::CharLMPlan(std::filesystem::path bundle_dir, bool verify_checksums) : impl_(std::make_unique<Impl>()) {
    impl_->bundle = std::make_shared<ModelBundle>(std::move(bundle_dir), verify_checksums);
    const std::string& processor = impl_->bundle->processor();
    if (processor != "forward_charlm" && processor != "backward_charlm")
        throw CharLMModelError("expected a forward/backward_charlm bundle, got '" + processor + "'");
    // A malformed assets file reaches the caller as the JSON error itself.
    const detail::JsonValue assets = detail::parse_json(impl_->bundle->assets_json());
    // The empty prefix reads the model's tensors under their unprefixed names.
    impl_->model = std::make_unique<detail::NativeCharLM>(impl_->bundle, "", assets);
}

QUORVEL_PLAN_HANDLE(CharLMPlan)

bool CharLMPlan::is_forward() const { return impl_->model->is_forward(); }

std::int64_t CharLMPlan::hidden_size() const { return impl_->model->hidden_size(); }

std::vector<std::vector<float>> CharLMPlan::encode(const std::vector<std::string>& words) const {
    nn::InferenceGuard guard;
    // Made float and contiguous so the raw pointer walks rows of `width` floats each; every row is
    // copied into its own vector, one per input word.
    const at::Tensor vectors = impl_->model->encode(words).to(at::kFloat).contiguous();
    const std::int64_t rows = vectors.size(0);
    const std::int64_t width = vectors.size(1);
    const float* data = vectors.data_ptr<float>();
    std::vector<std::vector<float>> result;
    result.reserve(static_cast<std::size_t>(rows));
    for (std::int64_t row = 0; row < rows; ++row) result.emplace_back(data + row * width, data + (row + 1) * width);
    return result;
}

}  // namespace quorvel
