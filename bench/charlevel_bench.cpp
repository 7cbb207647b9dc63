// The engine side of bench/charlevel.py: identifies the language of every line of a file, or segments every
// line of a file as one word, and prints the time of each run. Start it through bench/charlevel.py, which
// makes the bundles, picks the inputs and compares with the eager references. The last "memory ..." line
// gives the parts of the resident peak (bench/resident_memory.hpp).
//
//   charlevel_bench langid|morphseg BUNDLE_DIR INPUT_FILE THREADS RUNS

#include <ATen/Parallel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "quorvel/models.hpp"
#include "resident_memory.hpp"

namespace {

std::vector<std::string> lines_of(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

template <class Run>
void time_runs(int runs, Run&& run) {
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t items = run();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("run seconds=%.6f items=%zu\n", seconds, items);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: charlevel_bench langid|morphseg BUNDLE_DIR INPUT_FILE THREADS RUNS\n"
                             "(normally started by bench/charlevel.py)\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::vector<std::string> inputs = lines_of(argv[3]);
    // The caller sets the pool size; the engine never does.
    at::set_num_threads(std::atoi(argv[4]));
    const int runs = std::atoi(argv[5]);
    std::printf("intra_op_threads=%d inputs=%zu\n", at::get_num_threads(), inputs.size());
    quorvel_bench::ResidentMemory memory({argv[2]});
    // The report is made while the plan (and so its mapped weights) is alive.
    if (mode == "langid") {
        const quorvel::LangIDPlan plan(argv[2], false);
        memory.loaded();
        time_runs(runs, [&] { return plan.identify_many(inputs, {}).size(); });
        memory.print_report();
    } else {
        const quorvel::MorphSegPlan plan(argv[2], false);
        memory.loaded();
        time_runs(runs, [&] { return plan.segment_many(inputs).size(); });
        memory.print_report();
    }
    return 0;
}
