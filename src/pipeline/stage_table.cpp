/*
 * Holds one table of eleven stage rows, each binding a name, requirements, module,
 * reported-implemented flag and two factories. The registry specs, name lookup and stage creation
 * are all derived from it. make_processor builds unloaded stages, load_processor builds a stage
 * from a bundle directory, and lookups compare exact names in table order.
 */
#include "pipeline/stage_table.hpp"

#include <stdexcept>
#include <utility>

namespace quorvel {
namespace detail {
namespace {

template <class Stage>
std::shared_ptr<Processor> make_unloaded() {
    return std::make_shared<Stage>();
}

// The stage loaded from its bundle; language identification also takes the language subset.
template <class Stage>
std::shared_ptr<Processor> make_loaded(std::filesystem::path bundle_dir, bool verify_checksums,
                                       const std::vector<std::string>& lang_subset) {
    // Chosen at compile time: only a stage constructible from (path, bool, vector<string>)
    // receives the subset, so other stages need no unused parameter. LangIDProcessor's
    // three-argument constructor matches this branch.
    if constexpr (std::is_constructible_v<Stage, std::filesystem::path, bool, std::vector<std::string>>) {
        return std::make_shared<Stage>(std::move(bundle_dir), verify_checksums, lang_subset);
    } else {
        return std::make_shared<Stage>(std::move(bundle_dir), verify_checksums);
    }
}

// Packs a row's data with both factories instantiated for Stage, so a name and its stage type are
// tied together in one place.
template <class Stage>
StageRow row(std::string name, std::vector<std::string> requirements, std::string module,
             bool reported_implemented) {
    return {std::move(name), std::move(requirements), std::move(module), reported_implemented,
            &make_unloaded<Stage>, &make_loaded<Stage>};
}

}  // namespace

// Function-local static, built once on first call with thread-safe initialisation and returned by
// reference. Pointers into it therefore stay valid for the rest of the program.
const std::vector<StageRow>& stage_rows() {
    // Registry order. "coref" is reported as not implemented, whatever its stage can do.
    static const std::vector<StageRow> rows = {
        row<LangIDProcessor>("langid", {}, "extended", true),
        row<TokenizeProcessor>("tokenize", {}, "ud", true),
        row<MWTProcessor>("mwt", {"tokenize"}, "ud", true),
        row<POSProcessor>("pos", {"tokenize"}, "ud", true),
        row<LemmaProcessor>("lemma", {"tokenize"}, "ud", true),
        row<DepparseProcessor>("depparse", {"tokenize", "pos", "lemma"}, "ud", true),
        row<NERProcessor>("ner", {"tokenize"}, "extended", true),
        row<SentimentProcessor>("sentiment", {"tokenize"}, "extended", true),
        row<ConstituencyProcessor>("constituency", {"tokenize", "pos"}, "extended", true),
        row<CorefProcessor>("coref", {"tokenize"}, "coref", false),
        row<MorphSegProcessor>("morphseg", {"tokenize"}, "extended", true),
    };
    return rows;
}

// Returns a pointer into the static table, or null for any name that does not match exactly.
const StageRow* find_stage_row(std::string_view name) {
    for (const StageRow& entry : stage_rows()) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

std::shared_ptr<Processor> load_processor(const std::string& name, std::filesystem::path bundle_dir,
                                          bool verify_checksums, const std::vector<std::string>& lang_subset) {
    // Dereferences the lookup without a null check, so callers must pass a known name. Pipeline
    // calls it only after is_known_processor returns true.
    return find_stage_row(name)->make_loaded(std::move(bundle_dir), verify_checksums, lang_subset);
}

ProcessorSpec stage_spec(std::string_view name) {
    // Same precondition: the name must be in the table.
    const StageRow& entry = *find_stage_row(name);
    return make_processor_spec(entry.name, entry.requirements, entry.module);
}

// Unlike the two functions above, this one accepts unknown names and reports false for them.
// "coref" is also false, although the name is known.
bool reported_as_implemented(std::string_view name) {
    const StageRow* entry = find_stage_row(name);
    return entry != nullptr && entry->reported_implemented;
}

void throw_no_loaded_bundle(const std::string& name) {
    throw ProcessorNotImplementedError("the '" + name + "' processor has no loaded model bundle");
}

}  // namespace detail

// provides is filled before name is moved from.
ProcessorSpec make_processor_spec(std::string name, std::vector<std::string> requirements, std::string module) {
    ProcessorSpec spec_row;
    spec_row.provides = {name};
    spec_row.name = std::move(name);
    spec_row.requirements = std::move(requirements);
    spec_row.module = std::move(module);
    return spec_row;
}

std::vector<ProcessorSpec> processor_specs() {
    std::vector<ProcessorSpec> registry;
    // One spec per table row, in table order, with capacity taken from the row count.
    registry.reserve(detail::stage_rows().size());
    for (const detail::StageRow& entry : detail::stage_rows()) {
        registry.push_back(make_processor_spec(entry.name, entry.requirements, entry.module));
    }
    return registry;
}

std::shared_ptr<Processor> make_processor(const std::string& name) {
    const detail::StageRow* entry = detail::find_stage_row(name);
    if (entry == nullptr) throw std::invalid_argument("unknown processor: '" + name + "'");
    // Each call makes a fresh stage object, so separate pipelines never share an instance.
    return entry->make_unloaded();
}

}  // namespace quorvel
