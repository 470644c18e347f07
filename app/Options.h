// The options that stand before the address, `vornesk [OPTION...] URL
// [WIDTH HEIGHT [OUTPUT]]`, and the parser that reads the command line into
// them by the table of app/OptionTable.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Devices.h"
#include "app/ImageFormat.h"
#include "app/OptionValues.h"
#include "platform/Environment.h"
// The help, the table and the usage error come with the options.
#include "app/Help.h"
#include "app/OptionTable.h"
#include "app/UsageError.h"

namespace vornesk {

// The most pages a batch captures at the same time.
constexpr int kMostJobs = 256;

enum class TColorScheme { light, dark };
enum class TMediaType { screen, print };

struct TOptions {
  bool help = false;
  bool version = false;

  // Waiting.
  std::int64_t timeoutMs = 30000;
  std::int64_t waitMs = 0;
  std::optional<std::string> waitFor;    // a CSS selector
  std::optional<std::string> waitUntil;  // a JavaScript expression
  bool noSettle = false;
  bool strict = false;  // an unmet wait or the load limit is an error

  // What is captured.
  bool fullPage = false;
  std::optional<std::string> selector;
  double scale = 1.0;
  bool scaleGiven = false;  // --scale was given (a device's scale applies otherwise)

  // Emulation.
  const TDevice* device = nullptr;      // from Devices()
  bool deviceList = false;              // --device=list: print DeviceList() and exit 0, like --help
  std::optional<std::string> language;  // a canonical tag, such as "de-DE"
  std::optional<std::string> timeZone;  // an IANA name, such as "Europe/Berlin"
  bool omitBackground = false;
  bool noScrollbars = false;
  bool logConsole = false;

  // Page preparation, in the order given; @FILE values hold the file's text.
  std::vector<std::string> css;
  std::vector<std::string> js;
  std::vector<std::string> hide;
  std::optional<TColorScheme> colorScheme;
  std::optional<TMediaType> media;
  bool reducedMotion = false;
  bool noAnimations = false;

  // Access.
  std::vector<TNameValue> headers;
  std::vector<TNameValue> cookies;
  std::optional<TCredentials> user;
  std::optional<std::string> userAgent;  // wins over a device's
  bool insecure = false;
  std::optional<std::string> proxy;  // scheme://host[:port]

  // Output: the format and quality as given (OutputFormat and OutputQuality
  // say what applies).
  std::optional<TImageFormat> format;
  std::optional<int> quality;
  bool json = false;
  bool failOnHttpError = false;
  bool quiet = false;

  // Many pages: the list's path, "-" for standard input.
  std::optional<std::string> batch;
  int jobs = 1;                               // the number of cores unless given
  std::optional<std::string> outputTemplate;  // fields as kOutputTemplateFields
  struct TShard {
    int index = 1;  // K, from 1 to count
    int count = 1;  // N
  };
  std::optional<TShard> shard;
  bool skipExisting = false;

  // The browser chosen: --browser, else VORNESK_BROWSER, else none (the
  // system's Chromium); a program, or DevTools endpoints separated by
  // commas. `browserNamedBy` is "--browser", "VORNESK_BROWSER" or "".
  std::optional<std::string> browser;
  std::string browserNamedBy;

  // What the parse has to say before anything starts, without the
  // "vornesk: warning: " the entry puts before each (unless --quiet).
  std::vector<std::string> warnings;

  // What follows the options: URL [WIDTH HEIGHT [OUTPUT]].
  TParams params;
};

// What the command line reads of the environment.
struct TEnvironment {
  std::optional<std::string> browser;  // VORNESK_BROWSER
};

// What the command line reads of the program's environment.
TEnvironment CommandLineEnvironment(const TEnvironmentVariables& variables);

// Reads the arguments (without the program path) and the environment.
// Throws EUsageError.
TOptions ParseOptions(std::vector<std::string> arguments, const TEnvironment& environment = {});
// The same for main's arguments and the program's environment.
TOptions ParseOptions(int argc, const char* const* argv, const TEnvironmentVariables& variables);

// The format written to `path`: --format when given, else the one the
// path's extension chooses (FormatForExtension), PNG for "-" (standard
// output).
TImageFormat OutputFormat(const TOptions& options, const std::string& path);

// The quality given, or 100.
int OutputQuality(const TOptions& options);

// The browser chosen, empty for the system's Chromium.
std::string BrowserChoice(const TOptions& options);
// What chose it, for messages: "--browser", "VORNESK_BROWSER" or "".
std::string BrowserNamedBy(const TOptions& options);

}  // namespace vornesk
