#include "nn/maths_buffers.hpp"

#include "nn/torch_symbol.hpp"

namespace quorvel::nn {
namespace {

using Release = void (*)();

// MKL's own per-thread release, behind its public mkl_thread_free_buffers (a macro over the library's
// service layer, the only name LibTorch's copy exports).
Release release_entry() {
    static const Release found = reinterpret_cast<Release>(torch_symbol("mkl_serv_thread_free_buffers"));
    return found;
}

}  // namespace

void release_maths_buffers() {
    if (const Release release = release_entry()) release();
}

bool maths_buffers_releasable() { return release_entry() != nullptr; }

}  // namespace quorvel::nn
