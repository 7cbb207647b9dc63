#pragma once
// The subword tokenizers' vocabulary: token string to id, looked up by string view so that candidate
// substrings are never copied. It can also hold every prefix of every token, so that a walk that extends
// a candidate one character at a time stops as soon as no token can start with it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::detail {

// A fast byte hash for short keys (vocabulary lookups); collisions are settled by comparing the bytes.
inline std::uint64_t token_hash(std::string_view key) noexcept {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    const char* p = key.data();
    std::size_t n = key.size();
    std::uint64_t h = 0xC2B2AE3D27D4EB4Full ^ (static_cast<std::uint64_t>(n) * k);
    while (n >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ (v * k)) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, n);
        h = (h ^ (v * k)) * 0xFF51AFD7ED558CCDull;
    }
    h ^= h >> 32;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return h;
}

class TokenTable {
public:
    // The id of a string that is only a prefix of tokens.
    static constexpr std::int64_t kPrefixOnly = -1;

    explicit TokenTable(std::size_t expected = 0) { rehash(expected); }

    // Adds a token; false (and nothing changed) when it is already a token. A string held only as a
    // prefix becomes a token.
    bool insert(std::string_view token, std::int64_t id) {
        Slot& slot = find_slot(token);
        if (slot.id != kEmpty) {
            if (slot.id != kPrefixOnly) return false;
            slot.id = id;
            return true;
        }
        store(slot, token, id);
        return true;
    }

    // Adds every proper non-empty prefix of `token` that is not yet present.
    void insert_prefixes(std::string_view token) {
        for (std::size_t length = 1; length < token.size(); ++length) {
            const std::string_view prefix = token.substr(0, length);
            Slot& slot = find_slot(prefix);
            if (slot.id == kEmpty) store(slot, prefix, kPrefixOnly);
        }
    }

    // The id of a token, kPrefixOnly for a prefix that is no token, or nullptr when neither.
    const std::int64_t* find(std::string_view key) const noexcept {
        const Slot& slot = slots_[index_of(key)];
        return slot.id == kEmpty ? nullptr : &slot.id;
    }

    // The id of a token, or -1 when the key is no token.
    std::int64_t token_id(std::string_view key) const noexcept {
        const std::int64_t* id = find(key);
        return id == nullptr ? -1 : *id;
    }

    std::size_t size() const noexcept { return count_; }

private:
    static constexpr std::int64_t kEmpty = -2;

    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::int64_t id = kEmpty;
    };

    void store(Slot& slot, std::string_view key, std::int64_t id) {
        slot.hash = token_hash(key);
        slot.offset = keys_.size();
        slot.length = static_cast<std::uint32_t>(key.size());
        slot.id = id;
        keys_.append(key.data(), key.size());
        if (++count_ * 2 > slots_.size()) rehash(count_);
    }

    // The slot holding `key`, or the empty slot where it would go (linear probing).
    std::size_t index_of(std::string_view key) const noexcept {
        const std::uint64_t h = token_hash(key);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.id == kEmpty) return i;
            if (slot.hash == h && slot.length == key.size() &&
                std::memcmp(keys_.data() + slot.offset, key.data(), key.size()) == 0)
                return i;
        }
    }

    Slot& find_slot(std::string_view key) { return slots_[index_of(key)]; }

    // Room for at least `entries` at a load of at most one half.
    void rehash(std::size_t entries) {
        std::size_t capacity = 16;
        while (capacity < entries * 2 + 2) capacity *= 2;
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        mask_ = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.id == kEmpty) continue;
            std::size_t i = slot.hash & mask_;
            while (slots_[i].id != kEmpty) i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
    std::string keys_;
};

}  // namespace quorvel::detail
