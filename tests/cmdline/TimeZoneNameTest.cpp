/*
 * Tests the time-zone name lookup against the system's zone data and against a small data list
 * written for the test. The first test checks that real zones and links are accepted, and that
 * wrong case, stray spaces or slashes, paths, directory tricks, other files in the data directory
 * and an embedded NUL are refused. The second checks that names come only from a data list's zone
 * and link lines, sorted and without repeats, and that a missing directory yields nothing. The
 * third checks that misspelt input suggests the intended zone first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TimeZoneName.h"
#include "tests/support/TempDir.h"

namespace vornesk {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

TEST(TimeZoneName, KnowsTheNamesOfTheSystemsData) {
  // Without system data every known case below would fail without saying why, so the test stops
  // here with the reason.
  ASSERT_FALSE(TimeZoneNames().empty()) << "no time-zone data: the tzdata package is missing";
  struct Case {
    std::string name;
    bool known;
  };
  const std::vector<Case> cases = {
      {"Asia/Tokyo", true},
      {"Europe/Berlin", true},
      {"America/New_York", true},
      {"America/Argentina/Buenos_Aires", true},
      {"UTC", true},            // a link
      {"Asia/Calcutta", true},  // an old name kept as a link
      {"Etc/GMT+5", true},

      {"Mars/Olympus", false},
      {"europe/berlin", false},
      {"Europe/Berlin ", false},
      {"Europe/Berlin/", false},
      {"Europe", false},
      {"", false},
      {"../etc/passwd", false},
      {"/etc/localtime", false},
      {"/usr/share/zoneinfo/UTC", false},
      {"Europe/../UTC", false},
      {"./UTC", false},
      {"localtime", false},
      {"posixrules", false},
      {"posix/Europe/Berlin", false},
      {"right/UTC", false},
      {"zone.tab", false},
      {"tzdata.zi", false},
      {"Z", false},
      {"L", false},
      {std::string("UTC\0", 4), false},
  };
  // The quotes around the name make trailing spaces and the empty string visible in a failure
  // message.
  for (const Case& c : cases) EXPECT_EQ(IsTimeZoneName(c.name), c.known) << '"' << c.name << '"';
}

TEST(TimeZoneName, ReadsZonesAndLinksFromTheDataList) {
  TempDir dir;
  WriteFileBytes(dir.File("tzdata.zi"),
                 "# version 2099a\n"
                 "R d 1916 o - Ap 30 23 1 S\n"
                 "Z Europe/Berlin 0:53:28 - LMT 1893 Ap\n"
                 "1 c CE%sT 1945 May 24 2\n"
                 "L Europe/Berlin Atlantis/Main\n"
                 "Z Etc/UTC 0 - UTC\n"
                 "L Etc/UTC UTC\n"
                 "L Etc/UTC Etc/UTC\n");
  // Only the Z and L lines give names, and a link gives its second field, so "Atlantis/Main"
  // appears. "Etc/UTC" is listed once although it is both a zone and its own link. The rule line
  // and the continuation line give none.
  EXPECT_EQ(TimeZoneNames(dir.Path()),
            (std::vector<std::string>{"Atlantis/Main", "Etc/UTC", "Europe/Berlin", "UTC"}));
  EXPECT_TRUE(IsTimeZoneName("Atlantis/Main", dir.Path()));
  EXPECT_FALSE(IsTimeZoneName("Asia/Tokyo", dir.Path()));
  // "S" only appears as a field of the rule line, so it is not a name.
  EXPECT_FALSE(IsTimeZoneName("S", dir.Path()));

  // A directory that does not exist leaves the list empty, so no name is known and there is
  // nothing to suggest.
  const auto missing = dir.Path() / "none";
  EXPECT_TRUE(TimeZoneNames(missing).empty());
  EXPECT_FALSE(IsTimeZoneName("UTC", missing));
  EXPECT_TRUE(ClosestTimeZones("UTC", 3, missing).empty());
}

TEST(TimeZoneName, SuggestsTheClosestNames) {
  struct Case {
    const char* typed;
    const char* first;
  };
  const std::vector<Case> cases = {
      {"Europe/Berln", "Europe/Berlin"}, {"europe/berlin", "Europe/Berlin"},
      {"new york", "America/New_York"},  {"Tokyo", "Asia/Tokyo"},
      {"Asia/Toyko", "Asia/Tokyo"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> closest = ClosestTimeZones(c.typed, 3);
    ASSERT_EQ(closest.size(), 3u) << c.typed;
    EXPECT_EQ(closest.front(), c.first) << c.typed;
  }
}

}  // namespace
}  // namespace vornesk
