#pragma once
// Bundle files stay mapped for their bundle's life, but a layer that has copied its weights into a packed
// form of its own no longer reads their pages: it hands them back here, and the kernel drops them from
// the process's resident memory (a later read faults them in again from the file, unchanged, since the
// mappings are read-only). Only pages wholly inside a live bundle mapping are dropped; memory of any
// other kind (a converted copy, an anonymous buffer) is never touched.

#include <cstddef>

namespace quorvel::detail {

// Records a bundle mapping [start, start + length) until forgotten; called by MappedFile.
void remember_mapping(const void* start, std::size_t length);
// Forgets a mapping before it is unmapped.
void forget_mapping(const void* start);

// Drops the resident pages wholly inside [data, data + bytes) when that range lies within one live
// bundle mapping; anything else is left as it is. Tells whether pages were dropped.
bool release_mapped_pages(const void* data, std::size_t bytes);

}  // namespace quorvel::detail
