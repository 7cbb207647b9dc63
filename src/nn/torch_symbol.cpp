/*
 * Looks names up in the shared library that defines at::get_num_threads, resolving its handle
 * once.
 */
#include "nn/torch_symbol.hpp"

#include <ATen/Parallel.h>
#include <dlfcn.h>

namespace quorvel::nn {

void* torch_symbol(const char* name) {
    static void* const library = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&at::get_num_threads), &info) == 0 || info.dli_fname == nullptr) {
            return static_cast<void*>(nullptr);
        }
        // RTLD_NOLOAD gives a handle only to a library already loaded, so nothing new is mapped.
        return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    }();
    return library != nullptr ? dlsym(library, name) : nullptr;
}

}  // namespace quorvel::nn
