/*
 * Holds one table that describes every option, and the setters its rows call. MakeTable lists the
 * rows in help order, each with a lambda or named Set function. That function checks the value
 * with the readers of OptionValues, which throw EUsageError, and then writes the matching field of
 * TOptions. OptionTable builds the table once, on its first call, and hands out the same vector
 * after that. FindOption searches that vector by name.
 */
#include "app/OptionTable.h"

#include <cmath>

#include "app/Devices.h"
#include "app/LanguageTag.h"
#include "app/OptionValues.h"
#include "app/Options.h"
#include "app/TimeZoneName.h"

namespace vornesk {

namespace {

// The group titles the help lists rows under; rows share a title by pointing at the same constant.
constexpr std::string_view kWaiting = "Waiting";
constexpr std::string_view kCaptured = "What is captured";
constexpr std::string_view kEmulation = "Emulation";
constexpr std::string_view kPreparation = "Preparing the page";
constexpr std::string_view kAccess = "Access";
constexpr std::string_view kOutput = "Output";
constexpr std::string_view kMany = "Many pages";
constexpr std::string_view kBrowser = "Browser";
constexpr std::string_view kInformation = "Information";

// 0.001 seconds is one millisecond, the smallest timeout that survives the conversion to whole
// milliseconds.
constexpr double kShortestTimeoutSeconds = 0.001;
// 86'400'000 ms is 86400 seconds, the upper bound the --timeout message names.
constexpr std::int64_t kLongestTimeoutMs = 86'400'000;  // a day
constexpr std::int64_t kLongestWaitMs = 86'400'000;
// This bounds both K and N of --shard. Because it is far below the int range, the casts in
// SetShard cannot lose digits.
constexpr std::int64_t kMostShards = 100'000;
// How many near names an unknown device or time zone message suggests.
constexpr std::size_t kClosestShown = 3;

void SetDevice(TOptions& o, const std::string& v) {
  // "list" asks for the device list rather than naming a device. The device is cleared either way,
  // so a later --device=list drops an earlier device, and a later name clears the list request.
  o.deviceList = v == "list";
  o.device = nullptr;
  if (o.deviceList) return;
  o.device = FindDevice(v);
  // UnknownName throws, so past this line device is null only for "list".
  if (o.device == nullptr) UnknownName("device", v, ClosestDevices(v, kClosestShown));
}

void SetLanguage(TOptions& o, const std::string& v) {
  // CanonicalLanguageTag gives an empty optional when the value is not a tag; a valid tag ends the
  // function here.
  o.language = CanonicalLanguageTag(v);
  if (o.language) return;
  // A locale name copied from LANG says which tag was meant.
  const auto meant = LanguageTagOfLocaleName(v);
  // The suggestion is the tag the locale name yields when it yields one, otherwise en-US.
  Invalid("--lang", v, "a language tag such as " + meant.value_or("en-US") + " is expected");
}

void SetTimeZone(TOptions& o, const std::string& v) {
  // UnknownName throws, so timeZone is assigned only a name that IsTimeZoneName accepted.
  if (!IsTimeZoneName(v)) UnknownName("time zone", v, ClosestTimeZones(v, kClosestShown));
  o.timeZone = v;
}

void SetShard(TOptions& o, const std::string& v) {
  // The value is split at the first slash. With no slash, substr(0, npos) is the whole text and
  // the count stays empty, so "3" alone is refused.
  const auto slash = v.find('/');
  const auto index = WholeNumber(std::string_view(v).substr(0, slash), kMostShards);
  const auto count = slash == std::string::npos
                         ? std::nullopt
                         : WholeNumber(std::string_view(v).substr(slash + 1), kMostShards);
  // The checks run in this order: for "2/5", index 2 and count 5 pass; "0/3" fails on index < 1;
  // "4/3" fails on index > count; "1/x" fails because the count is not a number.
  if (!index || !count || *index < 1 || *index > *count)
    Invalid("--shard", v, "K/N with whole numbers K from 1 to N and N at most 100000 is expected");
  o.shard = TOptions::TShard{static_cast<int>(*index), static_cast<int>(*count)};
}

std::vector<TOptionRow> MakeTable() {
  using K = TOptionKind;
  // Short local names for the scopes keep each row on few lines.
  constexpr TOptionScope kCapture = TOptionScope::kCapture;
  constexpr TOptionScope kRun = TOptionScope::kRun;
  constexpr TOptionScope kBatch = TOptionScope::kBatch;
  return {
      {"timeout", K::kValue, kCapture, "SECONDS", kWaiting,
       "the load limit (default 30); after it the page is captured as it stands, with a warning",
       [](TOptions& o, const std::string& v) {
         // The range is checked on the value as given: rounded to whole
         // milliseconds first, 0.0009 would pass as 0.001.
         const auto seconds = DecimalNumber(v);
         // DecimalNumber accepts no sign, so the lower bound also refuses zero and, in effect,
         // negative values. The upper bound is the day in seconds, 86400.
         if (!seconds || *seconds < kShortestTimeoutSeconds ||
             *seconds > kLongestTimeoutMs / 1000.0)
           Invalid("--timeout", v, "a number of seconds from 0.001 to 86400 is expected");
         // Rounded to whole milliseconds only after the range check: 2.5 gives 2500, and 0.0015
         // gives 1.5, which rounds to 2.
         o.timeoutMs = std::llround(*seconds * 1000);
       }},
      {"wait", K::kValue, kCapture, "MS", kWaiting,
       "a fixed extra wait, in milliseconds, after the page has settled, before the capture",
       [](TOptions& o, const std::string& v) {
         // WholeNumber takes digits only, so 0 is allowed, and it refuses anything above a day in
         // milliseconds.
         const auto ms = WholeNumber(v, kLongestWaitMs);
         if (!ms)
           Invalid("--wait", v, "a whole number of milliseconds from 0 to 86400000 is expected");
         o.waitMs = *ms;
       }},
      {"wait-for", K::kValue, kCapture, "CSS", kWaiting,
       "wait until an element matching the selector exists and is visible (within the load limit)",
       [](TOptions& o, const std::string& v) { o.waitFor = Selector("--wait-for", v); }},
      {"wait-until", K::kValue, kCapture, "JS", kWaiting,
       "wait until the JavaScript expression is truthy (within the load limit)",
       [](TOptions& o, const std::string& v) {
         // An expression of only spaces and tabs is refused, but a valid one is stored untrimmed.
         if (Trimmed(v).empty()) Invalid("--wait-until", v, "a JavaScript expression is expected");
         o.waitUntil = v;
       }},
      {"no-settle", K::kSwitch, kCapture, "", kWaiting,
       "capture at the load event and the next frame, without waiting for the page to settle",
       [](TOptions& o, const std::string&) { o.noSettle = true; }},
      {"strict", K::kSwitch, kCapture, "", kWaiting,
       "a wait not met (--wait-for, --wait-until) or the load limit reached is an error: exit 1, "
       "no image",
       [](TOptions& o, const std::string&) { o.strict = true; }},

      {"full-page", K::kSwitch, kCapture, "", kCaptured,
       "the image height becomes the page's full height (the width stays WIDTH)",
       [](TOptions& o, const std::string&) { o.fullPage = true; }},
      {"selector", K::kValue, kCapture, "CSS", kCaptured,
       "capture the first element matching the selector (its border box), at its own size",
       [](TOptions& o, const std::string& v) { o.selector = Selector("--selector", v); }},
      {"scale", K::kValue, kCapture, "N", kCaptured,
       "device pixels per CSS pixel, from 0.5 to 4; the image is WIDTH*N x HEIGHT*N",
       [](TOptions& o, const std::string& v) {
         const auto scale = DecimalNumber(v);
         // Both ends are inclusive: 0.5 and 4 pass, while 0.49 and 4.01 do not.
         if (!scale || *scale < 0.5 || *scale > 4)
           Invalid("--scale", v, "a number from 0.5 to 4 is expected");
         o.scale = *scale;
         // scaleGiven marks an explicit --scale so that RequestedSize uses it ahead of a device's
         // scale.
         o.scaleGiven = true;
       }},
      {"omit-background", K::kSwitch, kCapture, "", kCaptured,
       "the page's default white background is transparent (PNG or WebP)",
       [](TOptions& o, const std::string&) { o.omitBackground = true; }},

      {"device", K::kValue, kCapture, "NAME|list", kEmulation,
       "emulate a device: its viewport (unless WIDTH and HEIGHT are given), scale, mobile mode, "
       "touch and user agent; list prints the devices",
       SetDevice},
      {"lang", K::kValue, kCapture, "LOCALE", kEmulation,
       "the language the page sees (navigator.language, Accept-Language, Intl), such as de-DE",
       SetLanguage},
      {"timezone", K::kValue, kCapture, "ZONE", kEmulation,
       "the time zone the page sees, an IANA name such as Europe/Berlin", SetTimeZone},

      {"css", K::kRepeatable, kCapture, "TEXT|@FILE", kPreparation,
       "a style sheet added to the page before the capture",
       [](TOptions& o, const std::string& v) { o.css.push_back(TextOrFile("--css", v)); }},
      {"js", K::kRepeatable, kCapture, "TEXT|@FILE", kPreparation,
       "a script run in the page after it has settled, before the capture",
       [](TOptions& o, const std::string& v) { o.js.push_back(TextOrFile("--js", v)); }},
      {"hide", K::kRepeatable, kCapture, "CSS", kPreparation,
       "elements matching the selector are hidden",
       [](TOptions& o, const std::string& v) { o.hide.push_back(Selector("--hide", v)); }},
      {"color-scheme", K::kValue, kCapture, "light|dark", kPreparation,
       "the preferred colour scheme the page sees",
       [](TOptions& o, const std::string& v) {
         // The match is exact and case-sensitive: "Dark" is refused.
         if (v == "light")
           o.colorScheme = TColorScheme::light;
         else if (v == "dark")
           o.colorScheme = TColorScheme::dark;
         else
           Invalid("--color-scheme", v, "light or dark is expected");
       }},
      {"media", K::kValue, kCapture, "screen|print", kPreparation, "the CSS media type",
       [](TOptions& o, const std::string& v) {
         // As for --color-scheme, only the exact lower-case words are accepted.
         if (v == "screen")
           o.media = TMediaType::screen;
         else if (v == "print")
           o.media = TMediaType::print;
         else
           Invalid("--media", v, "screen or print is expected");
       }},
      {"reduced-motion", K::kSwitch, kCapture, "", kPreparation,
       "the page sees prefers-reduced-motion",
       [](TOptions& o, const std::string&) { o.reducedMotion = true; }},
      {"no-animations", K::kSwitch, kCapture, "", kPreparation,
       "CSS animations and transitions are finished before the capture",
       [](TOptions& o, const std::string&) { o.noAnimations = true; }},
      {"no-scrollbars", K::kSwitch, kCapture, "", kPreparation,
       "every scroll bar is hidden, those of inner elements too (the page's own always are)",
       [](TOptions& o, const std::string&) { o.noScrollbars = true; }},

      {"header", K::kRepeatable, kCapture, "NAME:VALUE", kAccess,
       "an HTTP header sent with every request of the page",
       [](TOptions& o, const std::string& v) {
         // NameValue splits at the first colon and refuses a name that is not an HTTP token.
         TNameValue header =
             NameValue("--header", v, ':', "NAME:VALUE with NAME an HTTP token is expected");
         // Spaces around the header value are dropped, so "X-A: b" sends "b". Cookie values,
         // below, are kept as given.
         header.value = std::string(Trimmed(header.value));
         o.headers.push_back(std::move(header));
       }},
      {"cookie", K::kRepeatable, kCapture, "NAME=VALUE", kAccess,
       "a cookie set for the address's site before loading",
       [](TOptions& o, const std::string& v) {
         const TNameValue cookie = NameValue("--cookie", v, '=', "NAME=VALUE is expected");
         // In a Cookie header ";" separates one cookie from the next, so a value holding it would
         // split into another cookie.
         if (cookie.value.find(';') != std::string::npos)
           Invalid("--cookie", v, "a cookie value cannot hold \";\"");
         o.cookies.push_back(cookie);
       }},
      {"user", K::kValue, kCapture, "USER:PASSWORD", kAccess, "credentials for HTTP authentication",
       [](TOptions& o, const std::string& v) { o.user = Credentials("--user", v); }},
      {"user-agent", K::kValue, kCapture, "TEXT", kAccess,
       "the user agent the page sees (it wins over a device's)",
       [](TOptions& o, const std::string& v) {
         RefuseLineBreaks("--user-agent", v);
         o.userAgent = v;
       }},
      {"insecure", K::kSwitch, kCapture, "", kAccess, "certificate errors are ignored",
       [](TOptions& o, const std::string&) { o.insecure = true; }},
      {"proxy", K::kValue, kRun, "URL", kAccess,
       "the proxy the browser uses: http, https, socks4 or socks5://HOST[:PORT]",
       [](TOptions& o, const std::string& v) {
         CheckProxyAddress("--proxy", v);
         o.proxy = v;
       }},

      {"format", K::kValue, kCapture, "png|jpg|jpeg|bmp|webp", kOutput,
       "the image format, whatever OUTPUT's extension says (jpeg is jpg); without it the "
       "extension chooses, and - means PNG",
       [](TOptions& o, const std::string& v) {
         // jpg and jpeg are both accepted here; an unknown name leaves format empty, and Invalid
         // throws.
         o.format = FormatNamed(v);
         if (!o.format) Invalid("--format", v, "png, jpg, jpeg, bmp or webp is expected");
       }},
      {"quality", K::kValue, kCapture, "1..100", kOutput,
       "JPEG quality (default 100); for WebP, 100 is lossless and below it lossy",
       [](TOptions& o, const std::string& v) {
         // WholeNumber already refuses anything above 100, so only the lower bound needs checking
         // here.
         const auto quality = WholeNumber(v, 100);
         if (!quality || *quality < 1)
           Invalid("--quality", v, "a whole number from 1 to 100 is expected");
         o.quality = static_cast<int>(*quality);
       }},
      {"fail-on-http-error", K::kSwitch, kCapture, "", kOutput,
       "an HTTP status of 400 or more for the page itself is an error: exit 1, no image",
       [](TOptions& o, const std::string&) { o.failOnHttpError = true; }},
      {"log-console", K::kSwitch, kCapture, "", kOutput,
       "the page's console messages and uncaught errors go to standard error",
       [](TOptions& o, const std::string&) { o.logConsole = true; }},
      {"json", K::kSwitch, kRun, "", kOutput,
       "a single capture prints its result line (JSON) on standard output",
       [](TOptions& o, const std::string&) { o.json = true; }},
      {"quiet", K::kSwitch, kRun, "", kOutput, "no warnings on standard error (errors still)",
       [](TOptions& o, const std::string&) { o.quiet = true; }},

      {"batch", K::kValue, kRun, "FILE|-", kMany,
       "many captures with one browser: one [OPTION...] URL [WIDTH HEIGHT [OUTPUT]] a line; - "
       "reads standard input; a line's options apply to that line",
       [](TOptions& o, const std::string& v) {
         // A leading @ is dropped, so --batch=@list.txt and --batch=list.txt name the same file.
         // "-" stands for standard input, and no file is checked for it.
         std::string source = v.starts_with("@") ? v.substr(1) : v;
         if (source != "-") CheckReadable("--batch", source);
         o.batch = std::move(source);
       }},
      {"jobs", K::kValue, kBatch, "N", kMany,
       "with --batch: pages captured at the same time (default: the number of cores)",
       [](TOptions& o, const std::string& v) {
         // The upper bound is kMostJobs, and zero is refused separately.
         const auto jobs = WholeNumber(v, kMostJobs);
         if (!jobs || *jobs < 1) Invalid("--jobs", v, "a whole number from 1 to 256 is expected");
         o.jobs = static_cast<int>(*jobs);
       }},
      {"output-template", K::kValue, kBatch, "TEMPLATE", kMany,
       "with --batch: the file of a line that names none (default out-{n}.png); fields {n} (4 "
       "digits), {host}, {slug}, {width}, {height}",
       [](TOptions& o, const std::string& v) {
         // The template's fields and braces are checked now, so a bad template fails before any
         // page is loaded.
         CheckOutputTemplate("--output-template", v);
         o.outputTemplate = v;
       }},
      {"shard", K::kValue, kBatch, "K/N", kMany,
       "with --batch: only the lines whose number n has (n - 1) mod N = K - 1, so that N "
       "machines share one list",
       SetShard},
      {"skip-existing", K::kSwitch, kBatch, "", kMany,
       "with --batch: a line whose output file exists is not captured",
       [](TOptions& o, const std::string&) { o.skipExisting = true; }},

      {"browser", K::kValue, kRun, "PROGRAM|ENDPOINTS", kBrowser,
       "the browser: a program (path or name on PATH), or DevTools endpoints (ws://..., "
       "http://host:port) separated by commas; wins over VORNESK_BROWSER",
       [](TOptions& o, const std::string& v) {
         // A value holding "://" is read as DevTools endpoints; any other value is taken as a
         // program.
         CheckBrowserValue("--browser", v);
         o.browser = v;
         // browserNamedBy records that the option, not the environment variable, named the
         // browser.
         o.browserNamedBy = "--browser";
       }},

      {"help", K::kSwitch, kRun, "", kInformation, "this help (also -h)",
       [](TOptions& o, const std::string&) { o.help = true; }},
      {"version", K::kSwitch, kRun, "", kInformation, "the version",
       [](TOptions& o, const std::string&) { o.version = true; }},
  };
}

}  // namespace

const std::vector<TOptionRow>& OptionTable() {
  // A function-local static is built once, on the first call, and its initialisation is
  // thread-safe by the language rules. The vector is never changed afterwards, so row pointers
  // from FindOption stay valid for the rest of the run.
  static const std::vector<TOptionRow> table = MakeTable();
  return table;
}

// A linear scan over the table, matching the name exactly (without "--"); the first row of that
// name is returned.
const TOptionRow* FindOption(std::string_view name) {
  for (const TOptionRow& row : OptionTable())
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace vornesk
