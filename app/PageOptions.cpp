#include "app/PageOptions.h"

#include <chrono>

#include "app/CommandLine.h"
#include "app/OptionRules.h"

namespace vornesk {

// Switches for a browser started here: a proxy for every request, local
// addresses included, since they would otherwise bypass it.
std::vector<std::string> BrowserSwitches(const TOptions& options) {
  if (!options.proxy) return {};
  return {"--proxy-server=" + *options.proxy, "--proxy-bypass-list=<-loopback>"};
}

TPageSettings PageSettings(const TOptions& options) {
  TPageSettings settings;
  for (const TNameValue& header : options.headers)
    settings.headers.emplace_back(header.name, header.value);
  for (const TNameValue& cookie : options.cookies)
    settings.cookies.emplace_back(cookie.name, cookie.value);
  if (options.user) settings.credentials.emplace(options.user->user, options.user->password);
  settings.userAgent = options.userAgent;
  if (options.media) settings.media = *options.media == TMediaType::print ? "print" : "screen";
  if (options.colorScheme)
    settings.colorScheme = *options.colorScheme == TColorScheme::dark ? "dark" : "light";
  settings.reducedMotion = options.reducedMotion;
  settings.ignoreCertificateErrors = options.insecure;
  // A device's user agent, unless one is given.
  if (!settings.userAgent && options.device && !options.device->userAgent.empty())
    settings.userAgent = std::string(options.device->userAgent);
  settings.touch = options.device && options.device->touch;
  if (options.language) {
    // The page's languages, most wanted first: the tag, then its language
    // alone. The browser weighs them in Accept-Language itself.
    settings.language = *options.language;
    const std::string& tag = *options.language;
    const auto dash = tag.find('-');
    settings.acceptLanguage = dash == std::string::npos ? tag : tag + "," + tag.substr(0, dash);
  }
  if (options.timeZone) settings.timeZone = *options.timeZone;
  settings.transparentBackground = options.omitBackground;
  settings.hideScrollbars = options.noScrollbars;
  settings.console = options.logConsole;
  return settings;
}

std::string WithoutCarriageReturns(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Whether the page's own answer ends the run: authentication that was asked
// for and not given or not accepted always does, since what came instead is
// not the page; any other error status when asked to.
bool RefusedDocument(const TDocumentResponse& document, bool failOnHttpError) {
  if (document.status == 401 || document.status == 407) return true;
  return failOnHttpError && document.status >= 400;
}

void ConfigurePage(TPage& page, const TOptions& options) {
  page.LoadLimit = std::chrono::milliseconds(options.timeoutMs);
  page.SetScale(RequestedSize(options, options.params).scale);
  page.SetMobile(options.device && options.device->mobile);
  page.SetSettings(PageSettings(options));
  TSettleOptions settle;
  settle.settle = !options.noSettle;
  settle.wait = std::chrono::milliseconds(options.waitMs);
  settle.waitFor = options.waitFor;
  settle.waitUntil = options.waitUntil;
  page.SetSettleOptions(std::move(settle));
}

}  // namespace vornesk
