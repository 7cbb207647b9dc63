#pragma once
// Read-only private mapping of one whole bundle file, kept for the bundle's life.

#include <cstdint>
#include <filesystem>

namespace quorvel::detail {

class MappedFile {
public:
    // Opens and maps `path` (a regular file only: a FIFO or device is refused without blocking on it);
    // throws ModelBundleError and leaves nothing open on failure. An empty file is opened but not mapped.
    explicit MappedFile(const std::filesystem::path& path);
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Unmaps and closes; safe to call more than once.
    void release() noexcept;

    const unsigned char* data() const noexcept { return start_; }
    std::uint64_t size() const noexcept { return length_; }
    int descriptor() const noexcept { return descriptor_; }

private:
    const unsigned char* start_ = nullptr;
    std::uint64_t length_ = 0;
    int descriptor_ = -1;
};

}  // namespace quorvel::detail
