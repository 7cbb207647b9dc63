/*
 * Interns strings as dense 32-bit ids. strings_ holds each distinct string once, in id order, and
 * index_ maps a view of each stored string back to its id. The constructor puts an empty string at
 * id 0, so interning "" returns 0. intern either finds an existing id or appends a new one. get
 * and optional read ids back, and intern_strings and pool_strings apply these to whole lists.
 */
#include <stdexcept>

#include "quorvel/document.hpp"

namespace quorvel {

namespace {
// Ids run from 0 to one below absent_id, which never names a string.
constexpr std::size_t max_strings = absent_id;
}  // namespace

StringPool::StringPool() {
    strings_.emplace_back();
    index_.emplace(std::string_view(strings_.back()), 0);
}

StringPool::StringPool(const StringPool& other) : strings_(other.strings_) { reindex(); }

StringPool& StringPool::operator=(const StringPool& other) {
    if (this != &other) {
        // Building the copy first means a copy that throws leaves this pool as it was.
        StringPool copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The index keys on views into strings_, so a copy must key on its own strings.
void StringPool::reindex() {
    index_.clear();
    index_.reserve(strings_.size());
    std::uint32_t id = 0;
    for (const auto& text : strings_) index_.emplace(std::string_view(text), id++);
}

std::uint32_t StringPool::intern(std::string_view text) {
    const auto found = index_.find(text);
    if (found != index_.end()) return found->second;
    // A string that is already stored is still found when the pool is full; only a new string is
    // refused, so ids stay below absent_id.
    if (strings_.size() >= max_strings) throw std::overflow_error("the document string pool is full");
    const auto id = static_cast<std::uint32_t>(strings_.size());
    strings_.emplace_back(text);
    try {
        index_.emplace(std::string_view(strings_.back()), id);
    } catch (...) {
        // Dropping the appended string keeps strings_ and index_ the same size, so the next new
        // string still gets id strings_.size().
        strings_.pop_back();
        throw;
    }
    return id;
}

std::uint32_t StringPool::intern_optional(const std::optional<std::string>& text) {
    return text ? intern(*text) : absent_id;
}

const std::string& StringPool::get(std::uint32_t id) const {
    if (id >= strings_.size()) throw std::out_of_range("invalid string pool identifier");
    return strings_[id];
}

std::optional<std::string> StringPool::optional(std::uint32_t id) const {
    // Only absent_id means "no value"; any other id past the end throws through get.
    if (id == absent_id) return std::nullopt;
    return get(id);
}

std::vector<std::uint32_t> intern_strings(StringPool& pool, const std::vector<std::string>& strings) {
    std::vector<std::uint32_t> ids;
    ids.reserve(strings.size());
    for (const auto& text : strings) ids.push_back(pool.intern(text));
    return ids;
}

std::vector<std::string> pool_strings(const StringPool& pool, const std::vector<std::uint32_t>& ids) {
    std::vector<std::string> strings;
    strings.reserve(ids.size());
    for (const auto id : ids) strings.push_back(pool.get(id));
    return strings;
}

}  // namespace quorvel
