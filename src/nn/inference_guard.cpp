#include "nn/inference_guard.hpp"

#include <ATen/Parallel.h>
#include <dlfcn.h>

#include <cstdlib>

#include "nn/torch_symbol.hpp"

namespace quorvel::nn {
namespace {

// The per-thread controls of the OpenMP runtime and the MKL that LibTorch runs on, found among the
// libraries already loaded with it (either may be absent from a LibTorch build).
struct ThreadControls {
    using OmpSet = void (*)(int);
    using MklSetLocal = int (*)(int);
    OmpSet omp_set_num_threads = nullptr;
    MklSetLocal mkl_set_num_threads_local = nullptr;

    ThreadControls() {
        if (void* omp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
            omp_set_num_threads = reinterpret_cast<OmpSet>(dlsym(omp, "omp_set_num_threads"));
        }
        // MKL's C entry point; its lower-case names are the Fortran ones, which take a pointer.
        mkl_set_num_threads_local = reinterpret_cast<MklSetLocal>(torch_symbol("MKL_Set_Num_Threads_Local"));
    }
};

const ThreadControls& controls() {
    static const ThreadControls found;
    return found;
}

bool set_in_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether this thread's count was chosen. set_num_threads, called here or earlier in any thread (which a
// new thread inherits), leaves a thread-local MKL count; without MKL, a count other than LibTorch's
// default tells.
bool count_was_chosen(int count) {
    if (set_in_environment("OMP_NUM_THREADS") || set_in_environment("MKL_NUM_THREADS")) return true;
    if (const auto set_local = controls().mkl_set_num_threads_local) {
        const int local = set_local(0);
        set_local(local);
        return local > 0;
    }
    return count != at::intraop_default_num_threads();
}

}  // namespace

void prepare_inference_thread() {
    thread_local bool prepared = false;
    if (prepared) return;
    prepared = true;
    const int count = at::get_num_threads();  // also gives this thread its initial count
    if (count <= 1 || count_was_chosen(count)) return;
    const ThreadControls& c = controls();
    if (c.omp_set_num_threads == nullptr) return;
    c.omp_set_num_threads(1);
    if (c.mkl_set_num_threads_local != nullptr) c.mkl_set_num_threads_local(1);
}

}  // namespace quorvel::nn
