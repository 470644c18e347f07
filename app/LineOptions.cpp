/*
 * Builds one batch line's options by copying the run's options, applying the line's own options on
 * top, then reading its positional words. Any option not scoped to a single capture is refused.
 * Options are applied before the params are set, so the contradiction and format checks see the
 * final options together with OUTPUT.
 */
#include "app/LineOptions.h"

#include "app/OptionGrammar.h"
#include "app/OptionRules.h"

namespace vornesk {

namespace {

[[noreturn]] void RunWide(const std::string& name) {
  throw EUsageError(name + " applies to the whole run, not to one line");
}

}  // namespace

TOptions LineOptions(const TOptions& run, const std::vector<std::string>& words,
                     std::vector<std::string>& positional) {
  TSplitArguments split = SplitArguments(words);
  TOptions line = run;
  for (const std::string& argument : split.options) {
    const TOptionRow& row = RowOf(argument);
    if (row.scope != TOptionScope::kCapture) RunWide(OptionName(row, argument));
    ApplyOption(line, row, argument);
    // Checked after applying, because it is the value that asks for the listing, not the row.
    if (line.deviceList) RunWide("--device=list");
  }
  if (split.positional.empty()) throw EUsageError("an address is needed after the options");
  line.warnings = OptionsAfterAddress(split.positional);
  line.params = TParams(split.positional);
  // A line without OUTPUT is named by the template later; until then only
  // --format says what is written.
  const std::string output = line.params.ParamStr(4);
  CheckContradictions(line, output);
  if (auto warning = FormatOverrideWarning(line, output)) line.warnings.push_back(*warning);
  positional = std::move(split.positional);
  return line;
}

}  // namespace vornesk
