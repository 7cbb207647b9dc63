/*
 * Builds an ordered list of stages from requested processor names and runs documents through them
 * in that order. The two public constructors differ only in whether one package applies to every
 * stage or a per-processor map applies with "default" as fallback, and both delegate to the full
 * constructor. That constructor checks its arguments, makes each stage either from a model
 * directory or unloaded, then checks that earlier stages provide each stage's requirements.
 * process and process_bulk move the documents through each stage and release matrix buffers
 * between stages.
 */
#include "quorvel/pipeline.hpp"

#include <set>
#include <stdexcept>
#include <utility>

#include "nn/maths_buffers.hpp"
#include "pipeline/stage_table.hpp"
#include "quorvel/bundle.hpp"

namespace quorvel {

// One package for all stages: the map is empty and package_is_mapping is false.
Pipeline::Pipeline(std::string language, std::vector<std::string> processors, std::string package,
                   std::optional<std::filesystem::path> model_dir, std::string resources_version,
                   bool verify_checksums, std::vector<std::string> langid_lang_subset)
    : Pipeline(std::move(language), std::move(processors), std::move(package), {}, false,
               std::move(model_dir), std::move(resources_version), verify_checksums,
               std::move(langid_lang_subset)) {}

// Per-processor packages; any processor missing from the map falls back to "default" through
// package_for.
Pipeline::Pipeline(std::string language, std::vector<std::string> processors,
                   std::map<std::string, std::string> processor_packages,
                   std::optional<std::filesystem::path> model_dir, std::string resources_version,
                   bool verify_checksums, std::vector<std::string> langid_lang_subset)
    : Pipeline(std::move(language), std::move(processors), "default", std::move(processor_packages),
               true, std::move(model_dir), std::move(resources_version), verify_checksums,
               std::move(langid_lang_subset)) {}

Pipeline::Pipeline(std::string language, std::vector<std::string> processors, std::string package,
                   std::map<std::string, std::string> processor_packages, bool package_is_mapping,
                   std::optional<std::filesystem::path> model_dir, std::string resources_version,
                   bool verify_checksums, std::vector<std::string> langid_lang_subset)
    : language_(std::move(language)),
      package_(std::move(package)),
      processor_packages_(std::move(processor_packages)),
      package_is_mapping_(package_is_mapping),
      model_dir_(std::move(model_dir)),
      resources_version_(std::move(resources_version)) {
    // An empty language, package or resources version is refused before any stage is made.
    if (language_.empty()) throw std::invalid_argument("a pipeline language is required");
    if (package_.empty()) throw std::invalid_argument("a pipeline package cannot be empty");
    if (resources_version_.empty()) {
        throw std::invalid_argument("a pipeline resources version cannot be empty");
    }

    // Duplicate names are refused: {"tokenize","pos","tokenize"} throws on the second "tokenize".
    std::set<std::string> requested;
    for (const std::string& name : processors) {
        if (!requested.insert(name).second) {
            throw std::invalid_argument("a processor may only appear once in a pipeline: '" + name + "'");
        }
    }
    // Every package entry must name a requested processor and be non-empty, so a mistyped key
    // fails instead of being silently ignored.
    for (const auto& [name, name_package] : processor_packages_) {
        if (requested.count(name) == 0) {
            throw std::invalid_argument("package was specified for unrequested processor: '" + name + "'");
        }
        if (name_package.empty()) {
            throw std::invalid_argument("package for processor '" + name + "' cannot be empty");
        }
    }

    processors_.reserve(processors.size());
    // Stages are made in the requested order, which is also the order they run in and the order
    // validate_requirements checks.
    for (const std::string& name : processors) {
        // A bundle is looked up only when a model directory is given and the name is in the
        // registry. Any other name goes to make_processor, which throws std::invalid_argument for
        // an unknown one.
        if (model_dir_ && detail::is_known_processor(name)) {
            // The index lookup refuses a language, version or package that is not one safe path component
            // before it joins any path.
            std::filesystem::path bundle_dir =
                resolve_model_bundle(*model_dir_, resources_version_, language_, name, package_for(name));
            processors_.push_back(
                detail::load_processor(name, std::move(bundle_dir), verify_checksums, langid_lang_subset));
        } else {
            processors_.push_back(make_processor(name));
        }
    }
    // Runs only after every stage exists, because a loaded lemma stage may have widened its
    // requirements in its constructor.
    validate_requirements();
}

// Returns a reference to the map entry or to package_, both members, so it stays valid for the
// pipeline's life.
const std::string& Pipeline::package_for(const std::string& name) const {
    auto found = processor_packages_.find(name);
    return found != processor_packages_.end() ? found->second : package_;
}

// Walks the stages in order, accumulating what each provides, and every requirement of a stage
// must already be in that set. For {"pos","tokenize"}, pos fails because nothing before it
// provides tokenize. The message lists every missing name, comma-separated.
void Pipeline::validate_requirements() const {
    std::set<std::string> provided;
    for (const std::shared_ptr<Processor>& stage : processors_) {
        std::string missing;
        for (const std::string& requirement : stage->requirements()) {
            if (provided.count(requirement) != 0) continue;
            if (!missing.empty()) missing += ", ";
            missing += requirement;
        }
        if (!missing.empty()) {
            throw ProcessorRequirementsError("processor '" + stage->name() +
                                             "' is missing requirements: " + missing);
        }
        // Provided names are added only after the check, so a stage cannot satisfy its own
        // requirement.
        provided.insert(stage->provides().begin(), stage->provides().end());
    }
}

// Between stages the thread gives back the matrix buffers it packed one stage's operands into: the next
// stage's products have other shapes and would add their own. Where eight threads share a default pipeline
// this keeps about 16 MB out of the peak, for re-allocating a few MB per stage. After the last stage the
// buffers are kept: a pipeline of one stage meets the same shapes again in its next document.
Document Pipeline::process(Document document) const {
    for (const std::shared_ptr<Processor>& stage : processors_) {
        document = stage->process(std::move(document));
        // Compares shared_ptr identity. Names are unique, so every stage is a distinct object and
        // only the last one skips the release.
        if (stage != processors_.back()) nn::release_maths_buffers();
    }
    return document;
}

// Wraps the raw text in a Document and runs the same stage loop.
Document Pipeline::process(std::string text) const { return process(Document(std::move(text))); }

std::vector<Document> Pipeline::process_bulk(std::vector<Document> documents) const {
    for (const std::shared_ptr<Processor>& stage : processors_) {
        documents = stage->process_bulk(std::move(documents));
        if (stage != processors_.back()) nn::release_maths_buffers();
    }
    return documents;
}

// Each text is moved, not copied, into its new Document.
std::vector<Document> Pipeline::process_bulk(std::vector<std::string> texts) const {
    std::vector<Document> documents;
    documents.reserve(texts.size());
    for (std::string& text : texts) documents.emplace_back(std::move(text));
    return process_bulk(std::move(documents));
}

}  // namespace quorvel
