// Loading a coreference model: the bundle, its configuration, transformer, tokenizer ids, fixed subword ids
// and tensors, checked once; and the entry points over word lists and documents.

#include <stdexcept>
#include <utility>

#include "bundle/model_assets.hpp"
#include "models/structure/coref_impl.hpp"
#include "models/structure/coref_output.hpp"

namespace quorvel {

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
    if (config.hidden_size < 1 || config.embedding_size < 1 || config.sp_embedding_size < 1 ||
        config.a_scoring_batch_size < 1 || config.rough_k < 1 || config.bert_window_size < 5 ||
        config.n_hidden_layers < 0) {
        throw CorefModelError("coref config dimensions are invalid");
    }

    network = detail::CorefNetwork(bundle, root, config.hidden_size);
    const detail::JsonValue& transformer = root.at("transformer", "assets");

    const detail::JsonValue& tokenizer = transformer.at("tokenizer", "assets.transformer");
    const auto token_id = [&](const char* key) {
        return tokenizer.at(key, "assets.transformer.tokenizer")
            .as_integer(std::string("assets.transformer.tokenizer.") + key);
    };
    config.cls_id = token_id("cls_id");
    config.sep_id = token_id("sep_id");
    config.pad_id = token_id("pad_id");
    config.eos_id = token_id("eos_id");

    const detail::JsonValue::Object& listed = root.at("runtime_contract", "assets")
                                                  .at("tokenizer_map_ids", "assets.runtime_contract")
                                                  .as_object("assets.runtime_contract.tokenizer_map_ids");
    for (const auto& [text, ids] : listed) {
        std::vector<std::int64_t> list;
        for (const detail::JsonValue& id : ids.as_array("assets.runtime_contract.tokenizer_map_ids." + text)) {
            list.push_back(id.as_integer());
        }
        tokenizer_map_ids.emplace(text, std::move(list));
    }

    network.validate(config);
}

CorefPlan::CorefPlan(std::filesystem::path bundle_path, bool verify_checksums)
    : impl_(std::make_unique<Impl>(std::move(bundle_path), verify_checksums)) {}

CorefPlan::CorefPlan(CorefPlan&& other) noexcept = default;
CorefPlan& CorefPlan::operator=(CorefPlan&& other) noexcept = default;
CorefPlan::~CorefPlan() = default;

const ModelBundle& CorefPlan::bundle() const { return *impl_->bundle; }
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
