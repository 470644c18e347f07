/*
 * Reads the command line into TOptions. ParseOptions splits the arguments into options and
 * positional ones, applies each option by its table row, and then checks the whole against --batch
 * and the address before it fills params, the browser and the warnings. A faulty option is held
 * until the loop ends, so --help, --version and --device=list are still answered. The argc/argv
 * overload builds the argument list and the environment, then hands off to it. The remaining
 * functions read values that are already parsed.
 */
#include "app/Options.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/OptionGrammar.h"
#include "app/OptionRules.h"

namespace vornesk {

namespace {

constexpr const char* kBrowserVariable = "VORNESK_BROWSER";
constexpr const char* kStandardOutputPath = "-";

// hardware_concurrency is 0 when unknown, which the clamp turns into 1; a 512-core machine gets
// kMostJobs, 256.
int DefaultJobs() {
  return static_cast<int>(
      std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(kMostJobs)));
}

// The option wins over the environment, whose value is checked only when
// it is the one used.
void ChooseBrowser(TOptions& options, const TEnvironment& environment) {
  // A given --browser, or a variable that is unset or empty, leaves the options untouched.
  if (options.browser || !environment.browser || environment.browser->empty()) return;
  CheckBrowserValue(kBrowserVariable, *environment.browser);
  options.browser = environment.browser;
  options.browserNamedBy = kBrowserVariable;
}

}  // namespace

TEnvironment CommandLineEnvironment(const TEnvironmentVariables& variables) {
  TEnvironment environment;
  // Set to nothing is as good as not set.
  if (std::string browser = variables.Value(kBrowserVariable); !browser.empty())
    environment.browser = std::move(browser);
  return environment;
}

TOptions ParseOptions(std::vector<std::string> arguments, const TEnvironment& environment) {
  TSplitArguments split = SplitArguments(std::move(arguments));
  TOptions options;
  // Set before the loop, so that a --jobs on the line overrides it.
  options.jobs = DefaultJobs();
  std::vector<std::string> given;
  std::optional<EUsageError> firstError;
  for (const std::string& argument : split.options) {
    try {
      const TOptionRow& row = RowOf(argument);
      ApplyOption(options, row, argument);
      // Options scoped to batches are remembered by name, so that a run without --batch can name
      // the first one in its error.
      if (row.scope == TOptionScope::kBatch) given.push_back(OptionName(row, argument));
    } catch (const EUsageError& error) {
      // A request for help is answered even when the rest is wrong.
      if (!firstError) firstError = error;
    }
  }
  if (options.help || options.version || options.deviceList) return options;
  // Only the first error is thrown; later ones are dropped.
  if (firstError) throw *firstError;

  const std::vector<std::string>& positional = split.positional;
  if (options.batch) {
    if (!positional.empty())
      throw EUsageError("--batch takes no address; the addresses come from its list, not " +
                        Quote(positional.front()));
  } else {
    if (!given.empty()) throw EUsageError(given.front() + " applies only with --batch");
    // Options with no address are refused, while no arguments at all fall through to the usage
    // case below.
    if (!split.options.empty() && positional.empty())
      throw EUsageError("an address is needed after the options");
  }
  // Without arguments nothing runs: the usage message is shown, whatever
  // the environment says.
  if (!options.batch && positional.empty()) return options;

  options.params = TParams(positional);
  // A batch has no single output; outside one, an empty output has its contradictions checked
  // against kDefaultOutputPath instead.
  const std::string output = options.batch ? std::string() : options.params.ParamStr(4);
  CheckContradictions(options, options.batch || !output.empty() ? output : kDefaultOutputPath);
  // Runs after the contradiction checks, so the variable is checked only for a run that goes
  // ahead.
  ChooseBrowser(options, environment);
  options.warnings = OptionsAfterAddress(positional);
  if (auto warning = FormatOverrideWarning(options, output)) options.warnings.push_back(*warning);
  return options;
}

TOptions ParseOptions(int argc, const char* const* argv, const TEnvironmentVariables& variables) {
  std::vector<std::string> arguments;
  // argv[0], the program path, is skipped, and so is any null entry.
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  return ParseOptions(std::move(arguments), CommandLineEnvironment(variables));
}

TImageFormat OutputFormat(const TOptions& options, const std::string& path) {
  if (options.format) return *options.format;
  // Standard output has no extension to go by, so it gets PNG unless --format says otherwise.
  if (path == kStandardOutputPath) return TImageFormat::Png;
  return FormatForExtension(OutputExtension(path));
}

int OutputQuality(const TOptions& options) {
  return options.quality.value_or(100);
}

std::string BrowserChoice(const TOptions& options) {
  return options.browser.value_or("");
}

std::string BrowserNamedBy(const TOptions& options) {
  return options.browserNamedBy;
}

}  // namespace vornesk
