#include "browser/PageSetup.h"

#include <QJsonArray>
#include <algorithm>
#include <map>
#include <memory>

#include "browser/BrowserProcess.h"

namespace vornesk {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The reason phrases of the statuses a page is likely to answer with.
std::string StandardReason(int status) {
  static const std::map<int, std::string> reasons = {
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  const auto found = reasons.find(status);
  return found != reasons.end() ? found->second : std::string();
}

QJsonObject HeaderObject(const std::vector<std::pair<std::string, std::string>>& headers) {
  // Header names are compared without regard to case; the first spelling
  // given is the one sent.
  std::vector<std::pair<std::string, std::string>> merged;
  for (const auto& header : headers) {
    const std::string& name = header.first;
    const std::string& value = header.second;
    auto same = std::find_if(merged.begin(), merged.end(), [&name](const auto& header) {
      return QString::compare(Q(header.first), Q(name), Qt::CaseInsensitive) == 0;
    });
    if (same == merged.end())
      merged.emplace_back(name, value);
    else
      same->second += ", " + value;
  }
  QJsonObject object;
  for (const auto& [name, value] : merged) object.insert(Q(name), Q(value));
  return object;
}

// The calls under way for one Apply: `done` once all are answered, `failed`
// at the first refusal, never both.
struct TPending {
  int left = 0;
  bool over = false;
  std::function<void()> done;
  std::function<void(std::exception_ptr)> failed;
};

}  // namespace

std::string HttpErrorText(const TDocumentResponse& response) {
  std::string reason = response.statusText;
  if (reason.empty()) reason = StandardReason(response.status);
  std::string text = "HTTP " + std::to_string(response.status);
  if (!reason.empty()) text += " " + reason;
  return text + " for " + response.url;
}

void TPageSetup::Apply(const std::string& url, const QString& mainFrame, TCall call,
                       std::function<void()> done, std::function<void(std::exception_ptr)> failed) {
  mainFrame_ = mainFrame;
  call_ = std::move(call);
  document_ = {};
  challenged_.clear();

  // The network events tell the document's status; the other calls are
  // made only for the settings given, so that a page without them loads as
  // it always has.
  std::vector<std::pair<QString, QJsonObject>> calls;
  calls.reserve(16);
  calls.emplace_back("Network.enable", QJsonObject{});
  if (!settings_.headers.empty())
    calls.emplace_back("Network.setExtraHTTPHeaders",
                       QJsonObject{{"headers", HeaderObject(settings_.headers)}});
  if (!settings_.cookies.empty()) {
    QJsonArray cookies;
    for (const auto& [name, value] : settings_.cookies)
      cookies.append(
          QJsonObject{{"name", Q(name)}, {"value", Q(value)}, {"url", Q(url)}, {"path", "/"}});
    calls.emplace_back("Network.setCookies", QJsonObject{{"cookies", cookies}});
  }
  if (settings_.userAgent && settings_.language.empty())
    calls.emplace_back("Emulation.setUserAgentOverride",
                       QJsonObject{{"userAgent", Q(*settings_.userAgent)}});
  if (!settings_.language.empty()) {
    // navigator.language and Accept-Language come with the user agent; the
    // browser's own is kept when none is asked for, so it is read first.
    calls.emplace_back("Runtime.evaluate",
                       QJsonObject{{"expression", "navigator.userAgent"}, {"returnByValue", true}});
    calls.emplace_back("Emulation.setLocaleOverride",
                       QJsonObject{{"locale", Q(settings_.language)}});
  }
  if (!settings_.timeZone.empty())
    calls.emplace_back("Emulation.setTimezoneOverride",
                       QJsonObject{{"timezoneId", Q(settings_.timeZone)}});
  if (settings_.touch)
    calls.emplace_back("Emulation.setTouchEmulationEnabled",
                       QJsonObject{{"enabled", true}, {"maxTouchPoints", 5}});
  if (settings_.transparentBackground)
    calls.emplace_back("Emulation.setDefaultBackgroundColorOverride",
                       QJsonObject{{"color", QJsonObject{{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}});
  if (settings_.hideScrollbars)
    calls.emplace_back("Emulation.setScrollbarsHidden", QJsonObject{{"hidden", true}});
  if (settings_.console) calls.emplace_back("Runtime.enable", QJsonObject{});
  if (!settings_.media.empty() || !settings_.colorScheme.empty() || settings_.reducedMotion) {
    QJsonArray features;
    if (!settings_.colorScheme.empty())
      features.append(
          QJsonObject{{"name", "prefers-color-scheme"}, {"value", Q(settings_.colorScheme)}});
    if (settings_.reducedMotion)
      features.append(QJsonObject{{"name", "prefers-reduced-motion"}, {"value", "reduce"}});
    calls.emplace_back("Emulation.setEmulatedMedia",
                       QJsonObject{{"media", Q(settings_.media)}, {"features", features}});
  }
  if (settings_.ignoreCertificateErrors)
    calls.emplace_back("Security.setIgnoreCertificateErrors", QJsonObject{{"ignore", true}});
  if (settings_.credentials) {
    // Answering challenges needs every request to pass through here; the
    // pattern cannot be narrower.
    calls.emplace_back("Fetch.enable",
                       QJsonObject{{"handleAuthRequests", true},
                                   {"patterns", QJsonArray{QJsonObject{{"urlPattern", "*"}}}}});
  }

  auto pending = std::make_shared<TPending>();
  pending->left = static_cast<int>(calls.size());
  pending->done = std::move(done);
  pending->failed = std::move(failed);
  for (const auto& call : calls) {
    const QString method = call.first;
    call_(method, call.second, [this, pending, method, url](const TReply& reply) {
      if (pending->over) return;
      if (!reply.Ok()) {
        pending->over = true;
        std::string reason = reply.error;
        if (method == "Network.setCookies")
          reason = "The cookies cannot be set for " + url + ": " + reason;
        return pending->failed(std::make_exception_ptr(EBrowserError(reason)));
      }
      if (method == "Runtime.evaluate") {
        // The browser's own user agent, read for the language: the override
        // that carries the language is one more call before `done`.
        ++pending->left;
        const QString userAgent =
            settings_.userAgent ? Q(*settings_.userAgent)
                                : reply.result.value("result").toObject().value("value").toString();
        call_("Emulation.setUserAgentOverride",
              {{"userAgent", userAgent}, {"acceptLanguage", Q(settings_.acceptLanguage)}},
              [pending](const TReply& reply) {
                if (pending->over) return;
                if (!reply.Ok()) {
                  pending->over = true;
                  return pending->failed(std::make_exception_ptr(EBrowserError(reply.error)));
                }
                if (--pending->left == 0) {
                  pending->over = true;
                  pending->done();
                }
              });
      }
      if (--pending->left == 0) {
        pending->over = true;
        pending->done();
      }
    });
  }
}

void TPageSetup::OnEvent(const QString& method, const QJsonObject& params) {
  if (method == "Network.responseReceived") {
    // The main frame's navigation request is the one whose id is its
    // loader's; a later navigation of the frame replaces it.
    if (params.value("type").toString() != "Document" ||
        params.value("frameId").toString() != mainFrame_ ||
        params.value("requestId").toString() != params.value("loaderId").toString())
      return;
    const QJsonObject response = params.value("response").toObject();
    document_.status = response.value("status").toInt();
    document_.statusText = response.value("statusText").toString().toStdString();
    document_.url = response.value("url").toString().toStdString();
    return;
  }
  if (!call_) return;
  if (method == "Fetch.requestPaused") {
    call_("Fetch.continueRequest", {{"requestId", params.value("requestId")}},
          [](const TReply&) {});
    return;
  }
  if (method == "Fetch.authRequired") {
    // The credentials are offered once for each request; a second challenge
    // means they were refused, and the page then shows the server's answer
    // to that, with its status, instead of asking again for ever.
    const QString request = params.value("requestId").toString();
    QJsonObject answer{{"response", "CancelAuth"}};
    if (settings_.credentials && challenged_.insert(request).second)
      answer = {{"response", "ProvideCredentials"},
                {"username", Q(settings_.credentials->first)},
                {"password", Q(settings_.credentials->second)}};
    call_("Fetch.continueWithAuth", {{"requestId", request}, {"authChallengeResponse", answer}},
          [](const TReply&) {});
  }
}

}  // namespace vornesk
