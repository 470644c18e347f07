#include "app/OptionTable.h"

#include <cmath>

#include "app/OptionValues.h"
#include "app/Options.h"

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
           Invalid("--timeout", v, "a number of seconds from 0.001 to 86400 is expected");
         o.timeoutMs = std::llround(*seconds * 1000);
       }},
      {"wait", K::kValue, "MS", kWaiting,
       "a fixed extra wait, in milliseconds, after the page has settled, before the capture",
       [](TOptions& o, const std::string& v) {
         const auto ms = WholeNumber(v, kLongestWaitMs);
         if (!ms)
           Invalid("--wait", v, "a whole number of milliseconds from 0 to 86400000 is expected");
         o.waitMs = *ms;
       }},
      {"wait-for", K::kValue, "CSS", kWaiting,
       "wait until an element matching the selector exists and is visible (within the load limit)",
       [](TOptions& o, const std::string& v) { o.waitFor = Selector("--wait-for", v); }},
      {"wait-until", K::kValue, "JS", kWaiting,
       "wait until the JavaScript expression is truthy (within the load limit)",
       [](TOptions& o, const std::string& v) {
         if (Trimmed(v).empty()) Invalid("--wait-until", v, "a JavaScript expression is expected");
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
       [](TOptions& o, const std::string& v) { o.selector = Selector("--selector", v); }},
      {"scale", K::kValue, "N", kCaptured,
       "device pixels per CSS pixel, from 0.5 to 4; the image is WIDTH*N x HEIGHT*N",
       [](TOptions& o, const std::string& v) {
         const auto scale = DecimalNumber(v);
         if (!scale || *scale < 0.5 || *scale > 4)
           Invalid("--scale", v, "a number from 0.5 to 4 is expected");
         o.scale = *scale;
       }},

      {"css", K::kRepeatable, "TEXT|@FILE", kPreparation,
       "a style sheet added to the page before the capture",
       [](TOptions& o, const std::string& v) { o.css.push_back(TextOrFile("--css", v)); }},
      {"js", K::kRepeatable, "TEXT|@FILE", kPreparation,
       "a script run in the page after it has settled, before the capture",
       [](TOptions& o, const std::string& v) { o.js.push_back(TextOrFile("--js", v)); }},
      {"hide", K::kRepeatable, "CSS", kPreparation, "elements matching the selector are hidden",
       [](TOptions& o, const std::string& v) { o.hide.push_back(Selector("--hide", v)); }},
      {"color-scheme", K::kValue, "light|dark", kPreparation,
       "the preferred colour scheme the page sees",
       [](TOptions& o, const std::string& v) {
         if (v == "light")
           o.colorScheme = TColorScheme::light;
         else if (v == "dark")
           o.colorScheme = TColorScheme::dark;
         else
           Invalid("--color-scheme", v, "light or dark is expected");
       }},
      {"media", K::kValue, "screen|print", kPreparation, "the CSS media type",
       [](TOptions& o, const std::string& v) {
         if (v == "screen")
           o.media = TMediaType::screen;
         else if (v == "print")
           o.media = TMediaType::print;
         else
           Invalid("--media", v, "screen or print is expected");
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
             NameValue("--header", v, ':', "NAME:VALUE with NAME an HTTP token is expected");
         header.value = std::string(Trimmed(header.value));
         o.headers.push_back(std::move(header));
       }},
      {"cookie", K::kRepeatable, "NAME=VALUE", kAccess,
       "a cookie set for the address's site before loading",
       [](TOptions& o, const std::string& v) {
         const TNameValue cookie = NameValue("--cookie", v, '=', "NAME=VALUE is expected");
         if (cookie.value.find(';') != std::string::npos)
           Invalid("--cookie", v, "a cookie value cannot hold \";\"");
         o.cookies.push_back(cookie);
       }},
      {"user", K::kValue, "USER:PASSWORD", kAccess, "credentials for HTTP authentication",
       [](TOptions& o, const std::string& v) { o.user = Credentials("--user", v); }},
      {"user-agent", K::kValue, "TEXT", kAccess, "the user agent the page sees",
       [](TOptions& o, const std::string& v) {
         RefuseLineBreaks("--user-agent", v);
         o.userAgent = v;
       }},
      {"insecure", K::kSwitch, "", kAccess, "certificate errors are ignored",
       [](TOptions& o, const std::string&) { o.insecure = true; }},
      {"proxy", K::kValue, "URL", kAccess, "the proxy the browser uses",
       [](TOptions& o, const std::string& v) {
         RefuseLineBreaks("--proxy", v);
         if (v.find_first_of(" \t") != std::string::npos)
           Invalid("--proxy", v, "a proxy address such as http://127.0.0.1:3128 is expected");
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
           Invalid("--format", v, "png, jpg or bmp is expected");
       }},
      {"quality", K::kValue, "1..100", kOutput, "JPEG quality (default 100)",
       [](TOptions& o, const std::string& v) {
         const auto quality = WholeNumber(v, 100);
         if (!quality || *quality < 1)
           Invalid("--quality", v, "a whole number from 1 to 100 is expected");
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
         if (source != "-") CheckReadable("--batch", source);
         o.batch = std::move(source);
       }},
      {"jobs", K::kValue, "N", kMany,
       "with --batch: pages captured at the same time (default: the number of cores)",
       [](TOptions& o, const std::string& v) {
         const auto jobs = WholeNumber(v, kMostJobs);
         if (!jobs || *jobs < 1) Invalid("--jobs", v, "a whole number from 1 to 256 is expected");
         o.jobs = static_cast<int>(*jobs);
       }},

      {"browser", K::kValue, "PROGRAM|ENDPOINTS", kBrowser,
       "the browser: a program (path or name on PATH), or DevTools endpoints (ws://..., "
       "http://host:port) separated by commas; wins over VORNESK_BROWSER",
       [](TOptions& o, const std::string& v) {
         CheckBrowserValue("--browser", v);
         o.browser = v;
       }},

      {"help", K::kSwitch, "", kInformation, "this help (also -h)",
       [](TOptions& o, const std::string&) { o.help = true; }},
      {"version", K::kSwitch, "", kInformation, "the version",
       [](TOptions& o, const std::string&) { o.version = true; }},
  };
}

}  // namespace

const std::vector<TOptionRow>& OptionTable() {
  static const std::vector<TOptionRow> table = MakeTable();
  return table;
}

const TOptionRow* FindOption(std::string_view name) {
  for (const TOptionRow& row : OptionTable())
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace vornesk
