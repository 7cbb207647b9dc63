// Loading a lemmatizer: flags, the part-of-speech-keyed dictionaries and the encoder-decoder.

#include <cstdint>
#include <utility>
#include <vector>

#include "bundle/plan_handle.hpp"
#include "bundle/model_assets.hpp"
#include "models/seq2seq/lemma_impl.hpp"

namespace quorvel {
namespace {

// Keep the prediction, take the word, take the word lower-cased.
constexpr std::int64_t kEditClasses = 3;

}  // namespace

LemmaPlan::Impl::Impl(std::filesystem::path path, bool verify_checksums)
    : bundle(std::make_shared<ModelBundle>(path, verify_checksums)) {
    if (bundle->processor() != "lemma") {
        throw LemmaModelError("expected a lemma bundle, got '" + bundle->processor() + "'");
    }
    const detail::JsonValue root = detail::parse_json(bundle->assets_json());
    const detail::JsonValue& config = root.at("config", "assets");
    dict_only = detail::config_bool(config, "dict_only");
    ensemble_dict = detail::config_bool(config, "ensemble_dict");
    pos = detail::config_bool(config, "pos");
    // The root's flag, when given, decides alone.
    const detail::JsonValue* root_caseless = root.find("caseless");
    if (root_caseless != nullptr && !root_caseless->is_null()) {
        caseless = root_caseless->as_bool("assets.caseless");
    } else {
        caseless = detail::config_bool(config, "caseless");
    }

    for (const auto& [tag, entries] : root.at("pos_dict", "assets").as_object("assets.pos_dict")) {
        const std::string context = "assets.pos_dict." + tag;
        auto& words = pos_dict[tag];
        for (const auto& [word, lemma] : entries.as_object(context)) {
            if (!lemma.is_null()) words.emplace(word, lemma.as_string(context));
        }
    }

    if (!dict_only) {
        seq2seq = std::make_unique<Seq2SeqPlan>(std::move(path), verify_checksums);
        if (seq2seq->uses_pos() != pos) throw LemmaModelError("lemma config and seq2seq POS settings disagree");
        // Every class the edit classifier can pick must be one a lemma is corrected by (the encoder-decoder
        // has checked that the classifier is there and has the shape of one).
        if (detail::config_bool(config, "edit")) {
            const std::vector<std::int64_t>& classes = bundle->tensor("edit_clf.2.weight").shape;
            if (classes.empty() || classes.front() > kEditClasses) {
                throw LemmaModelError("lemma tensor has an unexpected shape: 'edit_clf.2.weight'");
            }
        }
    }
}

LemmaPlan::LemmaPlan(std::filesystem::path model_path, bool verify_checksums)
    : impl_(detail::make_plan_impl<LemmaModelError, Impl>(std::move(model_path), verify_checksums)) {}

QUORVEL_PLAN_HANDLE(LemmaPlan)
bool LemmaPlan::uses_pos() const { return impl_->pos; }

std::string LemmaPlan::lemmatize(const std::string& word, const std::optional<std::string>& upos) const {
    return impl_->lemmatize(word, upos);
}

}  // namespace quorvel
