#pragma once
// Readers every model plan uses on its assets JSON: the assets.config getters, the vocabulary readers and
// the code-point splitter. They throw detail::JsonError (or std::invalid_argument for invalid UTF-8); each
// plan's public constructor rethrows JSON errors as its own model error.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

using Unit2Id = std::unordered_map<std::string, std::int64_t>;
using Id2Unit = std::vector<std::string>;

// The largest size a configuration may give (a width, a length, a layer count): far above any real model,
// low enough that sums and products of a few sizes cannot overflow, so that no bundle's number sizes
// anything before its tensors have been checked against it.
inline constexpr std::int64_t kMaxConfigSize = std::int64_t{1} << 28;
inline bool is_config_size(std::int64_t value) { return value > 0 && value <= kMaxConfigSize; }

// Whether every id of `vocabulary` is a row of a table of `rows` rows, and the table has at least
// `least_rows` (the ids a model looks up on its own, such as the unknown id 1).
bool ids_fit(const Unit2Id& vocabulary, std::int64_t rows, std::int64_t least_rows = 0);

// Getters over the object assets.config: an absent or null key gives the default; a present value of the
// wrong kind fails with the accessor's error at "assets.config.<key>".
bool config_bool(const JsonValue& config, std::string_view key);
bool config_bool_or(const JsonValue& config, std::string_view key, bool fallback);
std::int64_t config_int(const JsonValue& config, std::string_view key);
std::int64_t config_int_or(const JsonValue& config, std::string_view key, std::int64_t fallback);
double config_number(const JsonValue& config, std::string_view key);
// Required keys: an absent key fails with the missing-key error at "assets.config", a null or other kind
// with the accessor's error at "assets.config.<key>".
const std::string& require_config_string(const JsonValue& config, std::string_view key);
std::int64_t require_config_int(const JsonValue& config, std::string_view key);

// Where the error of a wrong `_unit2id` value points: "<path>._unit2id.<unit>" for most models, or
// "<path>._unit2id" for every value.
enum class Unit2IdContext { per_unit, whole_map };

// The `_unit2id` member of `vocab` (whose location is `path`) as a unit-to-id map.
Unit2Id read_unit2id(const JsonValue& vocab, std::string_view path,
                     Unit2IdContext value_context = Unit2IdContext::per_unit);
// The `_id2unit` member of `vocab` as a list whose positions are the ids; elements fail at "<path>._id2unit[]".
Id2Unit read_id2unit(const JsonValue& vocab, std::string_view path);

}  // namespace quorvel::detail
