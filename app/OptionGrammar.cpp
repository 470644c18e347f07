/*
 * Splits an argument list into leading options and positional words, then resolves each option to
 * its table row and applies its value. Callers run these steps in order: SplitArguments, then
 * RowOf, then ApplyOption. Each misuse is reported as EUsageError naming the option.
 */
#include "app/OptionGrammar.h"

#include <algorithm>
#include <string_view>

#include "app/OptionValues.h"
#include "app/Options.h"

namespace vornesk {

namespace {

constexpr std::string_view kShortHelp = "-h";

}  // namespace

TSplitArguments SplitArguments(std::vector<std::string> arguments) {
  // Empty words are removed before splitting, so an empty word neither ends the options nor counts
  // as the address.
  std::erase_if(arguments, [](const std::string& argument) { return argument.empty(); });
  TSplitArguments split;
  auto next = arguments.begin();
  for (; next != arguments.end(); ++next) {
    if (*next == "--") {
      ++next;
      break;
    }
    // A single "-" starts an address (a local file named "-page.html"), as
    // it did before there were options.
    if (!next->starts_with("--") && *next != kShortHelp) break;
    split.options.push_back(std::move(*next));
  }
  split.positional.assign(std::make_move_iterator(next), std::make_move_iterator(arguments.end()));
  return split;
}

const TOptionRow& RowOf(const std::string& argument) {
  if (argument == kShortHelp) return *FindOption("help");
  // From "--jobs=4" the name is "jobs". Without '=', find gives npos, npos - 2 is huge, and substr
  // takes the rest.
  const std::string name = argument.substr(2, argument.find('=') - 2);
  const TOptionRow* row = FindOption(name);
  if (row == nullptr) throw EUsageError("unknown option " + Quote("--" + name));
  return *row;
}

void ApplyOption(TOptions& options, const TOptionRow& row, const std::string& argument) {
  const std::string name = "--" + std::string(row.name);
  const auto equals = argument.find('=');
  if (row.kind == TOptionKind::kSwitch) {
    if (equals != std::string::npos) throw EUsageError(name + " takes no value");
    row.apply(options, {});
    return;
  }
  const std::string value =
      equals == std::string::npos ? std::string() : argument.substr(equals + 1);
  // A missing value and a bare "--name=" are refused alike.
  if (value.empty())
    throw EUsageError(name + " needs a value, as in " + name + "=" + std::string(row.placeholder));
  row.apply(options, value);
}

std::string OptionName(const TOptionRow& row, const std::string& argument) {
  return argument == kShortHelp ? std::string(kShortHelp) : "--" + std::string(row.name);
}

std::vector<std::string> OptionsAfterAddress(const std::vector<std::string>& positional) {
  std::vector<std::string> warnings;
  // Starts at 1 because index 0 is the address, which after a lone "--" may itself start with
  // "--".
  for (std::size_t i = 1; i < positional.size(); ++i)
    if (positional[i].starts_with("--"))
      warnings.push_back(Quote(positional[i]) +
                         " after the address is not an option; options go before the address");
  return warnings;
}

}  // namespace vornesk
