// The options that stand before the address, `vornesk [OPTION...] URL
// [WIDTH HEIGHT [OUTPUT]]`: one table of every option, the parser that reads
// the command line by it, and the help text made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/ImageFormat.h"
#include "platform/Exceptions.h"

namespace vornesk {

// The command line is wrong: the message says what is wrong, without the
// program's name; the entry adds that and the pointer to --help.
class EUsageError : public Exception {
 public:
  using Exception::Exception;
};

// The most a file given as --css=@FILE or --js=@FILE may hold: far more than
// any style sheet or script, far less than the memory.
constexpr std::size_t kMostArgumentFileBytes = std::size_t{16} << 20;

enum class TColorScheme { light, dark };
enum class TMediaType { screen, print };

struct TNameValue {
  std::string name;
  std::string value;
  bool operator==(const TNameValue&) const = default;
};

struct TCredentials {
  std::string user;
  std::string password;
  bool operator==(const TCredentials&) const = default;
};

struct TOptions {
  bool help = false;
  bool version = false;

  // Waiting.
  std::int64_t timeoutMs = 30000;
  std::int64_t waitMs = 0;
  std::optional<std::string> waitFor;    // a CSS selector
  std::optional<std::string> waitUntil;  // a JavaScript expression
  bool noSettle = false;

  // What is captured.
  bool fullPage = false;
  std::optional<std::string> selector;
  double scale = 1.0;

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
  std::optional<std::string> userAgent;
  bool insecure = false;
  std::optional<std::string> proxy;

  // Output.
  TImageFormat format = TImageFormat::Png;  // for OUTPUT "-"
  int quality = 100;                        // JPEG
  bool failOnHttpError = false;
  bool quiet = false;

  // Many captures: the list's path, "-" for standard input.
  std::optional<std::string> batch;
  int jobs = 1;  // the number of cores unless given

  // A program, or DevTools endpoints separated by commas; wins over
  // VORNESK_BROWSER.
  std::optional<std::string> browser;

  // What follows the options: URL [WIDTH HEIGHT [OUTPUT]].
  TParams params;
};

enum class TOptionKind { kSwitch, kValue, kRepeatable };

// One option: its name without "--", how it is given, the placeholder of its
// value in the help, the group it is listed under, its one-line meaning, and
// what it does to the options (checking the value; it throws EUsageError).
struct TOptionRow {
  std::string_view name;
  TOptionKind kind;
  std::string_view placeholder;  // empty for a switch
  std::string_view group;
  std::string_view help;
  std::function<void(TOptions&, const std::string&)> apply;
};

// Every option, in the order of the help.
const std::vector<TOptionRow>& OptionTable();

// Reads the arguments (without the program path). Throws EUsageError.
TOptions ParseOptions(std::vector<std::string> arguments);
TOptions ParseOptions(int argc, const char* const* argv);

// The browser to use: --browser, else VORNESK_BROWSER, else empty (the
// system's Chromium).
std::string BrowserChoice(const TOptions& options);
// What made the choice, for messages: "--browser" or "VORNESK_BROWSER".
std::string BrowserNamedBy(const TOptions& options);

// The line standard error gets for a usage error, without the line end.
std::string UsageErrorLine(const EUsageError& error);

// The full help, LF line ends.
std::string HelpText();

// Whether a selector is plainly malformed: empty, or brackets, parentheses
// or quotes that do not pair up. The browser checks it fully.
bool PlausibleSelector(std::string_view selector);

}  // namespace vornesk
