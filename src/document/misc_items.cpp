// MISC texts as lists of items.

#include "quorvel/document.hpp"

#include <algorithm>

namespace quorvel::detail {

// Splits on '|' and drops empty items: "a||b|" gives a, b, and empty input gives no items. Looping
// while start <= size keeps a last item that has no bar after it.
std::vector<std::string> split_misc(std::string_view misc) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= misc.size()) {
        std::size_t end = misc.find('|', start);
        if (end == std::string_view::npos) end = misc.size();
        if (end > start) items.emplace_back(misc.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// An empty list gives nullopt rather than an empty string.
std::optional<std::string> join_misc(const std::vector<std::string>& items) {
    if (items.empty()) return std::nullopt;
    std::string out = items.front();
    for (std::size_t i = 1; i < items.size(); ++i) {
        out += '|';
        out += items[i];
    }
    return out;
}

// An absent MISC has no items; only a whole item counts as a match.
bool has_misc_item(const std::optional<std::string>& misc, std::string_view item) {
    if (!misc) return false;
    const std::vector<std::string> items = split_misc(*misc);
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Every copy of the item is removed; if none remain, the result is nullopt.
std::optional<std::string> without_misc_item(std::string_view misc, std::string_view item) {
    std::vector<std::string> items = split_misc(misc);
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
    return join_misc(items);
}

}  // namespace quorvel::detail
