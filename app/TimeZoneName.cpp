#include "app/TimeZoneName.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/NearestNames.h"

namespace vornesk {

std::vector<std::string> TimeZoneNames(const std::filesystem::path& folder) {
  // tzdata.zi is the compiler's input for every zone: "Z NAME ..." defines a
  // zone, "L TARGET NAME" a link (such as UTC or Asia/Calcutta). It is the
  // one list that holds every name and nothing else: the folder itself also
  // has posix/, right/, localtime and tables.
  std::ifstream data(folder / "tzdata.zi");
  std::vector<std::string> names;
  std::string line;
  while (std::getline(data, line)) {
    std::istringstream fields(line);
    std::string kind, first, second;
    fields >> kind >> first >> second;
    if (kind == "Z" && !first.empty())
      names.push_back(first);
    else if (kind == "L" && !second.empty())
      names.push_back(second);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool IsTimeZoneName(std::string_view name, const std::filesystem::path& folder) {
  if (name.empty()) return false;
  const std::vector<std::string> names = TimeZoneNames(folder);
  return std::binary_search(names.begin(), names.end(), name);
}

std::vector<std::string> ClosestTimeZones(std::string_view name, std::size_t count,
                                          const std::filesystem::path& folder) {
  const std::vector<std::string> names = TimeZoneNames(folder);
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string& known : names) keys.push_back(LooseKey(known));
  std::vector<std::string> closest;
  for (const std::size_t at : NearestKeys(LooseKey(name), keys, count))
    closest.push_back(names[at]);
  return closest;
}

}  // namespace vornesk
