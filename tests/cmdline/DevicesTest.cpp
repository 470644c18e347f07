/*
 * Checks the built-in device table. FindDevice matches a typed name, ignoring letter case, spaces,
 * hyphens and underscores, but only as a whole name. ClosestDevices ranks the table's names for a
 * name that does not match. DeviceList writes one tab-separated line per entry, in the order
 * Devices() gives. Every entry must have sizes, a scale and an agent string that fit its kind, and
 * LooseKey is the form under which two names count as the same.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Devices.h"
#include "app/NearestNames.h"

namespace vornesk {
namespace {

// A substring test used on names, list text and agent strings.
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Only separators and letter case are forgiven. A dropped dot, swapped digits, a cut-off name or
// an extra letter gives nullptr, as do the empty string and the word list.
TEST(Devices, FindsADeviceByAForgivingName) {
  struct Case {
    const char* typed;
    const char* name;  // nullptr: unknown
    int width;
    int height;
    double scale;
  };
  const std::vector<Case> cases = {
      {"iPhone 15 Pro", "iPhone 15 Pro", 393, 852, 3},
      {"iphone-15-pro", "iPhone 15 Pro", 393, 852, 3},
      {"IPHONE_15_PRO", "iPhone 15 Pro", 393, 852, 3},
      {"iphone15pro", "iPhone 15 Pro", 393, 852, 3},
      {" iPhone  15 - Pro ", "iPhone 15 Pro", 393, 852, 3},
      {"iPhone SE", "iPhone SE", 375, 667, 2},
      {"pixel 7", "Pixel 7", 412, 915, 2.625},
      {"galaxy-s24", "Galaxy S24", 360, 780, 3},
      {"ipad pro 12.9", "iPad Pro 12.9", 1024, 1366, 2},
      {"desktop-1920x1080", "Desktop 1920x1080", 1920, 1080, 1},
      {"Desktop HiDPI 1440x900", "Desktop HiDPI 1440x900", 1440, 900, 2},
      {"iphone 51", nullptr, 0, 0, 0},
      {"iPhone 15 Pr", nullptr, 0, 0, 0},  // no guessing from a prefix
      {"iPhone 15 Pro Maxx", nullptr, 0, 0, 0},
      {"ipad pro 129", nullptr, 0, 0, 0},
      {"list", nullptr, 0, 0, 0},
      {"", nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TDevice* device = FindDevice(c.typed);
    if (c.name == nullptr) {
      // The message is only built when the check fails, and then device is not null, so its name
      // can be read.
      EXPECT_EQ(device, nullptr) << '"' << c.typed << "\" found " << device->name;
      continue;
    }
    ASSERT_NE(device, nullptr) << '"' << c.typed << '"';
    EXPECT_EQ(device->name, c.name) << '"' << c.typed << '"';
    EXPECT_EQ(device->width, c.width) << c.name;
    EXPECT_EQ(device->height, c.height) << c.name;
    // Scales are compared exactly; values such as 2.625 and 3 are exact in binary.
    EXPECT_EQ(device->scale, c.scale) << c.name;
  }
}

// Only the leading suggestions are fixed; the rest of the three may be any names.
TEST(Devices, SuggestsTheClosestNamesForAMisspeltOne) {
  struct Case {
    const char* typed;
    std::vector<std::string> firstOnes;  // the suggestions begin with these
  };
  const std::vector<Case> cases = {
      {"iphone 51", {"iPhone 15"}},
      {"iphone 15 pro maxx", {"iPhone 15 Pro Max"}},
      {"pixle 8", {"Pixel 8"}},
      {"galxy s24 ultra", {"Galaxy S24 Ultra"}},
      {"samsung galaxy s23", {"Galaxy S23"}},
      {"ipad pro", {"iPad Pro 11", "iPad Pro 13"}},
      {"macbook", {"MacBook Air 13", "MacBook Pro 14", "MacBook Pro 16"}},
      {"desktop 1920x1200", {"Desktop 1920x1080"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> closest = ClosestDevices(c.typed, 3);
    ASSERT_EQ(closest.size(), 3u) << c.typed;
    for (std::size_t i = 0; i < c.firstOnes.size(); ++i)
      EXPECT_EQ(closest[i], c.firstOnes[i]) << c.typed << " #" << i;
  }
  EXPECT_TRUE(ClosestDevices("iphone 51", 0).empty());
  // A count of 0 gives no names, and a count above the table's size gives each device once.
  EXPECT_EQ(ClosestDevices("x", 1000).size(), Devices().size());
}

TEST(Devices, ListsOneDeviceALineInFourFields) {
  const std::string list = DeviceList();
  ASSERT_FALSE(list.empty());
  // The text ends in a newline and has no carriage returns, so every device, the last one
  // included, is a complete line.
  EXPECT_EQ(list.back(), '\n');
  EXPECT_EQ(list.find('\r'), std::string::npos);

  std::istringstream lines(list);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    // Lines must follow the table order, with no more lines than devices.
    ASSERT_LT(count, Devices().size());
    const TDevice& device = Devices()[count++];
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4u) << line;

    EXPECT_EQ(fields[0], device.name);
    EXPECT_EQ(fields[1], std::to_string(device.width) + "x" + std::to_string(device.height));
    double scale = 0;
    const std::string& scaleText = fields[2];
    // The scale field must parse completely as a double and equal the table's value.
    const auto [end, error] =
        std::from_chars(scaleText.data(), scaleText.data() + scaleText.size(), scale);
    EXPECT_TRUE(error == std::errc() && end == scaleText.data() + scaleText.size()) << line;
    EXPECT_EQ(scale, device.scale) << line;
    // A decimal scale is written without trailing zeros, so 2.625 and 3, never 2.6250 or 3.0.
    EXPECT_FALSE(Contains(scaleText, ".") && scaleText.ends_with("0"))
        << "the scale as written, without trailing zeros: " << line;
    EXPECT_EQ(fields[3], device.mobile ? "mobile" : "desktop") << line;
  }
  EXPECT_EQ(count, Devices().size());
  EXPECT_TRUE(Contains(list, "iPhone 15\t393x852\t3\tmobile\n"));
  EXPECT_TRUE(Contains(list, "Pixel 7\t412x915\t2.625\tmobile\n"));
  EXPECT_TRUE(Contains(list, "Desktop 1920x1080\t1920x1080\t1\tdesktop\n"));
}

TEST(Devices, EveryDeviceHasTheFactsOfItsKind) {
  ASSERT_GE(Devices().size(), 20u);
  std::set<std::string> keys;
  int phonesAndTablets = 0;
  int desktops = 0;
  for (const TDevice& device : Devices()) {
    const std::string name(device.name);
    // Two names with the same loose key could not both be found by FindDevice.
    EXPECT_TRUE(keys.insert(LooseKey(name)).second) << "two devices are called " << name;
    // The pointer must be the table entry itself, not an equal copy.
    EXPECT_EQ(FindDevice(name), &device) << name;
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('\t'), std::string::npos) << name;
    EXPECT_GE(device.width, 320) << name;
    EXPECT_GE(device.height, 320) << name;
    EXPECT_LE(device.width, 4096) << name;
    EXPECT_LE(device.height, 4096) << name;
    EXPECT_GE(device.scale, 1) << name;
    EXPECT_LE(device.scale, 4) << name;

    const std::string_view agent = device.userAgent;
    if (device.mobile) {
      ++phonesAndTablets;
      EXPECT_TRUE(device.touch) << name;
      EXPECT_LT(device.width, device.height) << name << " is listed in portrait";
      EXPECT_TRUE(agent.starts_with("Mozilla/5.0 (")) << name;
      if (name.starts_with("iPhone")) {
        EXPECT_TRUE(Contains(agent, "(iPhone;") && Contains(agent, " Mobile/") &&
                    Contains(agent, " Safari/") && !Contains(agent, "Chrome"))
            << name << ": " << agent;
      } else if (name.starts_with("iPad")) {
        EXPECT_TRUE(Contains(agent, " Safari/") && !Contains(agent, "Chrome")) << name;
      } else {
        // Names in this family that contain Tab count as tablets. Their agent must lack the mobile
        // marker, and the phones' agents must carry it.
        const bool tablet = Contains(name, "Tab");
        EXPECT_TRUE(Contains(agent, "(Linux; Android ") && Contains(agent, " Chrome/"))
            << name << ": " << agent;
        EXPECT_EQ(Contains(agent, " Mobile Safari/"), !tablet)
            << name << ": Chrome on Android says Mobile on phones only";
      }
    } else {
      ++desktops;
      EXPECT_FALSE(device.touch) << name;
      EXPECT_GT(device.width, device.height) << name;
    }
  }
  EXPECT_GE(phonesAndTablets, 15);
  EXPECT_GE(desktops, 4);
  // At least one desktop must exist at scale 1 and one at scale 2.
  for (const double scale : {1.0, 2.0}) {
    bool found = false;
    for (const TDevice& device : Devices()) found |= !device.mobile && device.scale == scale;
    EXPECT_TRUE(found) << "a desktop at scale " << scale;
  }
}

}  // namespace
}  // namespace vornesk
