// The shared recurrent layer alone: nn::Lstm's fused kernels against LibTorch's packed LSTM on the same
// weights, at the shapes the models run, with the share of the core's float32 peak each reaches. The peak
// is a 1024 x 1024 matrix product through LibTorch in the same run. Sequence lengths are those of the EWT
// development treebank: characters per sentence text for the tokenizer's two LSTMs (batches of 32
// paragraphs, longest first), words per sentence for a word-level two-layer stack (400 inputs, 200 hidden)
// in batches of 32 sentences and one sentence at a time.
//
//   lstm_core_bench [RUNS] [THREADS] [CASE] [fused|library]
//
// Counted work is the matrix products only, 2 (input + hidden) 4 hidden flops per sequence step, layer and
// direction; the gate functions come on top.

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <unordered_map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bundle/tensor_view.hpp"
#include "nn/length_batches.hpp"
#include "nn/lstm.hpp"
#include "nn/lstm_fused.hpp"

namespace {

using quorvel::nn::Lstm;
using quorvel::nn::LstmConfig;
using quorvel::nn::LstmPath;

struct Weights {
    // Weight tensors keyed by full name. This is the map the declaration below looks names up in.
    std::unordered_map<std::string, at::Tensor> tensors;
};

Lstm random_lstm(std::int64_t input, std::int64_t hidden, std::int64_t layers) {
    Weights weights;
    // The names are handled in groups of four: an input weight, a hidden weight and two biases.
    // The first eight names take `input` as their width and later ones take 2 * hidden, the
    // concatenated output of both directions of the layer below.
    const auto names = quorvel::detail::lstm_weight_names("rnn.", layers, true);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::int64_t in = i < 8 ? input : 2 * hidden;
        // The scale is 1/sqrt(hidden), so hidden 64 gives 0.125. This keeps the random products in
        // a moderate range.
        const double scale = 1.0 / std::sqrt(static_cast<double>(hidden));
        switch (i % 4) {
            case 0: weights.tensors[names[i]] = at::randn({4 * hidden, in}) * scale; break;
            case 1: weights.tensors[names[i]] = at::randn({4 * hidden, hidden}) * scale; break;
            default: weights.tensors[names[i]] = at::randn({4 * hidden}) * 0.1; break;
        }
    }
    LstmConfig config;
    config.input_size = input;
    config.hidden_size = hidden;
    config.layers = layers;
    Lstm lstm;
    // Declaring must come before load(). The three strings prefix the error for a missing name, a
    // wrong shape and a wrong dtype.
    quorvel::nn::TensorDeclaration declared(weights.tensors, {"missing: ", "bad shape: ", "bad dtype: "});
    lstm.declare(declared, "rnn.", config);
    declared.load();
    return lstm;
}

double median_seconds(int runs, const std::function<void()>& work) {
    // One untimed call warms caches and allocations before the timed runs. The upper-middle median
    // follows.
    work();
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Sentence lengths of the treebank: characters of each "# text" line, words of each sentence.
void treebank_lengths(std::vector<std::size_t>& characters, std::vector<std::size_t>& words) {
    // This path needs QUORVEL_TEST_DATA_DIR at compile time. A missing file throws rather than
    // yielding empty length lists.
    const std::string path = std::string(QUORVEL_TEST_DATA_DIR) + "/en_ewt-ud-dev.conllu";
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::string line;
    std::size_t count = 0;
    while (std::getline(file, line)) {
        if (line.rfind("# text = ", 0) == 0) {
            std::size_t n = 0;  // code points
            // This counts code points by skipping UTF-8 continuation bytes (10xxxxxx), starting
            // after the 9-character "# text = " prefix. For example, "café" is 5 bytes and counts
            // 4.
            for (std::size_t i = 9; i < line.size(); ++i) n += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
            characters.push_back(n);
        } else if (line.empty()) {
            // A blank line ends a sentence. The count test keeps repeated blank lines from adding
            // zero-length sentences.
            if (count > 0) words.push_back(count);
            count = 0;
        } else if (line[0] != '#') {
            const std::string id = line.substr(0, line.find('\t'));
            // Multiword ranges such as "3-4" and empty nodes such as "5.1" are not counted; only
            // plain integer ids are.
            if (id.find_first_of("-.") == std::string::npos) ++count;
        }
    }
    // This keeps the last sentence when the file does not end with a blank line.
    if (count > 0) words.push_back(count);
}

struct Batch {
    at::Tensor input;
    std::vector<std::int64_t> lengths;
};

std::vector<Batch> batches_of(const std::vector<std::size_t>& lengths, std::size_t per_batch, std::int64_t width) {
    const quorvel::nn::LengthBatches cut = quorvel::nn::length_batches(lengths, per_batch);
    std::vector<Batch> out;
    for (std::size_t b = 0; b < cut.count(); ++b) {
        Batch batch;
        for (std::size_t i = cut.begin(b); i < cut.end(b); ++i) {
            // The lengths are read in the order length_batches gives, so each batch holds the
            // sequences of that slice of the order.
            batch.lengths.push_back(static_cast<std::int64_t>(lengths[cut.order[i]]));
        }
        // The batch's first length sets the time dimension of the input. The values are random
        // because only the timing matters.
        batch.input = at::randn({static_cast<std::int64_t>(batch.lengths.size()), batch.lengths.front(), width});
        out.push_back(std::move(batch));
    }
    return out;
}

double flops(const std::vector<std::size_t>& lengths, std::int64_t input, std::int64_t hidden, std::int64_t layers) {
    double steps = 0;
    for (std::size_t n : lengths) steps += static_cast<double>(n);
    double per_step = 0;
    for (std::int64_t l = 0; l < layers; ++l) {
        // Two directions, times 2 flops per multiply-add, times (input width + hidden) by 4 *
        // hidden. For tokenizer_rnn this is 4 * (47 + 64) * 256 = 113664 per step. For
        // word_batched each layer gives 4 * 600 * 800 = 1920000, and the second layer's input is 2
        // * 200 = 400.
        per_step += 2.0 * 2.0 * static_cast<double>((l == 0 ? input : 2 * hidden) + hidden) * 4.0 * hidden;
    }
    return steps * per_step;
}

}  // namespace

int main(int argc, char** argv) {
    // The defaults are 5 runs, 1 thread, every case and both paths.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const std::string only = argc > 3 ? argv[3] : "";
    const std::string side = argc > 4 ? argv[4] : "";
    at::set_num_threads(threads);
    c10::InferenceMode guard;
    // The fixed seed gives the same weights, inputs and matrices on every invocation, so runs can
    // be compared.
    at::manual_seed(1);

    const at::Tensor a = at::randn({1024, 1024});
    const at::Tensor b = at::randn({1024, 1024});
    at::Tensor c = at::empty({1024, 1024});
    // A 1024^3 product is 2 * 1024^3 = 2147483648 flops, timed over at least 10 runs. A 5 ms
    // median gives about 429.5 GFLOP/s.
    const double peak = 2.0 * 1024 * 1024 * 1024 / median_seconds(std::max(runs, 10), [&] { at::mm_out(c, a, b); });
    std::printf("machine: %u cores, intra-op threads %d, kernels %s, peak %.1f GFLOP/s (1024^3 product)\n",
                std::thread::hardware_concurrency(), at::get_num_threads(), quorvel::nn::kernel::kernels().name,
                peak / 1e9);

    std::vector<std::size_t> characters, words;
    treebank_lengths(characters, words);

    struct Case {
        std::string name;
        std::int64_t input, hidden, layers;
        // This points at one of main's length vectors, which outlive every case.
        const std::vector<std::size_t>* lengths;
        std::size_t per_batch;
    };
    const std::vector<Case> cases = {
        {"tokenizer_rnn", 47, 64, 1, &characters, 32},
        {"tokenizer_rnn2", 128, 64, 1, &characters, 32},
        {"word_batched", 400, 200, 2, &words, 32},
        {"word_single", 400, 200, 2, &words, 1},
    };
    std::string fields;
    for (const Case& test : cases) {
        // A case name in the third argument runs only that case. An empty name runs them all.
        if (!only.empty() && test.name != only) continue;
        const Lstm lstm = random_lstm(test.input, test.hidden, test.layers);
        const std::vector<Batch> batches = batches_of(*test.lengths, test.per_batch, test.input);
        // Each timed run passes every batch of the case once through the chosen path.
        auto over = [&](LstmPath path) {
            return median_seconds(runs, [&] {
                for (const Batch& batch : batches) lstm.run_on(path, batch.input, batch.lengths);
            });
        };
        // The fourth argument can leave out one path: "library" skips the fused timing and "fused"
        // skips the library timing. Any other value runs both.
        const double fused = side == "library" ? 1.0 : over(LstmPath::fused);
        const double library = side == "fused" ? 1.0 : over(LstmPath::library);
        const double work = flops(*test.lengths, test.input, test.hidden, test.layers);
        // The fused path's share of the peak. For example, 2e9 flops in 0.1 s on a 400 GFLOP/s
        // peak gives 0.05.
        const double share = work / fused / peak;
        std::printf("%-15s fused %8.2f ms (%5.1f GFLOP/s, %4.0f%% of peak)  library %8.2f ms (%4.0f%% of peak)  x%.2f\n",
                    test.name.c_str(), fused * 1e3, work / fused / 1e9, 100 * share, library * 1e3,
                    100 * work / library / peak, library / fused);
        char field[200];
        std::snprintf(field, sizeof field, " %s_peak_share=%.2f %s_x_vs_library=%.2f", test.name.c_str(), share,
                      test.name.c_str(), library / fused);
        fields += field;
    }
    // A single summary line carries the peak and the fields appended by each case that ran.
    std::printf("bench lstm_core: threads=%d peak_gflops=%.1f%s\n", at::get_num_threads(), peak / 1e9, fields.c_str());
    return 0;
}
