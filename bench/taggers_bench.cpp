// The engine side of bench/taggers.py: tags or parses the sentences of a JSON file with one plan and
// prints the time of each run, the peak resident memory and its parts. Start it through bench/taggers.py, which makes
// the bundles, picks the sentences and compares with the eager references.
//
//   taggers_bench pos|ner|depparse BUNDLE_DIR SENTENCES_JSON THREADS RUNS process|bulk
//
// SENTENCES_JSON is a list of sentences, each a list of word records {"text", "lemma", "upos", "xpos",
// "feats"} (only the parser reads more than the text). MODE "process": all sentences as one document
// through the single-document form; "bulk": one document per 20 sentences through the batch form (the
// entity tagger has none and runs its single form on each document).
//
// For the parser it also prints the matrix-product work of one run and the core's float32 peak (a
// 1024 x 1024 product in the same process, as bench/lstm_core_bench measures it), from which
// bench/taggers.py gives the share of the peak the parser reaches. Counted per position (the root
// included): the pretrained and character projections, the character LSTM per character, both directions
// of every highway LSTM layer with its highway and gate, and every deep biaffine scorer's two projections,
// its bilinear product and its pairs with the sentence's own positions; the gate functions, softmaxes
// and tree decoding come on top.

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/models.hpp"
#include "resident_memory.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process's processor time: on a machine shared with other work it moves less than the wall clock.
double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::optional<std::string> field(const quorvel::detail::JsonValue& record, const char* key) {
    const auto* value = record.find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return value->as_string();
}

// Documents of `per_document` sentences each, every word its own token.
std::vector<quorvel::Document> documents_of(const quorvel::detail::JsonValue& sentences, std::size_t per_document) {
    std::vector<quorvel::Document> documents;
    std::vector<quorvel::SentenceInput> inputs;
    for (const auto& sentence : sentences.as_array()) {
        quorvel::SentenceInput input;
        std::int32_t id = 1;
        for (const auto& record : sentence.as_array()) {
            quorvel::TokenInput token;
            token.id_start = token.id_end = id;
            token.text = record.at("text").as_string();
            quorvel::WordInput word;
            word.id = id++;
            word.text = token.text;
            word.lemma = field(record, "lemma");
            word.upos = field(record, "upos");
            word.xpos = field(record, "xpos");
            word.feats = field(record, "feats");
            token.words.push_back(std::move(word));
            input.tokens.push_back(std::move(token));
        }
        inputs.push_back(std::move(input));
        if (inputs.size() == per_document) {
            documents.emplace_back("", std::move(inputs));
            inputs.clear();
        }
    }
    if (!inputs.empty()) documents.emplace_back("", std::move(inputs));
    return documents;
}

// The core's float32 peak in flop/s: the median of a 1024 x 1024 x 1024 product.
double peak_flops() {
    c10::InferenceMode guard;
    const at::Tensor a = at::randn({1024, 1024});
    const at::Tensor b = at::randn({1024, 1024});
    at::Tensor c = at::empty({1024, 1024});
    at::mm_out(c, a, b);
    std::vector<double> times;
    for (int r = 0; r < 15; ++r) {
        const auto start = std::chrono::steady_clock::now();
        at::mm_out(c, a, b);
        times.push_back(seconds_since(start));
    }
    std::sort(times.begin(), times.end());
    return 2.0 * 1024 * 1024 * 1024 / times[times.size() / 2];
}

// The parser's matrix-product flops over the sentences, from its bundle's tensor shapes.
double parser_flops(const quorvel::ModelBundle& bundle, const quorvel::detail::JsonValue& sentences) {
    std::map<std::string, std::vector<std::int64_t>> shapes;
    for (const quorvel::TensorDescriptor& tensor : bundle.tensors()) shapes[tensor.name] = tensor.shape;
    const auto dim = [&](const std::string& name, std::size_t d) -> double {
        const auto found = shapes.find(name);
        return found == shapes.end() || found->second.size() <= d ? 0.0 : static_cast<double>(found->second[d]);
    };
    const auto product = [&](const std::string& name) { return 2.0 * dim(name, 0) * dim(name, 1); };
    double per_position = product("trans_pretrained.weight") + product("trans_char.weight");
    const double per_character = product("charmodel.charlstm.lstm.weight_ih_l0") +
                                 product("charmodel.charlstm.lstm.weight_hh_l0") + product("charmodel.char_attn.weight");
    for (int i = 0; shapes.count("parserlstm.lstm." + std::to_string(i) + ".lstm.weight_ih_l0"); ++i) {
        const std::string layer = std::to_string(i);
        const std::string lstm = "parserlstm.lstm." + layer + ".lstm.";
        per_position += product(lstm + "weight_ih_l0") + product(lstm + "weight_hh_l0") +
                        product(lstm + "weight_ih_l0_reverse") + product(lstm + "weight_hh_l0_reverse") +
                        product("parserlstm.highway." + layer + ".weight") + product("parserlstm.gate." + layer + ".weight");
    }
    double per_pair = 0;  // per position and position of its sentence
    for (const char* scorer : {"unlabeled", "deprel", "linearization", "distance"}) {
        const std::string p = scorer;
        const std::string bilinear = p + ".scorer.W_bilin.weight";
        per_position += product(p + ".W1.weight") + product(p + ".W2.weight") +
                        2.0 * dim(bilinear, 0) * dim(bilinear, 1) * dim(bilinear, 2);
        per_pair += 2.0 * dim(bilinear, 1) * dim(bilinear, 2);
    }
    double flops = 0;
    for (const auto& sentence : sentences.as_array()) {
        const double positions = static_cast<double>(sentence.as_array().size()) + 1;
        double characters = 1;  // the root's
        for (const auto& record : sentence.as_array()) {
            for (const unsigned char c : record.at("text").as_string()) characters += (c & 0xC0) != 0x80;
        }
        flops += positions * (per_position + positions * per_pair) + characters * per_character;
    }
    return flops;
}

template <class Plan>
void run(const Plan& plan, const quorvel::detail::JsonValue& sentences, int runs, const std::string& mode) {
    for (int r = 0; r < runs; ++r) {
        // Documents are made before the clock starts: only the model's work is timed.
        std::vector<quorvel::Document> documents = documents_of(sentences, mode == "bulk" ? 20 : 1u << 30);
        std::size_t words = 0;
        for (const auto& document : documents) words += document.num_words();
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        if constexpr (std::is_same_v<Plan, quorvel::NERPlan>) {
            for (auto& document : documents) document = plan.process(document);
        } else if (mode == "bulk") {
            documents = plan.process_bulk(std::move(documents));
        } else {
            for (auto& document : documents) document = plan.process(document);
        }
        std::printf("run seconds=%.6f cpu_seconds=%.6f words=%zu\n", seconds_since(start), cpu_seconds() - cpu_start,
                    words);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: taggers_bench pos|ner|depparse BUNDLE_DIR SENTENCES_JSON THREADS RUNS process|bulk\n"
                             "(normally started by bench/taggers.py)\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string bundle = argv[2];
    const quorvel::detail::JsonValue sentences = quorvel::detail::load_json(argv[3]);
    const int threads = std::atoi(argv[4]);
    const int runs = std::atoi(argv[5]);
    const std::string mode = argv[6];

    // The caller sets the pool size; the engine never does.
    at::set_num_threads(threads);
    quorvel_bench::ResidentMemory memory({bundle});
    // The report is made while the plan (and so its mapped weights) is alive.
    const auto measure = [&](const auto& plan) {
        memory.loaded();
        std::printf("loaded rss_kb=%ld intra_op_threads=%d\n", memory.peak_kb(), at::get_num_threads());
        run(plan, sentences, runs, mode);
        memory.print_report();
    };
    if (kind == "pos") {
        measure(quorvel::POSPlan(bundle, false));
    } else if (kind == "ner") {
        measure(quorvel::NERPlan(bundle, false));
    } else {
        const quorvel::DepparsePlan plan(bundle, false);
        measure(plan);
        std::printf("work flops_per_run=%.6e peak_flops=%.6e\n", parser_flops(plan.bundle(), sentences), peak_flops());
    }
    std::printf("peak rss_kb=%ld\n", memory.peak_kb());
    return 0;
}
