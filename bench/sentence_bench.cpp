// The engine side of bench/sentence_models.py: classifies or parses the sentences of one file with one
// bundle and prints the time of each run. Start it through bench/sentence_models.py, which makes the
// bundles, picks the sentences and compares with the eager references.
//
//   sentence_bench sentiment|constituency BUNDLE_DIR SENTENCES_FILE THREADS RUNS
//
// SENTENCES_FILE holds one sentence per line: its words separated by tabs, then a line of its tags.

#include <ATen/Parallel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "quorvel/models.hpp"

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find('\t', start);
        out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: sentence_bench sentiment|constituency BUNDLE_DIR SENTENCES_FILE THREADS RUNS\n"
                             "(normally started by bench/sentence_models.py)\n");
        return 2;
    }
    const std::string model = argv[1];
    std::vector<std::vector<std::string>> sentences, tags;
    std::ifstream file(argv[3]);
    for (std::string words, labels; std::getline(file, words) && std::getline(file, labels);) {
        sentences.push_back(split_tabs(words));
        tags.push_back(split_tabs(labels));
    }
    const int runs = std::atoi(argv[5]);
    // The caller sets the pool size; the engine never does.
    at::set_num_threads(std::atoi(argv[4]));
    std::printf("sentences=%zu intra_op_threads=%d\n", sentences.size(), at::get_num_threads());

    const auto time = [&](auto&& work) {
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const std::size_t check = work();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("run seconds=%.6f check=%zu\n", seconds, check);
        }
    };
    if (model == "sentiment") {
        const quorvel::SentimentPlan plan(argv[2], false);
        time([&] {
            std::size_t sum = 0;
            for (std::int64_t c : plan.classify_many(sentences, 5000)) sum += static_cast<std::size_t>(c);
            return sum;
        });
    } else {
        const quorvel::ConstituencyPlan plan(argv[2], false);
        time([&] {
            std::size_t length = 0;
            for (const quorvel::ConstituencyTree& tree : plan.parse_many(sentences, tags)) {
                length += tree.to_string().size();
            }
            return length;
        });
    }
    return 0;
}
