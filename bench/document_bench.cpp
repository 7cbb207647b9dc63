// Builds the EWT development treebank as one document from sentence input
// records and writes it as CoNLL-U; reports words per second for each step.
//
//   document_bench [path/to/treebank.conllu]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../tests/cpp/document/treebank_reader.hpp"
#include "quorvel/document.hpp"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count averages the two middle values: {1, 2, 3, 4} gives 2.5. With 15 runs the
    // middle value is used as it is.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef QUORVEL_TEST_DATA_DIR
    // The macro's string is joined to the file name at compile time. Without the macro the path
    // stays empty and must come from the command line.
    std::string path = QUORVEL_TEST_DATA_DIR "/en_ewt-ud-dev.conllu";
#else
    std::string path;
#endif
    // A command-line path replaces the built-in default.
    if (argc > 1) path = argv[1];
    if (path.empty()) {
        std::fprintf(stderr, "usage: document_bench path/to/treebank.conllu\n");
        return 2;
    }
    const quorvel::testing::Treebank bank = quorvel::testing::read_treebank(path);
    // An empty read ends the program here. Timing an empty document would make the
    // words-per-second figures meaningless.
    if (bank.sentences.empty()) {
        std::fprintf(stderr, "no sentences read from %s\n", path.c_str());
        return 1;
    }
    // Both kinds of word count toward throughput: 25000 words and 100 empty words give 25100.
    const double words = static_cast<double>(bank.words + bank.empty_words);
    constexpr int runs = 15;

    std::printf("treebank: %s\n", path.c_str());
    std::printf("sentences: %zu, words: %zu, empty words: %zu, text bytes: %zu\n", bank.sentences.size(), bank.words,
                bank.empty_words, bank.text.size());
    std::printf("machine: %u cores, intra-op threads: none used (no tensors), runs per step: %d\n",
                std::thread::hardware_concurrency(), runs);

    std::vector<double> build_times;
    std::vector<double> conll_times;
    std::size_t conll_bytes = 0;
    for (int run = 0; run < runs; ++run) {
        // The copies are made outside the timed region; the constructor takes them by value.
        std::string text = bank.text;
        std::vector<quorvel::SentenceInput> records = bank.sentences;
        const auto build_start = std::chrono::steady_clock::now();
        // The document lives until the end of the iteration. Its destruction comes after both
        // timed spans and is not counted in either.
        const quorvel::Document doc(std::move(text), std::move(records));
        build_times.push_back(seconds_since(build_start));

        const auto conll_start = std::chrono::steady_clock::now();
        const std::string conll = doc.to_conll();
        conll_times.push_back(seconds_since(conll_start));
        // Only the last run's output size is kept for the report.
        conll_bytes = conll.size();
    }

    const double build_s = median(build_times);
    const double conll_s = median(conll_times);
    // Throughput is words divided by the median seconds: 25100 words in 12.55 ms gives 2000000
    // words/s.
    std::printf("build: median %.3f ms (%.0f words/s)\n", build_s * 1e3, words / build_s);
    std::printf("to_conll: median %.3f ms (%.0f words/s, %zu bytes)\n", conll_s * 1e3, words / conll_s, conll_bytes);
    std::printf("bench document: build_words_per_s=%.0f conll_words_per_s=%.0f\n", words / build_s, words / conll_s);
    return 0;
}
