// Opens one bundle without checksums and reports time and resident memory, then hashes its tensor file.
// Driven by bench/bundle_open.py; usable alone: bundle_bench <bundle dir> [runs].

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/bundle.hpp"

namespace {

// Resident set size in kB, from the kernel's own accounting.
long resident_kb() {
    // The stream opens empty if the file is missing, so the loop never runs and the function
    // returns -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix test matches only lines that start with the field name. std::stol skips the
        // spaces after the 6-character "VmRSS:" and stops at " kB", so "VmRSS:   51200 kB" gives
        // 51200.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value: sorted {1, 2, 3, 4} gives 3. The vector
    // must not be empty; `runs` is at least 1, which keeps both timing vectors filled.
    return values[values.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bundle_bench BUNDLE_DIR [RUNS]\n");
        return 2;
    }
    const std::string directory = argv[1];
    // A non-numeric or non-positive count reads as 0 or less through atoi and is raised to 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::vector<double> open_seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // The time is read while the bundle is still alive, so its destruction at the end of each
        // iteration is not counted.
        quorvel::ModelBundle bundle(directory, false);
        open_seconds.push_back(seconds_since(start));
    }

    // These three readings separate the cost of the open from the cost of the pages that reading
    // brings in.
    const long rss_before = resident_kb();
    quorvel::ModelBundle bundle(directory, false);
    const long rss_opened = resident_kb();
    // Reading every tensor brings its pages in, for comparison with the open alone.
    std::uint64_t checksum = 0;
    std::uint64_t tensor_bytes = 0;
    for (const auto& tensor : bundle.tensors()) {
        const auto* bytes = static_cast<const unsigned char*>(bundle.tensor_data(tensor.name));
        // One byte per 4096-byte stride is read: a 10000-byte tensor reads offsets 0, 4096 and
        // 8192. Adding each byte into the printed sum gives every read a use.
        for (std::uint64_t i = 0; i < tensor.nbytes; i += 4096) checksum += bytes[i];
        tensor_bytes += tensor.nbytes;
    }
    const long rss_read = resident_kb();

    std::vector<double> sha_seconds;
    std::string digest;
    const auto& first = bundle.tensors().front();
    // Stepping back by the first tensor's offset gives the address where the tensor file's bytes
    // begin, so the hash covers all tensor_file_size() bytes.
    const void* data = static_cast<const unsigned char*>(bundle.tensor_data(first.name)) - first.offset;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        digest = quorvel::detail::sha256_hex(data, bundle.tensor_file_size());
        sha_seconds.push_back(seconds_since(start));
    }

    std::printf("tensors=%zu tensor_bytes=%llu touch_sum=%llu\n", bundle.tensors().size(),
                static_cast<unsigned long long>(tensor_bytes), static_cast<unsigned long long>(checksum));
    std::printf("open_ms=%.3f\n", median(open_seconds) * 1e3);
    std::printf("rss_before_kb=%ld rss_opened_kb=%ld rss_after_read_kb=%ld\n", rss_before, rss_opened, rss_read);
    // Bytes over the median seconds, scaled to MB: 200e6 bytes hashed in 0.5 s prints 400.0.
    std::printf("sha256_mb_per_s=%.1f\n", bundle.tensor_file_size() / median(sha_seconds) / 1e6);
    std::printf("sha256=%s\n", digest.c_str());
    std::printf("hardware_threads=%u\n", std::thread::hardware_concurrency());
    return 0;
}
