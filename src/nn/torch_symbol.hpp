#pragma once
// Entry points of the libraries LibTorch is built with (OpenMP, MKL), found among the libraries already
// loaded with it; any of them may be absent from a LibTorch build.

namespace quorvel::nn {

// The address of `name` in the library holding LibTorch's CPU operators, or nullptr.
void* torch_symbol(const char* name);

}  // namespace quorvel::nn
