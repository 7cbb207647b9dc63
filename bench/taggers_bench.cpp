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

#include <ATen/Parallel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/models.hpp"
#include "resident_memory.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

template <class Plan>
void run(const Plan& plan, const quorvel::detail::JsonValue& sentences, int runs, const std::string& mode) {
    for (int r = 0; r < runs; ++r) {
        // Documents are made before the clock starts: only the model's work is timed.
        std::vector<quorvel::Document> documents = documents_of(sentences, mode == "bulk" ? 20 : 1u << 30);
        std::size_t words = 0;
        for (const auto& document : documents) words += document.num_words();
        const auto start = std::chrono::steady_clock::now();
        if constexpr (std::is_same_v<Plan, quorvel::NERPlan>) {
            for (auto& document : documents) document = plan.process(document);
        } else if (mode == "bulk") {
            documents = plan.process_bulk(std::move(documents));
        } else {
            for (auto& document : documents) document = plan.process(document);
        }
        std::printf("run seconds=%.6f words=%zu\n", seconds_since(start), words);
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
        measure(quorvel::DepparsePlan(bundle, false));
    }
    std::printf("peak rss_kb=%ld\n", memory.peak_kb());
    return 0;
}
