#include "app/Options.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>
#include <thread>

namespace vornesk {

namespace {

// One option argument applied to the options; returns the option's name.
std::string_view ApplyOption(TOptions& options, const std::string& argument) {
  if (argument == "-h") {
    options.help = true;
    return "help";
  }
  if (!argument.starts_with("--")) throw EUsageError("unknown option " + Quote(argument));
  const auto equals = argument.find('=');
  const std::string name = argument.substr(2, equals == std::string::npos ? equals : equals - 2);
  const TOptionRow* row = FindOption(name);
  if (row == nullptr) throw EUsageError("unknown option " + Quote("--" + name));
  const bool hasValue = equals != std::string::npos;
  if (row->kind == TOptionKind::kSwitch) {
    if (hasValue) throw EUsageError("--" + name + " takes no value");
    row->apply(options, {});
  } else {
    const std::string value = hasValue ? argument.substr(equals + 1) : std::string();
    if (value.empty())
      throw EUsageError("--" + name + " needs a value, as in --" + name + "=" +
                        std::string(row->placeholder));
    row->apply(options, value);
  }
  return row->name;
}

int DefaultJobs() {
  return static_cast<int>(
      std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(kMostJobs)));
}

}  // namespace

TOptions ParseOptions(std::vector<std::string> arguments) {
  std::erase_if(arguments, [](const std::string& argument) { return argument.empty(); });
  TOptions options;
  options.jobs = DefaultJobs();
  std::set<std::string_view> given;
  std::optional<EUsageError> firstError;
  std::size_t next = 0;
  for (; next < arguments.size(); ++next) {
    const std::string& argument = arguments[next];
    if (argument == "--") {
      ++next;
      break;
    }
    if (!argument.starts_with("-")) break;
    given.insert("");  // any option at all
    try {
      given.insert(ApplyOption(options, argument));
    } catch (const EUsageError& error) {
      // A request for help is answered even when the rest is wrong.
      if (!firstError) firstError = error;
    }
  }
  if (options.help || options.version) return options;
  if (firstError) throw *firstError;

  std::vector<std::string> positional(arguments.begin() + static_cast<std::ptrdiff_t>(next),
                                      arguments.end());
  if (options.batch) {
    if (!positional.empty())
      throw EUsageError("--batch takes no address; the addresses come from its list, not " +
                        Quote(positional.front()));
  } else {
    if (given.contains("jobs")) throw EUsageError("--jobs applies only with --batch");
    if (!given.empty() && positional.empty())
      throw EUsageError("an address is needed after the options");
  }
  options.params = TParams(std::move(positional));
  return options;
}

TOptions ParseOptions(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  return ParseOptions(std::move(arguments));
}

std::string BrowserChoice(const TOptions& options) {
  if (options.browser) return *options.browser;
  const char* chosen = std::getenv("VORNESK_BROWSER");
  return chosen != nullptr ? chosen : "";
}

std::string BrowserNamedBy(const TOptions& options) {
  return options.browser ? "--browser" : "VORNESK_BROWSER";
}

}  // namespace vornesk
