/*
 * Implements the slot table. Each slot holds one key and its ids, and a key can live only in the
 * slot its hash picks, so keys that share a slot evict each other. Readers copy out under the
 * shared lock, and writers replace a slot under the exclusive lock.
 */
#include "encoders/subword_cache.hpp"

#include <functional>
#include <mutex>

namespace quorvel::detail {

SubwordCache::SubwordCache() : slots_(kSlots) {}

std::size_t SubwordCache::slot_of(std::string_view key) noexcept {
    // The mask acts as a modulo because kSlots is a power of two.
    return std::hash<std::string_view>{}(key) & (kSlots - 1);
}

bool SubwordCache::lookup(std::size_t slot, std::string_view key, std::vector<std::int64_t>& out) const {
    std::shared_lock<std::shared_mutex> guard(lock_);
    const Slot& entry = slots_[slot];
    // Comparing the key settles collisions between keys that share the slot.
    if (!entry.occupied || entry.key != key) return false;
    out.insert(out.end(), entry.ids.begin(), entry.ids.end());
    return true;
}

void SubwordCache::store(std::size_t slot, std::string_view key, const std::vector<std::int64_t>& ids) {
    // Copies are made before the lock is taken, so the exclusive section only swaps them in.
    std::string key_copy(key);
    std::vector<std::int64_t> ids_copy(ids);
    std::unique_lock<std::shared_mutex> guard(lock_);
    Slot& entry = slots_[slot];
    // Counted only on a slot's first fill; overwrites leave the count unchanged, and nothing
    // lowers it.
    if (!entry.occupied) ++occupied_count_;
    // The swaps leave the old contents in the copies, which are destroyed after guard releases the
    // lock because they were declared before it.
    entry.key.swap(key_copy);
    entry.ids.swap(ids_copy);
    entry.occupied = true;
}

std::size_t SubwordCache::size() const {
    std::shared_lock<std::shared_mutex> guard(lock_);
    return occupied_count_;
}

}  // namespace quorvel::detail
