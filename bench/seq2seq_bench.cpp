// The engine side of bench/seq2seq.py: lemmatizes a word list in one batched call and expands a token list
// token by token, printing the time of each run; the last run's outputs go to files for the driver to
// compare with the eager reference. Start it through bench/seq2seq.py.
//
//   seq2seq_bench LEMMA_BUNDLE MWT_BUNDLE WORDS_FILE TOKENS_FILE THREADS RUNS OUT_DIR
//
// WORDS_FILE: one "word<TAB>universal tag" per line; TOKENS_FILE: one token per line.

#include <ATen/Parallel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "models/seq2seq/lemma_impl.hpp"
#include "quorvel/models.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

void write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::ofstream file(path, std::ios::binary);
    for (const std::string& line : lines) file << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: seq2seq_bench LEMMA_BUNDLE MWT_BUNDLE WORDS_FILE TOKENS_FILE THREADS RUNS OUT_DIR\n"
                             "(normally started by bench/seq2seq.py)\n");
        return 2;
    }
    // The caller sets the pool size; the engine never does.
    at::set_num_threads(std::atoi(argv[5]));
    const int runs = std::atoi(argv[6]);
    const std::filesystem::path out_dir = argv[7];

    const quorvel::LemmaPlan::Impl lemmatizer(argv[1], false);
    const quorvel::MWTPlan expander(argv[2], false);
    std::vector<std::string> words;
    std::vector<std::optional<std::string>> tags;
    for (const std::string& line : lines_of(argv[3])) {
        const std::size_t tab = line.find('\t');
        words.push_back(line.substr(0, tab));
        tags.emplace_back(line.substr(tab + 1));
    }
    const std::vector<std::string> tokens = lines_of(argv[4]);
    std::printf("intra_op_threads=%d\n", at::get_num_threads());

    std::vector<std::string> lemmas;
    std::vector<std::string> expansions;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        lemmas = lemmatizer.lemmatize_many(words, tags);
        std::printf("lemma run seconds=%.6f words=%zu\n", seconds_since(start), words.size());
        start = std::chrono::steady_clock::now();
        expansions.clear();
        for (const std::string& token : tokens) expansions.push_back(expander.expand(token));
        std::printf("mwt run seconds=%.6f tokens=%zu\n", seconds_since(start), tokens.size());
        std::fflush(stdout);
    }
    write_lines(out_dir / "engine_lemmas.txt", lemmas);
    write_lines(out_dir / "engine_expansions.txt", expansions);
    return 0;
}
