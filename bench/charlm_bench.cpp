// The engine side of bench/charlm.py: encodes sentences with the character language model of one bundle,
// one sentence per call and through the batch form, and prints the median sentences per second of each.
// Start it through bench/charlm.py, which makes the bundle and the sentences and runs the eager reference.
//
//   charlm_bench BUNDLE_DIR SENTENCES_JSON THREADS RUNS

#include <ATen/Parallel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "resident_memory.hpp"
#include "encoders/native_charlm.hpp"
#include "quorvel/bundle.hpp"

namespace {

template <class Run>
double median_rate(std::size_t sentences, int runs, Run&& run) {
    std::vector<double> rates;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rates.push_back(static_cast<double>(sentences) / seconds);
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: charlm_bench BUNDLE_DIR SENTENCES_JSON THREADS RUNS\n");
        return 2;
    }
    at::set_num_threads(std::atoi(argv[3]));
    const int runs = std::atoi(argv[4]);
    quorvel_bench::ResidentMemory memory({argv[1]});
    auto bundle = std::make_shared<quorvel::ModelBundle>(argv[1], false);
    const quorvel::detail::JsonValue assets = quorvel::detail::parse_json(bundle->assets_json());
    const quorvel::detail::NativeCharLM model(bundle, "", assets);
    const quorvel::detail::JsonValue file = quorvel::detail::load_json(argv[2]);
    std::vector<std::vector<std::string>> sentences;
    for (const auto& words : file.as_array("")) {
        std::vector<std::string> list;
        for (const auto& word : words.as_array("")) list.push_back(word.as_string(""));
        sentences.push_back(std::move(list));
    }
    model.encode_many({sentences.front()});
    memory.loaded();
    const long loaded_kb = quorvel_bench::status_kb("VmRSS");
    const double single = median_rate(sentences.size(), runs, [&] {
        for (const auto& words : sentences) model.encode(words);
    });
    const double batched = median_rate(sentences.size(), runs, [&] { model.encode_many(sentences); });
    // The resident peak of the runs above the loaded model: mostly the batch form's transient tensors.
    const long working = quorvel_bench::status_kb("VmHWM") - loaded_kb;
    std::printf("encode_sentences_per_s=%.2f encode_many_sentences_per_s=%.2f working_kb=%ld\n", single, batched,
                working);
    return 0;
}
