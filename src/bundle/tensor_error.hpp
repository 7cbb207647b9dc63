#pragma once
// The one error of a bundle tensor that does not fit what its network declares (absent, of another kind of
// dtype, of another shape). It carries the model kind's whole message; each plan rethrows it as its own error
// class in one place (make_plan_impl), so the layers never need to know which model they serve.

#include <stdexcept>
#include <string>

namespace quorvel::detail {

class TensorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quorvel::detail
