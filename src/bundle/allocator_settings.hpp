#pragma once
// The C allocator's settings for inference, made once per process when the first model is built.

namespace quorvel::detail {

// Gives every block of at least 1 MiB its own mapping (glibc), unless the process chose a threshold itself
// (MALLOC_MMAP_THRESHOLD_ or the glibc.malloc.mmap_threshold tunable). Safe to call from any thread, any
// number of times; only the first call acts.
void settle_allocator();

}  // namespace quorvel::detail
