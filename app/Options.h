// The options that stand before the address, `vornesk [OPTION...] URL
// [WIDTH HEIGHT [OUTPUT]]`, and the parser that reads the command line into
// them by the table of app/OptionTable.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Help.h"
#include "app/ImageFormat.h"
#include "app/OptionTable.h"
#include "app/OptionValues.h"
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

// Reads the arguments (without the program path). Throws EUsageError.
TOptions ParseOptions(std::vector<std::string> arguments);
TOptions ParseOptions(int argc, const char* const* argv);

// The browser to use: --browser, else VORNESK_BROWSER, else empty (the
// system's Chromium).
std::string BrowserChoice(const TOptions& options);
// What made the choice, for messages: "--browser" or "VORNESK_BROWSER".
std::string BrowserNamedBy(const TOptions& options);

}  // namespace vornesk
