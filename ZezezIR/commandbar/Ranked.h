#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace zezezir::Ranked {

// The items that score above 0, best first, equal scores in their given order; at most
// `n` of them.
template <typename T, typename Score>
std::vector<const T*> best(const std::vector<const T*>& items, std::size_t n, Score score) {
    std::vector<std::pair<int, const T*>> scored;
    for (const T* item : items) {
        if (int s = score(*item); s > 0) {
            scored.emplace_back(s, item);
        }
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const T*> kept;
    for (std::size_t i = 0; i < scored.size() && i < n; ++i) {
        kept.push_back(scored[i].second);
    }
    return kept;
}

// Pointers to every item, in order.
template <typename T> std::vector<const T*> all(const std::vector<T>& items) {
    std::vector<const T*> out;
    out.reserve(items.size());
    for (const T& item : items) {
        out.push_back(&item);
    }
    return out;
}

} // namespace zezezir::Ranked
