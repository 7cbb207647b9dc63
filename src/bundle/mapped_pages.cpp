/*
 * Keeps a process-wide table of live bundle mappings (start to length) behind one mutex.
 * MappedFile adds an entry after mapping a file and removes it before unmapping.
 * release_mapped_pages consults the table, so madvise runs only on a range that lies inside one
 * recorded mapping.
 */
#include "bundle/mapped_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

namespace quorvel::detail {
namespace {

struct Mappings {
    std::mutex mutex;
    std::map<std::uintptr_t, std::size_t> ranges;  // start -> length
};

Mappings& mappings() {
    static Mappings* all = new Mappings();  // never destroyed: bundles may outlive static destruction
    return *all;
}

}  // namespace

void remember_mapping(const void* start, std::size_t length) {
    Mappings& all = mappings();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.ranges[reinterpret_cast<std::uintptr_t>(start)] = length;
}

void forget_mapping(const void* start) {
    Mappings& all = mappings();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.ranges.erase(reinterpret_cast<std::uintptr_t>(start));
}

bool release_mapped_pages(const void* data, std::size_t bytes) {
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    if (bytes == 0 || first + bytes < first) return false;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The range is rounded inward to whole pages: with 4096-byte pages, data at 0x1010 and 0x3000
    // bytes give begin 0x2000 and end 0x4000, so the partial pages at both ends stay resident.
    const std::uintptr_t begin = (first + page - 1) / page * page;
    const std::uintptr_t end = (first + bytes) / page * page;
    if (end <= begin) return false;
    Mappings& all = mappings();
    // Held through madvise, so that the mapping cannot be unmapped (and its addresses reused) meanwhile.
    const std::lock_guard<std::mutex> lock(all.mutex);
    // upper_bound followed by one step back finds the mapping with the greatest start not above
    // data; the whole range must then end within that mapping.
    auto found = all.ranges.upper_bound(first);
    if (found == all.ranges.begin()) return false;
    found = std::prev(found);
    if (first + bytes > found->first + found->second) return false;
    return ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0;
}

}  // namespace quorvel::detail
