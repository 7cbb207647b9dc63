#pragma once
// A bounded memo of a character language model's rows by sentence, safe across threads: rows one model
// computed for a sentence, kept for an identical model that will be asked for the same sentence. An entry
// is handed over once; beyond the bound the oldest entries go first, and a sentence not found is simply
// computed again, so the memo changes no result.

#include <ATen/core/Tensor.h>

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::detail {

class RememberedRows {
public:
    explicit RememberedRows(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // The key of a word list, with "\n" as a first word in front when `root_in_front`.
    static std::string key_of(const std::vector<std::string>& words, bool root_in_front);

    // Readers are the models that take rows; rows are only worth remembering while one is loaded.
    void add_reader();
    // The last reader gone, the memo is emptied.
    void remove_reader();
    bool has_readers() const;

    // Keeps a copy of `rows` under `key` (an entry already there stays as it is).
    void remember(std::string key, const at::Tensor& rows);
    // The rows kept under `key`, no longer kept; an undefined tensor when there are none.
    at::Tensor take(const std::string& key);

    std::size_t bytes() const;

private:
    struct Entry {
        at::Tensor rows;
        std::list<std::string>::iterator age;
    };

    mutable std::mutex mutex_;
    const std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::size_t readers_ = 0;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> oldest_first_;
};

}  // namespace quorvel::detail
