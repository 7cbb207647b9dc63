#include "bundle/allocator_settings.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::detail {
namespace {

// Batch buffers (a padded batch, its gates and scores) are megabytes each and live for one batch. glibc
// raises its mapping threshold to the largest block freed so far (up to 32 MiB), so after the first batch
// they all come from the heap, where freed blocks stay resident: the next stage's buffers, of other sizes,
// do not fit the holes the last stage left, the heap grows past them, and over a hundred MB stay held after
// the run. With a fixed threshold each such buffer is mapped and returned when freed; the many small blocks
// (words, ids, strings) stay on the heap. 1 MiB keeps the page faults of mapping fresh buffers small
// against the arithmetic done on them.
constexpr int kMappedBlockBytes = 1 << 20;

#if defined(__GLIBC__)
bool threshold_chosen_by_process() {
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr) return true;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::strstr(tunables, "glibc.malloc.mmap_threshold") != nullptr;
}
#endif

}  // namespace

void settle_allocator() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__GLIBC__)
        if (!threshold_chosen_by_process()) mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
#endif
    });
}

}  // namespace quorvel::detail
