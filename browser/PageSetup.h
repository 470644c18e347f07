// What a page is told before it loads: extra headers, cookies, the user
// agent, emulated media, credentials for HTTP authentication and whether
// certificate errors count; and what it learns while loading: the HTTP
// status of its own document.
#pragma once

#include <QJsonObject>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browser/ProtocolClient.h"

namespace vornesk {

struct TPageSettings {
  // In the order given; headers that share a name are sent once, their
  // values joined by commas.
  std::vector<std::pair<std::string, std::string>> headers;
  // Set for the site of the address loaded, for every path on it.
  std::vector<std::pair<std::string, std::string>> cookies;
  std::optional<std::pair<std::string, std::string>> credentials;  // user, password
  std::optional<std::string> userAgent;
  std::string media;        // "screen", "print", or "" for the page's own
  std::string colorScheme;  // "light", "dark", or "" for the browser's
  bool reducedMotion = false;
  bool ignoreCertificateErrors = false;
  // A BCP 47 tag for navigator.language and the default locale of Intl, and
  // the Accept-Language value that goes with it; empty for the browser's
  // own.
  std::string language;
  std::string acceptLanguage;
  std::string timeZone;                // an IANA name; empty for the machine's
  bool touch = false;                  // a touch screen, the primary pointer coarse
  bool transparentBackground = false;  // no default white behind the page
  bool hideScrollbars = false;         // every scroll bar, inner ones too
  bool console = false;                // the page's console messages are reported

  bool operator==(const TPageSettings&) const = default;
};

// The last response the page's main frame got for its document.
struct TDocumentResponse {
  int status = 0;  // 0 before a response, and for documents not loaded over HTTP
  std::string statusText;
  std::string url;
};

// "HTTP 404 Not Found for http://..."; the reason is the standard one when
// the server gave none (as over HTTP/2).
std::string HttpErrorText(const TDocumentResponse& response);

class TPageSetup {
 public:
  // Sends one call on the page's session.
  using TCall =
      std::function<void(const QString& method, const QJsonObject& params, TReplyHandler onReply)>;

  void SetSettings(TPageSettings settings) { settings_ = std::move(settings); }
  const TPageSettings& Settings() const { return settings_; }

  // Sends the calls that make the settings hold for a page about to load
  // `url`, whose main frame is `mainFrame`. `done` runs once every call has
  // been answered; `failed` instead, with the first refusal. `call` must stay
  // usable for as long as events come.
  void Apply(const std::string& url, const QString& mainFrame, TCall call,
             std::function<void()> done, std::function<void(std::exception_ptr)> failed);

  // Sees every event of the page and acts on those of the setup (network
  // responses, authentication challenges, paused requests); the page handles
  // them too, as it would without a setup.
  void OnEvent(const QString& method, const QJsonObject& params);

  const TDocumentResponse& Document() const { return document_; }

 private:
  TPageSettings settings_;
  QString mainFrame_;
  TCall call_;
  TDocumentResponse document_;
  std::set<QString> challenged_;  // requests whose challenge was answered once
};

}  // namespace vornesk
