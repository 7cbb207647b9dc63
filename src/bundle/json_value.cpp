// JSON values and their typed accessors.

#include "quorvel/bundle.hpp"

namespace quorvel::detail {

JsonValue::JsonValue(bool value) : value_(value) {}
JsonValue::JsonValue(std::int64_t value) : value_(value) {}
JsonValue::JsonValue(double value) : value_(value) {}
JsonValue::JsonValue(std::string value) : value_(std::move(value)) {}
JsonValue::JsonValue(Array value) : value_(std::move(value)) {}
JsonValue::JsonValue(Object value) : value_(std::move(value)) {}

// Each predicate tests which alternative the variant holds; is_number accepts both integers and
// doubles, so a value can be a number without being an integer.
bool JsonValue::is_null() const noexcept { return std::holds_alternative<std::monostate>(value_); }
bool JsonValue::is_bool() const noexcept { return std::holds_alternative<bool>(value_); }
bool JsonValue::is_integer() const noexcept { return std::holds_alternative<std::int64_t>(value_); }
bool JsonValue::is_number() const noexcept { return is_integer() || std::holds_alternative<double>(value_); }
bool JsonValue::is_string() const noexcept { return std::holds_alternative<std::string>(value_); }
bool JsonValue::is_array() const noexcept { return std::holds_alternative<Array>(value_); }
bool JsonValue::is_object() const noexcept { return std::holds_alternative<Object>(value_); }

// Returns null both for a non-object and for an absent key, where at throws instead; the pointer
// points into this value.
const JsonValue* JsonValue::find(std::string_view key) const noexcept {
    const Object* object = std::get_if<Object>(&value_);
    if (object == nullptr) return nullptr;
    auto found = object->find(key);
    return found == object->end() ? nullptr : &found->second;
}

// An empty context adds nothing, so the message reads "expected JSON string" rather than ending in
// " at ".
std::string json_context_suffix(std::string_view context) {
    if (context.empty()) return {};
    std::string suffix = " at ";
    suffix += context;
    return suffix;
}

void JsonValue::throw_type(std::string_view expected, std::string_view context) {
    std::string message = "expected JSON ";
    message += expected;
    message += json_context_suffix(context);
    throw JsonError(message);
}

bool JsonValue::as_bool(std::string_view context) const {
    if (const bool* value = std::get_if<bool>(&value_)) return *value;
    throw_type("boolean", context);
}

std::int64_t JsonValue::as_integer(std::string_view context) const {
    if (const std::int64_t* value = std::get_if<std::int64_t>(&value_)) return *value;
    throw_type("integer", context);
}

// An integer is widened to double, which is exact only up to 2^53; as_integer, by contrast,
// refuses any double, even a whole one such as 3.0.
double JsonValue::as_number(std::string_view context) const {
    if (const std::int64_t* value = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*value);
    if (const double* value = std::get_if<double>(&value_)) return *value;
    throw_type("number", context);
}

const std::string& JsonValue::as_string(std::string_view context) const {
    if (const std::string* value = std::get_if<std::string>(&value_)) return *value;
    throw_type("string", context);
}

const JsonValue::Array& JsonValue::as_array(std::string_view context) const {
    if (const Array* value = std::get_if<Array>(&value_)) return *value;
    throw_type("array", context);
}

const JsonValue::Object& JsonValue::as_object(std::string_view context) const {
    if (const Object* value = std::get_if<Object>(&value_)) return *value;
    throw_type("object", context);
}

// A non-object fails first with the type error; a missing key names both the key and the context,
// as in "missing JSON key 'name' at manifest".
const JsonValue& JsonValue::at(std::string_view key, std::string_view context) const {
    const Object& object = as_object(context);
    auto found = object.find(key);
    if (found == object.end()) {
        std::string message = "missing JSON key '";
        message += key;
        message += "'";
        message += json_context_suffix(context);
        throw JsonError(message);
    }
    return found->second;
}

}  // namespace quorvel::detail
