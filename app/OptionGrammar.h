// The grammar of a command line and of a batch line: options first, then
// URL [WIDTH HEIGHT [OUTPUT]].
#pragma once

#include <string>
#include <vector>

#include "app/OptionTable.h"

namespace vornesk {

struct TOptions;

struct TSplitArguments {
  std::vector<std::string> options;     // as given: "--name", "--name=value" or "-h"
  std::vector<std::string> positional;  // URL [WIDTH HEIGHT [OUTPUT]] and what follows
};

// Drops empty arguments, then takes every argument that starts with "--",
// and "-h", as an option, until the first other argument or a lone "--",
// which is dropped.
TSplitArguments SplitArguments(std::vector<std::string> arguments);

// The row an option argument names. Throws EUsageError for an unknown one.
const TOptionRow& RowOf(const std::string& argument);

// Applies an option argument to the options by its row: a switch takes no
// value, any other option needs one. Throws EUsageError.
void ApplyOption(TOptions& options, const TOptionRow& row, const std::string& argument);

// The option as a message names it: "-h" or "--name".
std::string OptionName(const TOptionRow& row, const std::string& argument);

// A warning for each positional argument after the address that starts
// with "--": it keeps its positional meaning, but was likely meant as an
// option.
std::vector<std::string> OptionsAfterAddress(const std::vector<std::string>& positional);

}  // namespace vornesk
