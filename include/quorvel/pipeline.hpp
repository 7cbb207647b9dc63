#pragma once
// Processors and the pipeline: the registry of the eleven known processors, the
// processor base and its eleven stages, the stage factory and the pipeline that
// builds stages from names and packages and runs documents through them.
//
// A stage is unloaded (made by its default constructor: it has its name,
// requirements and module, and fails when asked to work) or loaded (made from a
// bundle directory: it holds its model plan by shared ownership). A stage gets
// its bundle-loading constructor together with its model; until then it only
// exists unloaded. Stages and pipelines are immutable after construction.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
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

class LangIDProcessor : public Processor {
public:
    LangIDProcessor();

    bool implemented() const override;
    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    std::string identify(const std::string& text) const;
    std::vector<std::string> identify_many(const std::vector<std::string>& texts) const;
    std::optional<std::filesystem::path> bundle_path() const;
    // The languages identification is restricted to (empty: no restriction).
    const std::vector<std::string>& language_subset() const noexcept { return language_subset_; }

private:
    std::shared_ptr<LangIDPlan> plan_;
    std::vector<std::string> language_subset_;
};

class TokenizeProcessor : public Processor {
public:
    TokenizeProcessor();
    // Opens the tokenizer bundle in model_path (checksums verified when asked);
    // the plan's error passes unchanged.
    TokenizeProcessor(std::filesystem::path model_path, bool verify_checksums);

    bool implemented() const override;
    // The result is a new document over the same text.
    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    // One label per character of a text that is exactly one paragraph.
    std::vector<std::int64_t> predict_labels(const std::string& text) const;
    std::optional<std::filesystem::path> bundle_path() const;

private:
    std::shared_ptr<TokenizerPlan> plan_;
};

class MWTProcessor : public Processor {
public:
    MWTProcessor();

    bool implemented() const override;
    // No batch form: the base runs process on each document in turn.
    Document process(Document document) const override;

    // The token's words separated by spaces.
    std::string expand(const std::string& token) const;
    std::optional<std::filesystem::path> bundle_path() const;

private:
    std::shared_ptr<MWTPlan> plan_;
};

class POSProcessor : public Processor {
public:
    POSProcessor();

    bool implemented() const override;
    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    std::optional<std::filesystem::path> bundle_path() const;

private:
    std::shared_ptr<POSPlan> plan_;
};

class LemmaProcessor : public Processor {
public:
    LemmaProcessor();

    bool implemented() const override;
    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    std::string lemmatize(const std::string& word, const std::optional<std::string>& pos) const;
    std::optional<std::filesystem::path> bundle_path() const;

private:
    std::shared_ptr<LemmaPlan> plan_;
};

class DepparseProcessor : public Processor {
public:
    DepparseProcessor();

    bool implemented() const override;
    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    std::optional<std::filesystem::path> bundle_path() const;

private:
    std::shared_ptr<DepparsePlan> plan_;
};

class NERProcessor : public Processor {
public:
    NERProcessor();

    bool implemented() const override;
    // No batch form: the base runs process on each document in turn.
    Document process(Document document) const override;

    // One BIOES tag per token.
    std::vector<std::string> tag(const std::vector<std::string>& tokens) const;
    std::optional<std::filesystem::path> bundle_path() const;

private:
    std::shared_ptr<NERPlan> plan_;
};

class SentimentProcessor : public Processor {
public:
    SentimentProcessor();

    bool implemented() const override;
    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    std::int64_t classify(const std::vector<std::string>& tokens) const;
    // batch_size is the word budget of one batch.
    std::vector<std::int64_t> classify_many(const std::vector<std::vector<std::string>>& sentences,
                                            std::size_t batch_size) const;
    std::optional<std::filesystem::path> bundle_path() const;

private:
    std::shared_ptr<SentimentPlan> plan_;
};

class ConstituencyProcessor : public Processor {
public:
    ConstituencyProcessor();

    bool implemented() const override;
    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    // True when the model reads language-specific tags, false for universal tags.
    bool uses_xpos() const;
    ConstituencyTree parse(const std::vector<std::string>& words,
                           const std::vector<std::string>& tags) const;
    std::vector<ConstituencyTree> parse_many(const std::vector<std::vector<std::string>>& sentences,
                                             const std::vector<std::vector<std::string>>& tags) const;
    std::optional<std::filesystem::path> bundle_path() const;

private:
    std::shared_ptr<ConstituencyPlan> plan_;
};

class CorefProcessor : public Processor {
public:
    CorefProcessor();

    bool implemented() const override;
    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    bool predicts_singletons() const;
    bool predicts_zero_anaphora() const;
    std::optional<std::filesystem::path> bundle_path() const;

private:
    std::shared_ptr<CorefPlan> plan_;
};

class MorphSegProcessor : public Processor {
public:
    MorphSegProcessor();

    bool implemented() const override;
    Document process(Document document) const override;
    std::vector<Document> process_bulk(std::vector<Document> documents) const override;

    std::vector<std::string> segment(const std::string& word) const;
    std::vector<std::vector<std::string>> segment_many(const std::vector<std::string>& words) const;
    std::optional<std::filesystem::path> bundle_path() const;

private:
    std::shared_ptr<MorphSegPlan> plan_;
};

// The unloaded stage of the named kind (exact, case-sensitive name); any other
// name throws std::invalid_argument "unknown processor: '<name>'".
std::shared_ptr<Processor> make_processor(const std::string& name);

// ---------------------------------------------------------------------------
// Pipeline

// Stages built in the caller's order, one per name, never reordered or added.
// With a model directory every known stage's bundle is found through the model
// index of <model_dir>/<resources_version>/<language>; the language, the
// resources version and every package then must be single safe path
// components, checked before anything is loaded. Construction ends with the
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
