// The table of every option: its name, how it is given, what it shapes, where
// the help lists it, and what it does to the options.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vornesk {

struct TOptions;

enum class TOptionKind { kSwitch, kValue, kRepeatable };

// What an option shapes: one capture (a batch line may give it for itself),
// the whole run, or the whole run of a batch (an error without --batch).
enum class TOptionScope { kCapture, kRun, kBatch };

// One option: its name without "--", how it is given, what it shapes, the
// placeholder of its value in the help, the group it is listed under, its
// one-line meaning, and what it does to the options (checking the value; it
// throws EUsageError).
struct TOptionRow {
  std::string_view name;
  TOptionKind kind;
  TOptionScope scope;
  std::string_view placeholder;  // empty for a switch
  std::string_view group;
  std::string_view help;
  std::function<void(TOptions&, const std::string&)> apply;
};

// Every option, in the order of the help.
const std::vector<TOptionRow>& OptionTable();

// The row of that name (without "--"), or nullptr.
const TOptionRow* FindOption(std::string_view name);

}  // namespace vornesk
