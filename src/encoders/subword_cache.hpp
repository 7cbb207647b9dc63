#pragma once
// The word cache each subword tokenizer owns: 8192 direct-mapped slots from an input string to the ids
// computed for it, under one reader-writer lock. Hits run in parallel under the shared lock; a miss is
// computed with no lock held and stored under the exclusive lock, overwriting whatever held the slot.

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::detail {

class SubwordCache {
public:
    static constexpr std::size_t kSlots = 8192;

    SubwordCache();
    SubwordCache(const SubwordCache&) = delete;
    SubwordCache& operator=(const SubwordCache&) = delete;

    // The slot of a key: the standard string hash of its bytes, masked.
    static std::size_t slot_of(std::string_view key) noexcept;

    // On a hit appends a copy of the cached ids to `out` and returns true.
    bool lookup(std::size_t slot, std::string_view key, std::vector<std::int64_t>& out) const;
    void store(std::size_t slot, std::string_view key, const std::vector<std::int64_t>& ids);
    // Occupied slots, read under the shared lock.
    std::size_t size() const;

    // The cached entry point: appends the ids of `key` to `out`, computing them with `compute(key)` on a
    // miss. A throwing computation stores nothing.
    template <class Compute>
    void ids_into(std::string_view key, std::vector<std::int64_t>& out, Compute&& compute) {
        const std::size_t slot = slot_of(key);
        if (lookup(slot, key, out)) return;
        std::vector<std::int64_t> ids = compute(key);
        store(slot, key, ids);
        out.insert(out.end(), ids.begin(), ids.end());
    }

    template <class Compute>
    std::vector<std::int64_t> ids(std::string_view key, Compute&& compute) {
        std::vector<std::int64_t> out;
        ids_into(key, out, compute);
        return out;
    }

private:
    struct Slot {
        std::string key;
        std::vector<std::int64_t> ids;
        bool occupied = false;
    };

    mutable std::shared_mutex lock_;
    std::vector<Slot> slots_;
    std::size_t occupied_count_ = 0;
};

}  // namespace quorvel::detail
