#pragma once
// The byte-level BPE merge ranks: one 64-bit key per adjacent pair of ids (first id in the high half),
// to the pair's rank and the id of the merged token, in an open-addressing table.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::detail {

class MergeTable {
public:
    struct Merge {
        std::uint32_t rank;
        std::int64_t id;
    };

    static std::uint64_t key(std::int64_t first, std::int64_t second) noexcept {
        return (static_cast<std::uint64_t>(first) << 32) | (static_cast<std::uint64_t>(second) & 0xFFFFFFFFull);
    }

    explicit MergeTable(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2 + 2) capacity *= 2;
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    // Adds a pair; a pair already present keeps its first entry.
    void insert(std::uint64_t pair, Merge merge) {
        Slot& slot = slots_[index_of(pair)];
        if (slot.used) return;
        slot = Slot{pair, merge, true};
        if (++count_ * 2 > slots_.size()) grow();
    }

    const Merge* find(std::uint64_t pair) const noexcept {
        const Slot& slot = slots_[index_of(pair)];
        return slot.used ? &slot.merge : nullptr;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        Merge merge{0, 0};
        bool used = false;
    };

    static std::size_t mix(std::uint64_t x) noexcept {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }

    std::size_t index_of(std::uint64_t pair) const noexcept {
        std::size_t i = mix(pair) & mask_;
        while (slots_[i].used && slots_[i].key != pair) i = (i + 1) & mask_;
        return i;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.used) slots_[index_of(slot.key)] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace quorvel::detail
