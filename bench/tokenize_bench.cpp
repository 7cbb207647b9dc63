// The engine side of bench/tokenize_pipeline.py: runs a "tokenize" pipeline from a model directory over one text
// file and prints the time of each run, the peak resident memory and its parts. Start it through
// bench/tokenize_pipeline.py, which makes the model, picks the texts and compares with the eager reference.
//
//   tokenize_bench MODEL_DIR TEXT_FILE THREADS RUNS MODE
//
// MODE "process": the whole file as one document (each paragraph labelled on its own);
// MODE "bulk": one document per paragraph (blank-line separated) through the batch form.

#include <ATen/Parallel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorvel/pipeline.hpp"
#include "resident_memory.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> paragraphs_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find("\n\n", start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: tokenize_bench MODEL_DIR TEXT_FILE THREADS RUNS process|bulk\n"
                             "(normally started by bench/tokenize_pipeline.py)\n");
        return 2;
    }
    const std::string model_dir = argv[1];
    std::ifstream file(argv[2], std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string text = buffer.str();
    const int threads = std::atoi(argv[3]);
    const int runs = std::atoi(argv[4]);
    const std::string mode = argv[5];

    // The caller sets the pool size; the engine never does.
    at::set_num_threads(threads);
    const std::vector<std::string> paragraphs = paragraphs_of(text);
    quorvel_bench::ResidentMemory memory({model_dir});
    const quorvel::Pipeline pipeline("en", {"tokenize"}, "default", model_dir, "1.14.0", false, {});
    memory.loaded();
    std::printf("loaded rss_kb=%ld intra_op_threads=%d\n", memory.peak_kb(), at::get_num_threads());

    for (int run = 0; run < runs; ++run) {
        std::size_t tokens = 0;
        const auto start = std::chrono::steady_clock::now();
        if (mode == "bulk") {
            for (const quorvel::Document& document : pipeline.process_bulk(paragraphs)) tokens += document.num_tokens();
        } else {
            tokens = pipeline.process(text).num_tokens();
        }
        const double seconds = seconds_since(start);
        std::printf("run seconds=%.6f tokens=%zu\n", seconds, tokens);
    }
    memory.print_report();
    std::printf("peak rss_kb=%ld\n", memory.peak_kb());
    return 0;
}
