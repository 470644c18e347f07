// Time-zone names for --timezone: the IANA names (Europe/Berlin, UTC) that
// the system's time-zone data lists.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vornesk {

// Where Debian's tzdata package puts the time-zone data.
constexpr std::string_view kZoneInfoFolder = "/usr/share/zoneinfo";

// Every zone and link name the data's tzdata.zi lists, sorted; empty when
// there is no such list (tzdata is not installed).
std::vector<std::string> TimeZoneNames(
    const std::filesystem::path& folder = std::filesystem::path(kZoneInfoFolder));

// Whether the name is one of those, spelt exactly as listed (Europe/Berlin,
// not europe/berlin); no path of any kind is a name.
bool IsTimeZoneName(std::string_view name,
                    const std::filesystem::path& folder = std::filesystem::path(kZoneInfoFolder));

// At most `count` listed names nearest to an unknown one, compared by
// LooseKey of app/NearestNames.h (so "new york" finds America/New_York and "europe/berlin" finds
// Europe/Berlin).
std::vector<std::string> ClosestTimeZones(
    std::string_view name, std::size_t count,
    const std::filesystem::path& folder = std::filesystem::path(kZoneInfoFolder));

}  // namespace vornesk
