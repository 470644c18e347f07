#include "app/Options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/ReadBounded.h"

namespace vornesk {

namespace {

constexpr std::string_view kWaiting = "Waiting";
constexpr std::string_view kCaptured = "What is captured";
constexpr std::string_view kPreparation = "Preparing the page";
constexpr std::string_view kAccess = "Access";
constexpr std::string_view kOutput = "Output";
constexpr std::string_view kMany = "Many pages";
constexpr std::string_view kBrowser = "Browser";
constexpr std::string_view kInformation = "Information";

constexpr double kShortestTimeoutSeconds = 0.001;
constexpr std::int64_t kLongestTimeoutMs = 86'400'000;  // a day
constexpr std::int64_t kLongestWaitMs = 86'400'000;
constexpr int kMostJobs = 256;

// A value as a message shows it: in quotes, with quotes, backslashes and
// control characters escaped so that the message stays on one line and reads
// unambiguously, and long values shortened.
std::string Quote(std::string_view value) {
  constexpr std::size_t kShown = 60;
  std::size_t end = std::min(value.size(), kShown);
  // Never cut a UTF-8 sequence in two.
  while (end < value.size() && end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80)
    --end;
  std::string quoted = "\"";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : value.substr(0, end)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n')
      quoted += "\\n";
    else if (c == '\r')
      quoted += "\\r";
    else if (c == '\t')
      quoted += "\\t";
    else if (c == '"' || c == '\\')
      quoted += std::string("\\") + c;
    else if (byte < 0x20 || byte == 0x7F)
      quoted += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
    else
      quoted += c;
  }
  if (end < value.size()) quoted += "...";
  return quoted + "\"";
}

[[noreturn]] void Invalid(std::string_view option, std::string_view value,
                          std::string_view expected) {
  throw EUsageError("invalid value " + Quote(value) + " for --" + std::string(option) + ": " +
                    std::string(expected));
}

// Line breaks and NUL would let a value add headers of its own.
bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void RefuseLineBreaks(std::string_view option, std::string_view value) {
  if (HasLineBreakOrNul(value)) Invalid(option, value, "line breaks and NUL are not allowed");
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Decimal digits only, no sign, no spaces; nullopt when it is not one or is
// larger than `largest`.
std::optional<std::int64_t> WholeNumber(std::string_view text, std::int64_t largest) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos)
    return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > largest) return std::nullopt;
  return value;
}

// Digits with an optional fraction ("30", "2.5", ".5"); no sign, exponent,
// infinity or hexadecimal.
std::optional<double> DecimalNumber(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != text.npos ||
      std::count(text.begin(), text.end(), '.') > 1 || text == ".")
    return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The characters of an HTTP token, such as a header or cookie name.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

[[noreturn]] void Unreadable(std::string_view option, const std::string& path, int error) {
  throw EUsageError("cannot read " + Quote(path) + " for --" + std::string(option) + ": " +
                    SysErrorMessage(error));
}

// The whole text of a file named on the command line, read now so that a
// missing file is a usage error before anything starts. A value is a style
// sheet or a script: anything larger is a mistake (/dev/zero, a disk image),
// refused before it fills the memory.
std::string ReadArgumentFile(std::string_view option, const std::string& path) {
  if (path.empty()) Invalid(option, "@", "a file name is expected after @");
  try {
    return ReadFileBounded(path, kMostArgumentFileBytes);
  } catch (const EInputTooLarge& error) {
    throw EUsageError("the file " + Quote(path) + " for --" + std::string(option) +
                      " is larger than " + SizeText(error.Bound()));
  } catch (const EInputError& error) {
    Unreadable(option, path, error.Code());
  }
}

// A list to read later: it must be there and readable now. It is not opened:
// a FIFO's writer would take the open for its reader and write into a pipe
// that closes at once.
void CheckReadable(std::string_view option, const std::string& path) {
  if (path.empty()) Invalid(option, "@", "a file name is expected after @");
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) Unreadable(option, path, errno);
  if (S_ISDIR(status.st_mode)) Unreadable(option, path, EISDIR);
  if (access(path.c_str(), R_OK) != 0) Unreadable(option, path, errno);
}

std::string TextOrFile(std::string_view option, const std::string& value) {
  if (value.starts_with("@")) return ReadArgumentFile(option, value.substr(1));
  return value;
}

std::string Selector(std::string_view option, const std::string& value) {
  if (!PlausibleSelector(value)) Invalid(option, value, "a CSS selector is expected");
  return value;
}

// "NAME<separator>VALUE" with NAME an HTTP token.
TNameValue NameValue(std::string_view option, const std::string& value, char separator,
                     std::string_view expected) {
  RefuseLineBreaks(option, value);
  const auto at = value.find(separator);
  if (at == std::string::npos) Invalid(option, value, expected);
  TNameValue pair{value.substr(0, at), value.substr(at + 1)};
  if (!IsToken(pair.name)) Invalid(option, value, expected);
  return pair;
}

std::vector<TOptionRow> MakeTable() {
  using K = TOptionKind;
  return {
      {"timeout", K::kValue, "SECONDS", kWaiting,
       "the load limit (default 30); after it the page is captured as it stands, with a warning",
       [](TOptions& o, const std::string& v) {
         // The range is checked on the value as given: rounded to whole
         // milliseconds first, 0.0009 would pass as 0.001.
         const auto seconds = DecimalNumber(v);
         if (!seconds || *seconds < kShortestTimeoutSeconds ||
             *seconds > kLongestTimeoutMs / 1000.0)
           Invalid("timeout", v, "a number of seconds from 0.001 to 86400 is expected");
         o.timeoutMs = std::llround(*seconds * 1000);
       }},
      {"wait", K::kValue, "MS", kWaiting,
       "a fixed extra wait, in milliseconds, after the page has settled, before the capture",
       [](TOptions& o, const std::string& v) {
         const auto ms = WholeNumber(v, kLongestWaitMs);
         if (!ms)
           Invalid("wait", v, "a whole number of milliseconds from 0 to 86400000 is expected");
         o.waitMs = *ms;
       }},
      {"wait-for", K::kValue, "CSS", kWaiting,
       "wait until an element matching the selector exists and is visible (within the load limit)",
       [](TOptions& o, const std::string& v) { o.waitFor = Selector("wait-for", v); }},
      {"wait-until", K::kValue, "JS", kWaiting,
       "wait until the JavaScript expression is truthy (within the load limit)",
       [](TOptions& o, const std::string& v) {
         if (Trimmed(v).empty()) Invalid("wait-until", v, "a JavaScript expression is expected");
         o.waitUntil = v;
       }},
      {"no-settle", K::kSwitch, "", kWaiting,
       "capture at the load event and the next frame, without waiting for the page to settle",
       [](TOptions& o, const std::string&) { o.noSettle = true; }},

      {"full-page", K::kSwitch, "", kCaptured,
       "the image height becomes the page's full height (the width stays WIDTH)",
       [](TOptions& o, const std::string&) { o.fullPage = true; }},
      {"selector", K::kValue, "CSS", kCaptured,
       "capture the first element matching the selector (its border box), at its own size",
       [](TOptions& o, const std::string& v) { o.selector = Selector("selector", v); }},
      {"scale", K::kValue, "N", kCaptured,
       "device pixels per CSS pixel, from 0.5 to 4; the image is WIDTH*N x HEIGHT*N",
       [](TOptions& o, const std::string& v) {
         const auto scale = DecimalNumber(v);
         if (!scale || *scale < 0.5 || *scale > 4)
           Invalid("scale", v, "a number from 0.5 to 4 is expected");
         o.scale = *scale;
       }},

      {"css", K::kRepeatable, "TEXT|@FILE", kPreparation,
       "a style sheet added to the page before the capture",
       [](TOptions& o, const std::string& v) { o.css.push_back(TextOrFile("css", v)); }},
      {"js", K::kRepeatable, "TEXT|@FILE", kPreparation,
       "a script run in the page after it has settled, before the capture",
       [](TOptions& o, const std::string& v) { o.js.push_back(TextOrFile("js", v)); }},
      {"hide", K::kRepeatable, "CSS", kPreparation, "elements matching the selector are hidden",
       [](TOptions& o, const std::string& v) { o.hide.push_back(Selector("hide", v)); }},
      {"color-scheme", K::kValue, "light|dark", kPreparation,
       "the preferred colour scheme the page sees",
       [](TOptions& o, const std::string& v) {
         if (v == "light")
           o.colorScheme = TColorScheme::light;
         else if (v == "dark")
           o.colorScheme = TColorScheme::dark;
         else
           Invalid("color-scheme", v, "light or dark is expected");
       }},
      {"media", K::kValue, "screen|print", kPreparation, "the CSS media type",
       [](TOptions& o, const std::string& v) {
         if (v == "screen")
           o.media = TMediaType::screen;
         else if (v == "print")
           o.media = TMediaType::print;
         else
           Invalid("media", v, "screen or print is expected");
       }},
      {"reduced-motion", K::kSwitch, "", kPreparation, "the page sees prefers-reduced-motion",
       [](TOptions& o, const std::string&) { o.reducedMotion = true; }},
      {"no-animations", K::kSwitch, "", kPreparation,
       "CSS animations and transitions are finished before the capture",
       [](TOptions& o, const std::string&) { o.noAnimations = true; }},

      {"header", K::kRepeatable, "NAME:VALUE", kAccess,
       "an HTTP header sent with every request of the page",
       [](TOptions& o, const std::string& v) {
         TNameValue header =
             NameValue("header", v, ':', "NAME:VALUE with NAME an HTTP token is expected");
         header.value = std::string(Trimmed(header.value));
         o.headers.push_back(std::move(header));
       }},
      {"cookie", K::kRepeatable, "NAME=VALUE", kAccess,
       "a cookie set for the address's site before loading",
       [](TOptions& o, const std::string& v) {
         const TNameValue cookie = NameValue("cookie", v, '=', "NAME=VALUE is expected");
         if (cookie.value.find(';') != std::string::npos)
           Invalid("cookie", v, "a cookie value cannot hold \";\"");
         o.cookies.push_back(cookie);
       }},
      {"user", K::kValue, "USER:PASSWORD", kAccess, "credentials for HTTP authentication",
       [](TOptions& o, const std::string& v) {
         // The password is not repeated in the message.
         const auto at = v.find(':');
         if (HasLineBreakOrNul(v))
           throw EUsageError("invalid value for --user: line breaks and NUL are not allowed");
         if (at == std::string::npos || at == 0)
           throw EUsageError("invalid value for --user: USER:PASSWORD is expected");
         o.user = TCredentials{v.substr(0, at), v.substr(at + 1)};
       }},
      {"user-agent", K::kValue, "TEXT", kAccess, "the user agent the page sees",
       [](TOptions& o, const std::string& v) {
         RefuseLineBreaks("user-agent", v);
         o.userAgent = v;
       }},
      {"insecure", K::kSwitch, "", kAccess, "certificate errors are ignored",
       [](TOptions& o, const std::string&) { o.insecure = true; }},
      {"proxy", K::kValue, "URL", kAccess, "the proxy the browser uses",
       [](TOptions& o, const std::string& v) {
         RefuseLineBreaks("proxy", v);
         if (v.find_first_of(" \t") != std::string::npos)
           Invalid("proxy", v, "a proxy address such as http://127.0.0.1:3128 is expected");
         o.proxy = v;
       }},

      {"format", K::kValue, "png|jpg|bmp", kOutput,
       "the format when OUTPUT is - (standard output); default png",
       [](TOptions& o, const std::string& v) {
         if (v == "png")
           o.format = TImageFormat::Png;
         else if (v == "jpg")
           o.format = TImageFormat::Jpeg;
         else if (v == "bmp")
           o.format = TImageFormat::Bmp;
         else
           Invalid("format", v, "png, jpg or bmp is expected");
       }},
      {"quality", K::kValue, "1..100", kOutput, "JPEG quality (default 100)",
       [](TOptions& o, const std::string& v) {
         const auto quality = WholeNumber(v, 100);
         if (!quality || *quality < 1)
           Invalid("quality", v, "a whole number from 1 to 100 is expected");
         o.quality = static_cast<int>(*quality);
       }},
      {"fail-on-http-error", K::kSwitch, "", kOutput,
       "an HTTP status of 400 or more for the page itself is an error: exit 1, no image",
       [](TOptions& o, const std::string&) { o.failOnHttpError = true; }},
      {"quiet", K::kSwitch, "", kOutput, "no warnings on standard error (errors still)",
       [](TOptions& o, const std::string&) { o.quiet = true; }},

      {"batch", K::kValue, "FILE|-", kMany,
       "many captures with one browser: one URL [WIDTH HEIGHT [OUTPUT]] a line; - reads "
       "standard input",
       [](TOptions& o, const std::string& v) {
         std::string source = v.starts_with("@") ? v.substr(1) : v;
         if (source != "-") CheckReadable("batch", source);
         o.batch = std::move(source);
       }},
      {"jobs", K::kValue, "N", kMany,
       "with --batch: pages captured at the same time (default: the number of cores)",
       [](TOptions& o, const std::string& v) {
         const auto jobs = WholeNumber(v, kMostJobs);
         if (!jobs || *jobs < 1) Invalid("jobs", v, "a whole number from 1 to 256 is expected");
         o.jobs = static_cast<int>(*jobs);
       }},

      {"browser", K::kValue, "PROGRAM|ENDPOINTS", kBrowser,
       "the browser: a program (path or name on PATH), or DevTools endpoints (ws://..., "
       "http://host:port) separated by commas; wins over VORNESK_BROWSER",
       [](TOptions& o, const std::string& v) {
         RefuseLineBreaks("browser", v);
         if (v.find("://") != std::string::npos) {
           std::string_view rest = v;
           for (;;) {
             const auto comma = rest.find(',');
             const std::string_view endpoint = Trimmed(rest.substr(0, comma));
             if (!(endpoint.starts_with("ws://") || endpoint.starts_with("wss://") ||
                   endpoint.starts_with("http://") || endpoint.starts_with("https://")) ||
                 endpoint.find("://") + 3 == endpoint.size())
               Invalid("browser", v,
                       "a program, or ws:// or http:// endpoints separated by commas, is expected");
             if (comma == std::string_view::npos) break;
             rest.remove_prefix(comma + 1);
           }
         }
         o.browser = v;
       }},

      {"help", K::kSwitch, "", kInformation, "this help (also -h)",
       [](TOptions& o, const std::string&) { o.help = true; }},
      {"version", K::kSwitch, "", kInformation, "the version",
       [](TOptions& o, const std::string&) { o.version = true; }},
  };
}

const TOptionRow* FindRow(std::string_view name) {
  for (const TOptionRow& row : OptionTable())
    if (row.name == name) return &row;
  return nullptr;
}

// One option argument applied to the options; returns the option's name.
std::string_view ApplyOption(TOptions& options, const std::string& argument) {
  if (argument == "-h") {
    options.help = true;
    return "help";
  }
  if (!argument.starts_with("--")) throw EUsageError("unknown option " + Quote(argument));
  const auto equals = argument.find('=');
  const std::string name = argument.substr(2, equals == std::string::npos ? equals : equals - 2);
  const TOptionRow* row = FindRow(name);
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

// Breaks `text` into lines of at most `width` characters where it can, the
// later lines indented by `indent`.
std::string Wrap(std::string_view text, std::size_t column, std::size_t width) {
  std::string result;
  std::size_t lineLength = column;
  bool first = true;
  while (!text.empty()) {
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    if (!first && lineLength + 1 + word.size() > width) {
      result += "\n" + std::string(column, ' ');
      lineLength = column;
      first = true;
    }
    if (!first) {
      result += ' ';
      ++lineLength;
    }
    result += word;
    lineLength += word.size();
    first = false;
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  return result;
}

}  // namespace

const std::vector<TOptionRow>& OptionTable() {
  static const std::vector<TOptionRow> table = MakeTable();
  return table;
}

bool PlausibleSelector(std::string_view selector) {
  if (Trimmed(selector).empty()) return false;
  std::vector<char> open;
  char quote = 0;
  for (std::size_t i = 0; i < selector.size(); ++i) {
    const char c = selector[i];
    if (c == '\0') return false;
    if (c == '\\') {
      ++i;  // an escaped character stands for itself
      continue;
    }
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      open.push_back(c == '(' ? ')' : ']');
    } else if (c == ')' || c == ']') {
      if (open.empty() || open.back() != c) return false;
      open.pop_back();
    }
  }
  return quote == 0 && open.empty();
}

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

std::string UsageErrorLine(const EUsageError& error) {
  return "vornesk: " + error.Message() + " (see vornesk --help)";
}

std::string HelpText() {
  constexpr std::size_t kColumn = 30;
  constexpr std::size_t kWidth = 79;
  std::string text =
      "Usage: vornesk [OPTION...] URL [WIDTH HEIGHT [OUTPUT]]\n"
      "       vornesk --batch=FILE|- [OPTION...]\n"
      "\n"
      "Loads the page at URL in headless Chromium, renders it at WIDTH x HEIGHT\n"
      "pixels and writes it to OUTPUT as PNG, JPEG or BMP.\n"
      "\n"
      "Arguments:\n"
      "  URL      any address Chromium loads; without a scheme, an existing local\n"
      "           path becomes a file:// address, anything else gets http://\n"
      "  WIDTH    the image width in pixels (default 1024)\n"
      "  HEIGHT   the image height in pixels (default 768); both are decimal, or\n"
      "           hexadecimal after $, x or 0x, with optional leading spaces and\n"
      "           sign; anything else (800px) quietly means the default\n"
      "  OUTPUT   the image file (default out.png); its extension chooses the\n"
      "           format in any letter case: .png, .jpg or .bmp; - writes the\n"
      "           image to standard output in the format of --format\n"
      "Empty arguments are dropped first; arguments after OUTPUT are ignored.\n"
      "\n"
      "Options stand before URL, one argument each: --NAME or --NAME=VALUE.\n"
      "They end at the first argument not starting with - or at a lone --.\n"
      "An option given twice takes the last value, except those marked\n"
      "(repeatable). A value @FILE for --css and --js reads the file, which\n"
      "may hold at most " +
      SizeText(kMostArgumentFileBytes) + ".\n";
  std::string_view group;
  for (const TOptionRow& row : OptionTable()) {
    if (row.group != group) {
      group = row.group;
      text.append("\n").append(group).append(":\n");
    }
    std::string name = "  --";
    name.append(row.name);
    if (!row.placeholder.empty()) name.append("=").append(row.placeholder);
    std::string meaning(row.help);
    if (row.kind == TOptionKind::kRepeatable) meaning += " (repeatable)";
    if (name.size() + 2 > kColumn) {
      text += name + "\n" + std::string(kColumn, ' ');
    } else {
      text += name + std::string(kColumn - name.size(), ' ');
    }
    text += Wrap(meaning, kColumn, kWidth) + "\n";
  }
  text +=
      "\n"
      "Formats: PNG (the default), JPEG (quality 100 unless --quality) and BMP.\n"
      "\n"
      "Exit status:\n"
      "  0  the image was written, or the help or the version was shown\n"
      "  1  no image was written because of an error during the run\n"
      "  2  the command line is wrong; nothing was started\n"
      "\n"
      "Environment:\n"
      "  VORNESK_BROWSER   the browser, as --browser (which wins over it)\n"
      "\n"
      "Examples:\n"
      "  vornesk https://example.org 1280 800 shot.png\n"
      "  vornesk --full-page --color-scheme=dark https://example.org 1280 800 dark.png\n"
      "  vornesk --format=jpg --quality=80 https://example.org 800 600 - > shot.jpg\n";
  return text;
}

}  // namespace vornesk
