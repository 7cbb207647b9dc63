/*
 * Maps a processor name to a factory that builds that stage unloaded, through a fixed table
 * searched in order. make_processor throws std::invalid_argument for a name not in the table, and
 * is_known_processor answers the same lookup as a bool.
 */
#include <memory>
#include <stdexcept>

#include "pipeline/stage_factory.hpp"
#include "quorvel/pipeline.hpp"

namespace quorvel {
namespace {

template <class Stage>
std::shared_ptr<Processor> make_unloaded() {
    return std::make_shared<Stage>();
}

// Holds only a C string and a function pointer, so the table below can be constexpr.
struct StageEntry {
    const char* name;
    std::shared_ptr<Processor> (*make)();
};

// Registry order.
constexpr StageEntry stage_entries[] = {
    {"langid", &make_unloaded<LangIDProcessor>},
    {"tokenize", &make_unloaded<TokenizeProcessor>},
    {"mwt", &make_unloaded<MWTProcessor>},
    {"pos", &make_unloaded<POSProcessor>},
    {"lemma", &make_unloaded<LemmaProcessor>},
    {"depparse", &make_unloaded<DepparseProcessor>},
    {"ner", &make_unloaded<NERProcessor>},
    {"sentiment", &make_unloaded<SentimentProcessor>},
    {"constituency", &make_unloaded<ConstituencyProcessor>},
    {"coref", &make_unloaded<CorefProcessor>},
    {"morphseg", &make_unloaded<MorphSegProcessor>},
};

// Linear search comparing exact bytes. It returns null when no entry matches, so "POS" or "pos "
// finds nothing.
const StageEntry* find_stage(const std::string& name) {
    for (const StageEntry& entry : stage_entries) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<Processor> make_processor(const std::string& name) {
    const StageEntry* entry = find_stage(name);
    if (entry == nullptr) throw std::invalid_argument("unknown processor: '" + name + "'");
    return entry->make();
}

// Uses the same lookup as make_processor, so any name true here never makes make_processor throw.
bool detail::is_known_processor(const std::string& name) { return find_stage(name) != nullptr; }

}  // namespace quorvel
