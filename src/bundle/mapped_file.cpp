// Read-only private mapping of one whole bundle file.

#include "bundle/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bundle/mapped_pages.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel::detail {

MappedFile::MappedFile(const std::filesystem::path& path) {
    const std::string text = path.string();
    // Close-on-exec so that no child process inherits the descriptor; non-blocking so that opening a FIFO
    // cannot wait for a writer (it is refused below, and the flag means nothing for a regular file).
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor_ < 0) {
        const int error = errno;
        throw ModelBundleError("cannot open tensor file: " + text + ": " + std::strerror(error));
    }
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0 || status.st_size < 0) {
        const std::string reason = std::strerror(errno);
        release();
        throw ModelBundleError("cannot stat tensor file: " + text + ": " + reason);
    }
    // Only a regular file has a size to map: a device or a FIFO is refused rather than read.
    if (!S_ISREG(status.st_mode)) {
        release();
        throw ModelBundleError("cannot open tensor file: " + text + ": not a regular file");
    }
    length_ = static_cast<std::uint64_t>(status.st_size);
    if (length_ == 0) return;
    void* start = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, descriptor_, 0);
    if (start == MAP_FAILED) {
        const std::string reason = std::strerror(errno);
        release();
        throw ModelBundleError("cannot map tensor file: " + text + ": " + reason);
    }
    start_ = static_cast<const unsigned char*>(start);
    remember_mapping(start_, length_);
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() noexcept {
    if (start_ != nullptr) {
        forget_mapping(start_);
        ::munmap(const_cast<unsigned char*>(start_), length_);
        start_ = nullptr;
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

}  // namespace quorvel::detail
