// The known names nearest to a misspelt one, for the "the closest are" part
// of a usage error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vornesk {

// The text names are compared by: lower case (ASCII), without spaces,
// hyphens and underscores, so that "iphone-15-pro" and "iPhone 15 Pro" meet.
std::string LooseKey(std::string_view name);

// The number of single-character insertions, deletions, substitutions and
// swaps of two neighbouring characters that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The positions in `keys` of at most `count` keys, nearest first: keys that
// contain `typed` or are contained in it come before all others; then the
// smaller edit distance, the smaller difference in length, the earlier key.
// The caller makes `typed` and the keys alike (LooseKey).
std::vector<std::size_t> NearestKeys(std::string_view typed, const std::vector<std::string>& keys,
                                     std::size_t count);

}  // namespace vornesk
