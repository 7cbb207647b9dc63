#pragma once
// What every inference entry point holds: LibTorch's inference mode, and the calling thread set up for
// inference once. LibTorch sizes its intra-op team per thread: a thread starts with the count last given
// to set_num_threads anywhere in the process, or else with one OpenMP thread per core, and a worker left
// with a full team starts it for every small operator; threads sharing a pipeline would then fight over
// the cores. So a thread's first inference gives it one intra-op thread, unless the caller chose a count
// (set_num_threads in any thread, or OMP_NUM_THREADS / MKL_NUM_THREADS): a chosen count is never changed,
// and nothing outside the calling thread is.

#include <c10/core/InferenceMode.h>

namespace quorvel::nn {

// Once per thread; cheap afterwards.
void prepare_inference_thread();

class InferenceGuard {
public:
    InferenceGuard() { prepare_inference_thread(); }
    InferenceGuard(const InferenceGuard&) = delete;
    InferenceGuard& operator=(const InferenceGuard&) = delete;

private:
    c10::InferenceMode mode_;
};

}  // namespace quorvel::nn
