// Handing back a bundle mapping's pages: the resident pages wholly inside the range go, the bytes read
// the same afterwards, and nothing outside a live bundle mapping (a heap buffer, a range running past the
// mapping, an unmapped file) is touched.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/mapped_file.hpp"
#include "bundle/mapped_pages.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::detail::MappedFile;
using quorvel::detail::release_mapped_pages;

// Resident kB of the mapping that starts at `start`, from the process's own memory map.
long resident_kb(const void* start) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
            inside = from == address;
            continue;
        }
        if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
    }
    return -1;
}

TEST(MappedPages, DropsOnlyWholePagesOfALiveMappingAndKeepsTheirBytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = 64;
    std::vector<unsigned char> bytes(pages * page);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / page);
    const fs::path path = fs::temp_directory_path() / ("quorvel_mapped_pages_" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const void* start = nullptr;
    {
        MappedFile file(path);
        start = file.data();
        const auto same = [&] { return std::equal(bytes.begin(), bytes.end(), file.data()); };
        ASSERT_TRUE(same());  // every page resident now
        const long all = resident_kb(start);
        ASSERT_EQ(all, static_cast<long>(pages * page / 1024));

        // From the middle of page 2 to the middle of page 40: pages 3 to 39 go.
        EXPECT_TRUE(release_mapped_pages(file.data() + 2 * page + 100, 38 * page));
        EXPECT_EQ(resident_kb(start), all - static_cast<long>(37 * page / 1024));
        EXPECT_TRUE(same());
        EXPECT_EQ(resident_kb(start), all);

        // Less than a whole page inside, past the end, empty: nothing goes.
        EXPECT_FALSE(release_mapped_pages(file.data() + 10, page - 20));
        EXPECT_FALSE(release_mapped_pages(file.data() + page, pages * page));
        EXPECT_FALSE(release_mapped_pages(file.data(), 0));
        EXPECT_EQ(resident_kb(start), all);
    }
    // Once unmapped the range is no bundle's any more.
    EXPECT_FALSE(release_mapped_pages(start, page * 4));
    fs::remove(path);

    // Memory of any other kind keeps its contents.
    std::vector<float> heap(pages * page / sizeof(float));
    std::iota(heap.begin(), heap.end(), 1.0f);
    EXPECT_FALSE(release_mapped_pages(heap.data(), heap.size() * sizeof(float)));
    EXPECT_EQ(heap[heap.size() / 2], static_cast<float>(heap.size() / 2 + 1));
}

}  // namespace
