/*
 * Ranks known names against a misspelt one. Keys are loosened first. Distances come from an edit
 * distance that counts a swap of neighbours as one step, kept in three rolling rows. NearestKeys
 * sorts only as many ranked tuples as it returns.
 */
#include "app/NearestNames.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace vornesk {

std::string LooseKey(std::string_view name) {
  std::string key;
  for (const char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table suffice: a swap looks two rows back.
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> older(width), previous(width), current(width);
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < width; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // A swap of neighbours costs one step from two rows back: "ab" to "ba" gives 1 instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], older[j - 2] + 1);
    }
    std::swap(older, previous);
    std::swap(previous, current);
  }
  // After the last swap, `previous` holds the final row. For an empty `a` it is still the iota
  // row, so the distance is b's length.
  return previous[b.size()];
}

std::vector<std::size_t> NearestKeys(std::string_view typed, const std::vector<std::string>& keys,
                                     std::size_t count) {
  using TRank = std::tuple<bool, std::size_t, std::size_t, std::size_t>;
  std::vector<TRank> ranks;
  ranks.reserve(keys.size());
  for (std::size_t at = 0; at < keys.size(); ++at) {
    const std::string_view key = keys[at];
    const bool related = key.find(typed) != key.npos || typed.find(key) != typed.npos;
    const std::size_t lengthGap =
        key.size() > typed.size() ? key.size() - typed.size() : typed.size() - key.size();
    // Tuples compare left to right, so !related puts contained keys first (false sorts before
    // true), and the index breaks any remaining tie.
    ranks.emplace_back(!related, EditDistance(typed, key), lengthGap, at);
  }
  const std::size_t kept = std::min(count, ranks.size());
  std::partial_sort(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(kept), ranks.end());
  std::vector<std::size_t> nearest;
  nearest.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) nearest.push_back(std::get<3>(ranks[i]));
  return nearest;
}

}  // namespace vornesk
