/*
 * Checks the helpers behind "the closest are" suggestions. EditDistance counts an insertion, a
 * deletion, a substitution or a swap of two neighbouring characters as one edit. NearestKeys
 * returns indices into the keys: the exact match first, then keys related by containment, then the
 * rest by distance, cut to the count asked for. LooseKey lowercases a name and drops spaces,
 * hyphens and underscores, keeping other characters such as "/" and ".".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/NearestNames.h"

namespace vornesk {
namespace {

TEST(NearestNames, CountsEditsWithNeighbourSwapsAsOne) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  const std::vector<Case> cases = {
      {"", "", 0},
      {"abc", "", 3},
      {"", "abc", 3},
      {"pixel8", "pixel8", 0},
      {"kitten", "sitting", 3},
      {"ab", "ba", 1},
      {"iphone51", "iphone15", 1},
      {"pixle8", "pixel8", 1},
      {"galxys24", "galaxys24", 1},
      {"ca", "abc", 3},  // a swapped pair is not edited again
  };
  for (const Case& c : cases) {
    // Each pair is checked both ways, so the distance must not depend on the order of its
    // arguments.
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(NearestNames, PutsRelatedKeysFirstThenTheNearest) {
  const std::vector<std::string> keys = {"xyz", "iphone15pro", "pro", "prx", "proo", "pr"};
  // "pro" itself, then keys it contains or that contain it, by distance;
  // "prx" is nearer than "iphone15pro" but unrelated.
  EXPECT_EQ(NearestKeys("pro", keys, 6), (std::vector<std::size_t>{2, 4, 5, 1, 3, 0}));
  // The count cuts the same ordering: 2 keeps the first two of the six shown above.
  EXPECT_EQ(NearestKeys("pro", keys, 2), (std::vector<std::size_t>{2, 4}));
  EXPECT_TRUE(NearestKeys("pro", keys, 0).empty());
  EXPECT_TRUE(NearestKeys("pro", {}, 3).empty());
}

TEST(NearestNames, BreaksTiesByLengthThenByOrder) {
  const std::vector<std::string> keys = {"ab", "abcd", "abc", "abx"};
  // "ab" is contained in "abq", so it comes first; "abc" and "abx" are one edit away and as long
  // as "abq", so they tie and keep their order; "abcd" is two edits away.
  EXPECT_EQ(NearestKeys("abq", keys, 4), (std::vector<std::size_t>{0, 2, 3, 1}))
      << "abc and abx are one edit away and as long as abq; ab is related";
  // Neither key is related to "zz", both are two edits away and both are one character long, so
  // the keys' own order decides.
  EXPECT_EQ(NearestKeys("zz", {"b", "a"}, 2), (std::vector<std::size_t>{0, 1}));
}

TEST(NearestNames, LooseKeyIgnoresCaseAndSeparators) {
  EXPECT_EQ(LooseKey("iPhone 15 Pro"), "iphone15pro");
  EXPECT_EQ(LooseKey("iphone-15_PRO"), "iphone15pro");
  EXPECT_EQ(LooseKey("America/New_York"), "america/newyork");
  EXPECT_EQ(LooseKey("iPad Pro 12.9"), "ipadpro12.9");
  EXPECT_EQ(LooseKey(" - _"), "");
}

}  // namespace
}  // namespace vornesk
