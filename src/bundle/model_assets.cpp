// Readers of a model's assets JSON: configuration getters and vocabularies.

#include "bundle/model_assets.hpp"

namespace quorvel::detail {
namespace {

// Builds contexts such as "assets.config.width" for errors about a single key.
std::string config_context(std::string_view key) {
    std::string context = "assets.config.";
    context += key;
    return context;
}

// The member, or null when it is absent or JSON null (both mean "use the default").
const JsonValue* present(const JsonValue& config, std::string_view key) {
    const JsonValue* value = config.find(key);
    return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace

// With ids {"a":0,"b":5} and 5 rows the result is false, since id 5 is one past the last row;
// negative ids also fail. An empty vocabulary passes whenever rows reaches least_rows.
bool ids_fit(const Unit2Id& vocabulary, std::int64_t rows, std::int64_t least_rows) {
    if (rows < least_rows) return false;
    for (const auto& entry : vocabulary) {
        if (entry.second < 0 || entry.second >= rows) return false;
    }
    return true;
}

bool config_bool(const JsonValue& config, std::string_view key) { return config_bool_or(config, key, false); }

bool config_bool_or(const JsonValue& config, std::string_view key, bool fallback) {
    const JsonValue* value = present(config, key);
    return value == nullptr ? fallback : value->as_bool(config_context(key));
}

std::int64_t config_int(const JsonValue& config, std::string_view key) { return config_int_or(config, key, 0); }

std::int64_t config_int_or(const JsonValue& config, std::string_view key, std::int64_t fallback) {
    const JsonValue* value = present(config, key);
    return value == nullptr ? fallback : value->as_integer(config_context(key));
}

// Unlike the other getters this takes no fallback; an absent value gives 0.0, and an integer value
// is accepted and widened.
double config_number(const JsonValue& config, std::string_view key) {
    const JsonValue* value = present(config, key);
    return value == nullptr ? 0.0 : value->as_number(config_context(key));
}

// Uses at rather than present, so a JSON null is not a default here but a type error at the key's
// own context.
const std::string& require_config_string(const JsonValue& config, std::string_view key) {
    return config.at(key, "assets.config").as_string(config_context(key));
}

std::int64_t require_config_int(const JsonValue& config, std::string_view key) {
    return config.at(key, "assets.config").as_integer(config_context(key));
}

Unit2Id read_unit2id(const JsonValue& vocab, std::string_view path, Unit2IdContext value_context) {
    const std::string map_context = std::string(path) + "._unit2id";
    const JsonValue::Object& members = vocab.at("_unit2id", path).as_object(map_context);
    Unit2Id units;
    units.reserve(members.size());
    // Object keys are already unique, since the parser refuses duplicate keys, so each emplace
    // adds one entry; per_unit errors name the unit, as in "<path>._unit2id.the".
    for (const auto& [unit, id] : members) {
        if (value_context == Unit2IdContext::whole_map) {
            units.emplace(unit, id.as_integer(map_context));
        } else {
            units.emplace(unit, id.as_integer(map_context + "." + unit));
        }
    }
    return units;
}

Id2Unit read_id2unit(const JsonValue& vocab, std::string_view path) {
    const std::string list_context = std::string(path) + "._id2unit";
    const JsonValue::Array& items = vocab.at("_id2unit", path).as_array(list_context);
    const std::string item_context = list_context + "[]";
    Id2Unit units;
    units.reserve(items.size());
    // The error context is the same for every element, so a failure names the list but not the
    // index of the bad element.
    for (const JsonValue& item : items) units.push_back(item.as_string(item_context));
    return units;
}

}  // namespace quorvel::detail
