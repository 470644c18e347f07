/*
 * Copies the process environment and looks values up by exact name: the first entry made of the
 * name followed by '=' wins, so "PATH" never matches "PATHEXT=x".
 */
#include "platform/Environment.h"

extern char** environ;

namespace vornesk {

TEnvironmentVariables TEnvironmentVariables::OfThisProcess() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return TEnvironmentVariables(std::move(entries));
}

std::string TEnvironmentVariables::Value(std::string_view name) const {
  for (const std::string& entry : entries_)
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return {};
}

}  // namespace vornesk
