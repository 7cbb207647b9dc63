// The parts of a bench program's resident peak, as bench/timing.py's MemoryProbe records them in the Python
// workers; the program prints the same "memory ..." line and the bench script splits it into base, mapped,
// packed and working memory. Only the bench programs read /proc; the engine never does.
//
//   ResidentMemory memory({bundle_dir});   // before loading: the base
//   ...load...; memory.loaded();           // what loading added; the high-water mark starts again
//   ...runs...; memory.print_report();     // at the end: the model files' pages touched by then
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel_bench {

// A field of /proc/self/status in kB (VmRSS, RssAnon, VmHWM), 0 if absent.
inline long status_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = field + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return 0;
}

// The resident high-water mark of this process image. getrusage is no substitute: the kernel carries the
// high-water mark of the process this one was forked from across exec, so a large parent inflates it.
inline long peak_rss_kb() { return status_kb("VmHWM"); }

class ResidentMemory {
public:
    explicit ResidentMemory(const std::vector<std::filesystem::path>& model_roots) {
        for (const auto& root : model_roots) {
            std::error_code error;
            std::string prefix = std::filesystem::weakly_canonical(root, error).string();
            if (error) prefix = root.string();
            while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
            prefixes_.push_back(prefix + "/");
        }
        base_ = status_kb("VmRSS");
        base_anon_ = status_kb("RssAnon");
        base_mapped_ = mapped_kb();
        loaded_ = base_;
        loaded_anon_ = base_anon_;
    }

    void loaded() {
        loaded_ = status_kb("VmRSS");
        loaded_anon_ = status_kb("RssAnon");
        loaded_mapped_ = mapped_kb();
        load_peak_ = status_kb("VmHWM");
        // Writing 5 starts the high-water mark again at the present resident size.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        reset_ = static_cast<bool>(clear);
    }

    // The whole process's high-water mark, loading included.
    long peak_kb() const { return std::max(load_peak_, status_kb("VmHWM")); }

    void print_report() const {
        const struct mallinfo2 heap = mallinfo2();
        std::printf("memory base_kb=%ld base_anon_kb=%ld base_mapped_kb=%ld loaded_kb=%ld loaded_anon_kb=%ld "
                    "loaded_mapped_kb=%ld load_peak_kb=%ld mapped_kb=%ld run_peak_kb=%ld peak_reset=%d "
                    "heap_free_kb=%zu\n",
                    base_, base_anon_, base_mapped_, loaded_, loaded_anon_, loaded_mapped_, load_peak_, mapped_kb(),
                    status_kb("VmHWM"), reset_ ? 1 : 0, heap.fordblks / 1024);
    }

private:
    // Rss of the mappings of files under the model roots, from /proc/self/smaps.
    long mapped_kb() const {
        std::ifstream smaps("/proc/self/smaps");
        std::string line;
        long total = 0;
        bool inside = false;
        while (std::getline(smaps, line)) {
            if (line.empty()) continue;
            const char first = line[0];
            if ((first >= '0' && first <= '9') || (first >= 'a' && first <= 'f')) {
                // A mapping's header: address, perms, offset, device, inode, then the path (if any).
                std::istringstream header(line);
                std::string field;
                for (int k = 0; k < 5; ++k) header >> field;
                std::string path;
                std::getline(header >> std::ws, path);
                inside = std::any_of(prefixes_.begin(), prefixes_.end(),
                                     [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0; });
            } else if (inside && line.rfind("Rss:", 0) == 0) {
                total += std::strtol(line.c_str() + 4, nullptr, 10);
            }
        }
        return total;
    }

    std::vector<std::string> prefixes_;
    long base_ = 0, base_anon_ = 0, base_mapped_ = 0, loaded_ = 0, loaded_anon_ = 0, loaded_mapped_ = 0, load_peak_ = 0;
    bool reset_ = false;
};

}  // namespace quorvel_bench
