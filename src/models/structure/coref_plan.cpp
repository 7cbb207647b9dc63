// Loading a coreference model: the bundle, its configuration, transformer, tokenizer ids, fixed subword ids
// and tensors, checked once; and the entry points over word lists and documents.

#include <stdexcept>
#include <utility>

#include "bundle/plan_handle.hpp"
#include "bundle/model_assets.hpp"
#include "models/structure/coref_impl.hpp"
#include "models/structure/coref_output.hpp"

namespace quorvel {
namespace {

constexpr const char* kDimensions = "coref config dimensions are invalid";
constexpr const char* kOutsideVocabulary = "coref subword id is outside the transformer vocabulary at ";

}  // namespace

CorefPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(std::move(path), verify_checksums)) {
    if (bundle->processor() != "coref") {
        throw CorefModelError("expected a coref bundle, got '" + bundle->processor() + "'");
    }
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& settings = root.at("config", "assets");
    config.hidden_size = detail::require_config_int(settings, "hidden_size");
    config.embedding_size = detail::require_config_int(settings, "embedding_size");
    config.sp_embedding_size = detail::require_config_int(settings, "sp_embedding_size");
    config.a_scoring_batch_size = detail::require_config_int(settings, "a_scoring_batch_size");
    config.n_hidden_layers = detail::require_config_int(settings, "n_hidden_layers");
    config.rough_k = detail::require_config_int(settings, "rough_k");
    config.bert_window_size = detail::require_config_int(settings, "bert_window_size");
    config.singletons = detail::config_bool(settings, "singletons");
    config.full_pairwise = detail::config_bool(settings, "full_pairwise");
    config.use_zeros = detail::config_bool(settings, "use_zeros");
    // Sizes are bounded before anything is sized by them; the hidden layer count is checked against the
    // bundle's tensors one layer at a time.
    if (!detail::is_config_size(config.hidden_size) || !detail::is_config_size(config.embedding_size) ||
        !detail::is_config_size(config.sp_embedding_size) || !detail::is_config_size(config.a_scoring_batch_size) ||
        !detail::is_config_size(config.rough_k) || !detail::is_config_size(config.bert_window_size) ||
        config.bert_window_size < 5 || config.n_hidden_layers < 0) {
        throw CorefModelError(kDimensions);
    }

    network = detail::CorefNetwork(bundle, root, config.hidden_size);
    const detail::JsonValue& transformer = root.at("transformer", "assets");
    // A window is one run of the transformer, which takes at most its model_max_length ids.
    if (config.bert_window_size > transformer.at("model_max_length", "assets.transformer").as_integer()) {
        throw CorefModelError(kDimensions);
    }

    const detail::JsonValue& tokenizer = transformer.at("tokenizer", "assets.transformer");
    const auto token_id = [&](const char* key) {
        return tokenizer.at(key, "assets.transformer.tokenizer")
            .as_integer(std::string("assets.transformer.tokenizer.") + key);
    };
    config.cls_id = token_id("cls_id");
    config.sep_id = token_id("sep_id");
    config.pad_id = token_id("pad_id");
    config.eos_id = token_id("eos_id");

    // Every id a window can hold is a row of the transformer's embedding, which has a row per entry of its
    // tokenizer's vocabulary (the tokenizer's own ids always are).
    const auto rows = static_cast<std::int64_t>(
        tokenizer.at("vocabulary", "assets.transformer.tokenizer").as_array("assets.transformer.tokenizer.vocabulary").size());
    const auto check_id = [rows](std::int64_t id, const std::string& location) {
        if (id < 0 || id >= rows) throw CorefModelError(std::string(kOutsideVocabulary) + location);
    };
    check_id(config.cls_id < 0 ? config.eos_id : config.cls_id,
             config.cls_id < 0 ? "assets.transformer.tokenizer.eos_id" : "assets.transformer.tokenizer.cls_id");
    check_id(config.sep_id < 0 ? config.eos_id : config.sep_id,
             config.sep_id < 0 ? "assets.transformer.tokenizer.eos_id" : "assets.transformer.tokenizer.sep_id");

    const detail::JsonValue::Object& listed = root.at("runtime_contract", "assets")
                                                  .at("tokenizer_map_ids", "assets.runtime_contract")
                                                  .as_object("assets.runtime_contract.tokenizer_map_ids");
    for (const auto& [text, ids] : listed) {
        const std::string location = "assets.runtime_contract.tokenizer_map_ids." + text;
        std::vector<std::int64_t> list;
        for (const detail::JsonValue& id : ids.as_array(location)) list.push_back(id.as_integer());
        for (const std::int64_t id : list) check_id(id, location);
        tokenizer_map_ids.emplace(text, std::move(list));
    }

    network.validate(config);
}

CorefPlan::CorefPlan(std::filesystem::path bundle_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<CorefModelError, Impl, detail::JsonErrors::passed_through>(std::move(bundle_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(CorefPlan)
bool CorefPlan::predicts_singletons() const { return impl_->config.singletons; }
bool CorefPlan::predicts_zero_anaphora() const { return impl_->config.use_zeros; }

CorefPrediction CorefPlan::resolve(const std::vector<std::string>& words, const std::vector<std::uint64_t>& sentence_ids,
                                   const std::vector<std::string>& speakers) const {
    if (words.size() != sentence_ids.size()) {
        throw std::invalid_argument("coref words and sentence ids must have equal lengths");
    }
    const std::vector<std::string> unknown_speakers = speakers.empty() ? std::vector<std::string>(words.size(), "_")
                                                                       : std::vector<std::string>();
    const std::vector<std::string>& used = speakers.empty() ? unknown_speakers : speakers;
    if (words.size() != used.size()) throw std::invalid_argument("coref words and speakers must have equal lengths");
    for (const std::uint64_t id : sentence_ids) {
        if (id >= words.size()) throw std::invalid_argument("coref sentence id is outside the document");
    }
    return impl_->network.predict(impl_->tokenizer_map_ids, words, sentence_ids, used);
}

Document CorefPlan::process(Document document) const {
    DocumentStorage& storage = *document.storage();
    const detail::CorefInputs inputs = detail::coref_inputs(storage);
    const CorefPrediction prediction = resolve(inputs.words, inputs.sentence_ids, inputs.speakers);
    const detail::CorefWrite write = detail::coref_write(storage, prediction);
    detail::apply_coref_write(storage, write);
    return document;
}

std::vector<Document> CorefPlan::process_bulk(std::vector<Document> documents) const {
    for (Document& document : documents) document = process(std::move(document));
    return documents;
}

}  // namespace quorvel
