// The program's environment as it was handed to it: read once, at the
// entry, and passed down, so that what a part does never depends on what it
// happens to read for itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornesk {

class TEnvironmentVariables {
 public:
  TEnvironmentVariables() = default;
  // Entries as "NAME=value".
  explicit TEnvironmentVariables(std::vector<std::string> entries) : entries_(std::move(entries)) {}

  // The process's own, as it stands: for the entry (and the tests) alone.
  static TEnvironmentVariables OfThisProcess();

  // The value of `name`; empty when it is not set.
  std::string Value(std::string_view name) const;
  // Set, and not to the empty string.
  bool IsSet(std::string_view name) const { return !Value(name).empty(); }

  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

}  // namespace vornesk
