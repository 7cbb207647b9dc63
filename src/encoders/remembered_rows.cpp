/*
 * Stores cloned row tensors under sentence keys and evicts the oldest-inserted entries when the
 * byte total would pass the bound. entries_ maps each key to its tensor and to its node in
 * oldest_first_, whose front is evicted next. bytes_ is the sum of the stored tensors' sizes.
 * Every member takes the one mutex, and remember keeps nothing unless add_reader has run more
 * often than remove_reader.
 */
#include "encoders/remembered_rows.hpp"

#include <ATen/ATen.h>

#include <cstdint>
#include <iterator>
#include <utility>

namespace quorvel::detail {

// The size is written as 8 bytes in host byte order. For example, {"ab"} gives 8 length bytes then
// "ab"; root_in_front puts the entry for "\n" before it.
std::string RememberedRows::key_of(const std::vector<std::string>& words, bool root_in_front) {
    // Each word as its byte count and bytes, so that no two lists share a key.
    std::string key;
    const auto add = [&key](const std::string& word) {
        const auto size = static_cast<std::uint64_t>(word.size());
        key.append(reinterpret_cast<const char*>(&size), sizeof size);
        key.append(word);
    };
    if (root_in_front) add("\n");
    for (const std::string& word : words) add(word);
    return key;
}

void RememberedRows::add_reader() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++readers_;
}

void RememberedRows::remove_reader() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The zero check makes an unmatched remove do nothing instead of wrapping the count.
    if (readers_ > 0 && --readers_ == 0) {
        entries_.clear();
        oldest_first_.clear();
        bytes_ = 0;
    }
}

bool RememberedRows::has_readers() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return readers_ > 0;
}

void RememberedRows::remember(std::string key, const at::Tensor& rows) {
    const std::size_t size = rows.nbytes();
    // Rejecting oversize rows first also guarantees that the eviction loop below frees enough room
    // before the list runs out.
    if (size > max_bytes_) return;
    at::Tensor copy = rows.clone();  // its own storage: the run that computed the rows need not stay alive
    const std::lock_guard<std::mutex> lock(mutex_);
    // Checked only under the lock, since the last reader may leave while the clone is made.
    if (readers_ == 0 || entries_.count(key) != 0) return;
    while (bytes_ + size > max_bytes_) {
        const auto oldest = entries_.find(oldest_first_.front());
        bytes_ -= oldest->second.rows.nbytes();
        entries_.erase(oldest);
        oldest_first_.pop_front();
    }
    oldest_first_.push_back(key);
    // The entry keeps its list position, so take can unlink it without searching.
    entries_.emplace(std::move(key), Entry{std::move(copy), std::prev(oldest_first_.end())});
    bytes_ += size;
}

at::Tensor RememberedRows::take(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return at::Tensor();
    // Moved out, so the memo keeps no reference to the returned rows.
    at::Tensor rows = std::move(found->second.rows);
    bytes_ -= rows.nbytes();
    oldest_first_.erase(found->second.age);
    entries_.erase(found);
    return rows;
}

std::size_t RememberedRows::bytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

}  // namespace quorvel::detail
