#pragma once
// Processors and the pipeline: the registry of the eleven known processors, the
// processor base and its eleven stages, the stage factory and the pipeline that
// builds stages from names and packages and runs documents through them.
//
// A stage is unloaded (made by its default constructor: it has its name,
// requirements and module, and fails when asked to work) or loaded (made from a
// bundle directory: it holds its model plan by shared ownership). A pipeline with
// a model directory loads every stage from the bundle its index names; without
// one its stages are unloaded. Stages and pipelines are immutable after
// construction.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/document.hpp"

namespace quorvel {

// The model plans the stages hold (declared with their models).
class LangIDPlan;
class TokenizerPlan;
class MWTPlan;
class POSPlan;
class LemmaPlan;
class DepparsePlan;
class NERPlan;
class SentimentPlan;
class ConstituencyPlan;
class CorefPlan;
class MorphSegPlan;

// ---------------------------------------------------------------------------
// Registry

// What a processor is: its name, the processors that must run before it (in
// the order missing ones are reported), what it provides (always its own name
// alone) and its module word ("ud", "extended" or "coref").
struct ProcessorSpec {
    std::string name;
    std::vector<std::string> requirements;
    std::vector<std::string> provides;
    std::string module;
};

// The one way to make a ProcessorSpec: provides becomes {name}.
ProcessorSpec make_processor_spec(std::string name, std::vector<std::string> requirements,
                                  std::string module);

// The eleven known processors in registry order: "langid", "tokenize", "mwt",
// "pos", "lemma", "depparse", "ner", "sentiment", "constituency", "coref",
// "morphseg". Built anew on every call.
std::vector<ProcessorSpec> processor_specs();

// A stage was asked to work without a loaded model.
class ProcessorNotImplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A stage's requirements are not provided by the stages before it.
class ProcessorRequirementsError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// ---------------------------------------------------------------------------
// Processor base

class Processor {
public:
    explicit Processor(ProcessorSpec processor_spec);
    // Copying or moving a stage copies its ProcessorSpec.
    Processor(const Processor&) = default;
    Processor& operator=(const Processor&) = default;
    virtual ~Processor();

    // True when a model plan is loaded; the base has none.
    virtual bool implemented() const;
    // The base throws ProcessorNotImplementedError "the '<name>' processor is
    // registered but native inference is not implemented".
    virtual Document process(Document document) const;
    // The base replaces each document, first to last, by the virtual process of
    // it; an empty vector comes back without any call.
    virtual std::vector<Document> process_bulk(std::vector<Document> documents) const;

    const std::string& name() const noexcept { return spec_.name; }
    const std::vector<std::string>& requirements() const noexcept { return spec_.requirements; }
    const std::vector<std::string>& provides() const noexcept { return spec_.provides; }
    const std::string& module() const noexcept { return spec_.module; }

protected:
    // Only while a stage is being constructed (a lemma model that reads
    // part-of-speech tags also requires "pos").
    void set_requirements(std::vector<std::string> requirements);

private:
    ProcessorSpec spec_;
};

// ---------------------------------------------------------------------------
// Stages. Every typed operation of an unloaded stage throws
// ProcessorNotImplementedError "the '<name>' processor has no loaded model
// bundle"; bundle_path() is empty for an unloaded stage and never throws.

namespace detail {

// ProcessorNotImplementedError "the '<name>' processor has no loaded model bundle".
[[noreturn]] void throw_no_loaded_bundle(const std::string& name);

// The ProcessorSpec of a registry name, from the one table of processors.
ProcessorSpec stage_spec(std::string_view name);

// Whether the module's processor_specs() reports the name as implemented.
bool reported_as_implemented(std::string_view name);

// A plan just built from a bundle directory, with the directory its bundle reports.
template <class Plan>
struct LoadedPlan {
    std::shared_ptr<Plan> plan;
    std::filesystem::path bundle_path;
};

// What every stage shares: its ProcessorSpec, from the table of processors,
// and its plan by shared ownership (none when unloaded).
template <class Plan>
class PlanStage : public Processor {
public:
    bool implemented() const override { return plan_ != nullptr; }
    std::optional<std::filesystem::path> bundle_path() const { return bundle_path_; }

protected:
    explicit PlanStage(std::string_view name) : Processor(stage_spec(name)) {}
    PlanStage(std::string_view name, LoadedPlan<Plan> loaded)
        : Processor(stage_spec(name)), plan_(std::move(loaded.plan)), bundle_path_(std::move(loaded.bundle_path)) {}

    bool loaded() const noexcept { return plan_ != nullptr; }
    // The plan of a loaded stage; an unloaded one refuses every typed operation.
    const Plan& plan() const {
        if (!plan_) throw_no_loaded_bundle(name());
        return *plan_;
    }
    // The plan's document forms, or the base's refusal when unloaded.
    Document forward_process(Document document) const {
        if (!plan_) return Processor::process(std::move(document));
        return plan_->process(std::move(document));
    }
    std::vector<Document> forward_process_bulk(std::vector<Document> documents) const {
        if (!plan_) return Processor::process_bulk(std::move(documents));
        return plan_->process_bulk(std::move(documents));
    }

private:
    std::shared_ptr<Plan> plan_;
    std::optional<std::filesystem::path> bundle_path_;
};

}  // namespace detail

class LangIDProcessor : public detail::PlanStage<LangIDPlan> {
public:
    LangIDProcessor();
    // Opens the language identification bundle in model_path (checksums verified
    // when asked) and keeps the subset; the plan's error passes unchanged.
    LangIDProcessor(std::filesystem::path model_path, bool verify_checksums, std::vector<std::string> lang_subset);

    // Sets the document language to the text's label; nothing else changes.

    Document process(Document document) const override;
    // Every text in one identification call.
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    std::string identify(const std::string& text) const;
    std::vector<std::string> identify_many(const std::vector<std::string>& texts) const;
    // The languages identification is restricted to (empty: no restriction).
    const std::vector<std::string>& language_subset() const noexcept { return language_subset_; }

private:
    std::vector<std::string> language_subset_;
};

class TokenizeProcessor : public detail::PlanStage<TokenizerPlan> {
public:
    TokenizeProcessor();
    // Opens the tokenizer bundle in model_path (checksums verified when asked);
    // the plan's error passes unchanged.
    TokenizeProcessor(std::filesystem::path model_path, bool verify_checksums);

    // The result is a new document over the same text.
    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    // One label per character of a text that is exactly one paragraph.
    std::vector<std::int64_t> predict_labels(const std::string& text) const;
};

class MWTProcessor : public detail::PlanStage<MWTPlan> {
public:
    MWTProcessor();
    // Opens the mwt bundle in model_path; the plan's error passes unchanged.
    MWTProcessor(std::filesystem::path model_path, bool verify_checksums);

    // No batch form: the base runs process on each document in turn.
    Document process(Document document) const override;

    // The token's words separated by spaces.
    std::string expand(const std::string& token) const;
};

class POSProcessor : public detail::PlanStage<POSPlan> {
public:
    POSProcessor();
    // Opens the pos bundle in model_path; the plan's error passes unchanged.
    POSProcessor(std::filesystem::path model_path, bool verify_checksums);

    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;
};

class LemmaProcessor : public detail::PlanStage<LemmaPlan> {
public:
    LemmaProcessor();
    // Opens the lemma bundle in model_path; a model that reads universal tags also requires "pos".
    LemmaProcessor(std::filesystem::path model_path, bool verify_checksums);

    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    std::string lemmatize(const std::string& word, const std::optional<std::string>& pos) const;
};

class DepparseProcessor : public detail::PlanStage<DepparsePlan> {
public:
    DepparseProcessor();
    // Opens the depparse bundle in model_path; the plan's error passes unchanged.
    DepparseProcessor(std::filesystem::path model_path, bool verify_checksums);

    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;
};

class NERProcessor : public detail::PlanStage<NERPlan> {
public:
    NERProcessor();
    // Opens the ner bundle in model_path; the plan's error passes unchanged.
    NERProcessor(std::filesystem::path model_path, bool verify_checksums);

    // No batch form: the base runs process on each document in turn.
    Document process(Document document) const override;

    // One BIOES tag per token.
    std::vector<std::string> tag(const std::vector<std::string>& tokens) const;
};

class SentimentProcessor : public detail::PlanStage<SentimentPlan> {
public:
    SentimentProcessor();
    // Opens the sentiment bundle in model_path (checksums verified when asked);
    // the plan's error passes unchanged.
    SentimentProcessor(std::filesystem::path model_path, bool verify_checksums);

    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    std::int64_t classify(const std::vector<std::string>& tokens) const;
    // batch_size is the word budget of one batch.
    std::vector<std::int64_t> classify_many(const std::vector<std::vector<std::string>>& sentences,
                                            std::size_t batch_size) const;
};

class ConstituencyProcessor : public detail::PlanStage<ConstituencyPlan> {
public:
    ConstituencyProcessor();
    // Opens the constituency bundle in model_path (checksums verified when asked);
    // the plan's error passes unchanged.
    ConstituencyProcessor(std::filesystem::path model_path, bool verify_checksums);

    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    // True when the model reads language-specific tags, false for universal tags.
    bool uses_xpos() const;
    ConstituencyTree parse(const std::vector<std::string>& words,
                           const std::vector<std::string>& tags) const;
    std::vector<ConstituencyTree> parse_many(const std::vector<std::vector<std::string>>& sentences,
                                             const std::vector<std::vector<std::string>>& tags) const;
};

class CorefProcessor : public detail::PlanStage<CorefPlan> {
public:
    CorefProcessor();
    // Opens the coref bundle in model_path (checksums verified when asked);
    // the plan's error passes unchanged.
    CorefProcessor(std::filesystem::path model_path, bool verify_checksums);

    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    bool predicts_singletons() const;
    bool predicts_zero_anaphora() const;
};

class MorphSegProcessor : public detail::PlanStage<MorphSegPlan> {
public:
    MorphSegProcessor();
    // Opens the segmentation bundle in model_path (checksums verified when asked);
    // the plan's error passes unchanged.
    MorphSegProcessor(std::filesystem::path model_path, bool verify_checksums);

    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    std::vector<std::string> segment(const std::string& word) const;
    std::vector<std::vector<std::string>> segment_many(const std::vector<std::string>& words) const;
};

// The unloaded stage of the named kind (exact, case-sensitive name); any other
// name throws std::invalid_argument "unknown processor: '<name>'".
std::shared_ptr<Processor> make_processor(const std::string& name);

// ---------------------------------------------------------------------------
// Pipeline

// Stages built in the caller's order, one per name, never reordered or added.
// With a model directory every known stage's bundle is found through the model
// index of <model_dir>/<resources_version>/<language>, stage by stage; the
// lookup refuses a language, resources version or package that is not one safe
// path component before it joins any path. Construction ends with the
// requirement check. Copies share the stages.
class Pipeline {
public:
    // One package for every stage.
    Pipeline(std::string language, std::vector<std::string> processors, std::string package,
             std::optional<std::filesystem::path> model_dir, std::string resources_version,
             bool verify_checksums, std::vector<std::string> langid_lang_subset);
    // One package per stage; stages missing from the map use "default".
    Pipeline(std::string language, std::vector<std::string> processors,
             std::map<std::string, std::string> processor_packages,
             std::optional<std::filesystem::path> model_dir, std::string resources_version,
             bool verify_checksums, std::vector<std::string> langid_lang_subset);

    const std::string& language() const noexcept { return language_; }
    // "default" for a pipeline built from a mapping.
    const std::string& package() const noexcept { return package_; }
    bool package_is_mapping() const noexcept { return package_is_mapping_; }
    const std::map<std::string, std::string>& processor_packages() const noexcept {
        return processor_packages_;
    }
    const std::optional<std::filesystem::path>& model_dir() const noexcept { return model_dir_; }
    const std::string& resources_version() const noexcept { return resources_version_; }
    const std::vector<std::shared_ptr<Processor>>& processors() const noexcept { return processors_; }
    // The mapped package of the stage when the map names it, else package().
    const std::string& package_for(const std::string& name) const;

    // Stage by stage; the first failure reaches the caller unchanged.
    Document process(Document document) const;
    // A document over the text alone (validated as UTF-8), then the stages.
    Document process(std::string text) const;
    // The whole list through each stage's batch form, stage after stage.
    std::vector<Document> process_bulk(std::vector<Document> documents) const;
    std::vector<Document> process_bulk(std::vector<std::string> texts) const;

    // Throws ProcessorRequirementsError "processor '<name>' is missing
    // requirements: <a>, <b>" for the first stage whose requirements are not
    // provided by the stages before it.
    void validate_requirements() const;

private:
    Pipeline(std::string language, std::vector<std::string> processors, std::string package,
             std::map<std::string, std::string> processor_packages, bool package_is_mapping,
             std::optional<std::filesystem::path> model_dir, std::string resources_version,
             bool verify_checksums, std::vector<std::string> langid_lang_subset);

    std::string language_;
    std::string package_;
    std::map<std::string, std::string> processor_packages_;
    bool package_is_mapping_ = false;
    std::optional<std::filesystem::path> model_dir_;
    std::string resources_version_;
    std::vector<std::shared_ptr<Processor>> processors_;
};

}  // namespace quorvel
