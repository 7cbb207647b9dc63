/*
 * Language-identification stage that either stays unloaded or holds a LangIDPlan plus a language
 * subset, which every call passes to the plan. Processing labels each document's text and stores
 * the label with set_lang. When unloaded it defers to the base Processor, whose process throws
 * ProcessorNotImplementedError.
 */
#include "pipeline/plan_loading.hpp"

namespace quorvel {

LangIDProcessor::LangIDProcessor() : PlanStage("langid") {}

LangIDProcessor::LangIDProcessor(std::filesystem::path model_path, bool verify_checksums,
                                 std::vector<std::string> lang_subset)
    : PlanStage("langid", detail::load_plan<LangIDPlan>(std::move(model_path), verify_checksums)),
      language_subset_(std::move(lang_subset)) {}

// The only stage that writes the document itself: the plan labels texts, not documents.
Document LangIDProcessor::process(Document document) const {
    if (!loaded()) return Processor::process(std::move(document));
    document.set_lang(plan().identify(document.text(), language_subset_));
    return document;
}

std::vector<Document> LangIDProcessor::process_bulk(std::vector<Document> documents) const {
    // An empty vector comes back unchanged from the base bulk form, which only throws once it
    // reaches a document.
    if (!loaded()) return Processor::process_bulk(std::move(documents));
    // All texts are copied into one list so the plan labels them in a single identify_many call.
    // Labels are then applied by index, so the i-th label goes to the i-th document.
    std::vector<std::string> texts;
    texts.reserve(documents.size());
    for (const Document& document : documents) texts.push_back(document.text());
    const std::vector<std::string> labels = plan().identify_many(texts, language_subset_);
    for (std::size_t i = 0; i < documents.size(); ++i) documents[i].set_lang(labels[i]);
    return documents;
}

// Direct labelling of a string, limited by the same subset that document processing uses.
std::string LangIDProcessor::identify(const std::string& text) const {
    return plan().identify(text, language_subset_);
}

std::vector<std::string> LangIDProcessor::identify_many(const std::vector<std::string>& texts) const {
    return plan().identify_many(texts, language_subset_);
}

}  // namespace quorvel
