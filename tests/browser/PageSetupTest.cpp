// The page's setup without a browser: the calls its settings make, when it
// lets the navigation go, how it answers authentication challenges, and
// which response is the page's own.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "browser/BrowserProcess.h"
#include "browser/PageSetup.h"

namespace vornesk {
namespace {

// One outgoing call, its reply handler kept so the test decides when and how it is answered.
struct TSentCall {
  QString method;
  QJsonObject params;
  TReplyHandler onReply;
};

// Records every call; the test answers them.
class SetupUnderTest {
 public:
  // Settings are installed before Apply, with "MAIN" as the page's frame; sent calls, completions
  // and errors are recorded instead of going to a browser.
  void Apply(TPageSettings settings, const std::string& url = "http://127.0.0.1:8000/a/b") {
    setup.SetSettings(std::move(settings));
    setup.Apply(
        url, "MAIN",
        [this](const QString& method, const QJsonObject& params, TReplyHandler onReply) {
          sent.push_back({method, params, std::move(onReply)});
        },
        [this] { ++done; }, [this](std::exception_ptr error) { errors.push_back(error); });
  }

  std::vector<QString> Methods() const {
    std::vector<QString> methods;
    for (const TSentCall& call : sent) methods.push_back(call.method);
    return methods;
  }

  // The first call with that method; when there is none, a static empty call is returned, whose
  // params serialize as {}.
  const TSentCall& Find(const QString& method) const {
    for (const TSentCall& call : sent)
      if (call.method == method) return call;
    static const TSentCall none;
    return none;
  }

  // Each recorded call gets a default TReply, which these tests use as a successful answer.
  void AnswerAll() {
    for (std::size_t i = 0; i < sent.size(); ++i)
      if (sent[i].onReply) sent[i].onReply(TReply{});
  }

  TPageSetup setup;
  std::vector<TSentCall> sent;
  int done = 0;
  std::vector<std::exception_ptr> errors;
};

// QJsonObject keeps its keys sorted, so the expected strings list keys alphabetically.
std::string Json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// done stays 0 until the single Network.enable is answered, and becomes 1 once it is.
TEST(PageSetup, WithoutSettingsOnlyTheNetworkEventsAreAskedFor) {
  SetupUnderTest t;
  t.Apply({});
  EXPECT_EQ(t.Methods(), std::vector<QString>{"Network.enable"});
  EXPECT_EQ(t.done, 0);
  t.AnswerAll();
  EXPECT_EQ(t.done, 1);
  EXPECT_TRUE(t.errors.empty());
}

// Header names merge regardless of case, keeping the first spelling: "X-One" a and "x-one" b give
// "X-One":"a, b"; each cookie gets path "/" and the page's address, and credentials lead to
// Fetch.enable with authentication requests handled.
TEST(PageSetup, EverySettingBecomesItsCallAndTheNavigationWaitsForAllAnswers) {
  SetupUnderTest t;
  TPageSettings settings;
  settings.headers = {{"X-One", "a"}, {"Accept-Language", "eo"}, {"x-one", "b"}};
  settings.cookies = {{"session", "abc"}, {"theme", "dark"}};
  settings.credentials = std::make_pair("ada", "pass:word");
  settings.userAgent = "Agent/1";
  settings.media = "print";
  settings.colorScheme = "dark";
  settings.reducedMotion = true;
  settings.ignoreCertificateErrors = true;
  t.Apply(settings);
  EXPECT_EQ(t.Methods(), (std::vector<QString>{
                             "Network.enable", "Network.setExtraHTTPHeaders", "Network.setCookies",
                             "Emulation.setUserAgentOverride", "Emulation.setEmulatedMedia",
                             "Security.setIgnoreCertificateErrors", "Fetch.enable"}));
  EXPECT_EQ(Json(t.Find("Network.setExtraHTTPHeaders").params),
            R"({"headers":{"Accept-Language":"eo","X-One":"a, b"}})");
  EXPECT_EQ(Json(t.Find("Network.setCookies").params),
            R"({"cookies":[{"name":"session","path":"/","url":"http://127.0.0.1:8000/a/b",)"
            R"("value":"abc"},{"name":"theme","path":"/","url":"http://127.0.0.1:8000/a/b",)"
            R"("value":"dark"}]})");
  EXPECT_EQ(Json(t.Find("Emulation.setUserAgentOverride").params), R"({"userAgent":"Agent/1"})");
  EXPECT_EQ(Json(t.Find("Emulation.setEmulatedMedia").params),
            R"({"features":[{"name":"prefers-color-scheme","value":"dark"},)"
            R"({"name":"prefers-reduced-motion","value":"reduce"}],"media":"print"})");
  EXPECT_EQ(Json(t.Find("Fetch.enable").params),
            R"({"handleAuthRequests":true,"patterns":[{"urlPattern":"*"}]})");

  // All but the last answered: the navigation still waits.
  for (std::size_t i = 0; i + 1 < t.sent.size(); ++i) t.sent[i].onReply(TReply{});
  // One reply is still missing, so the navigation has not been let go.
  EXPECT_EQ(t.done, 0);
  t.sent.back().onReply(TReply{});
  EXPECT_EQ(t.done, 1);
}

// The cookie call is refused first, then an answer succeeds and another call is refused; only the
// first refusal is reported, and done never rises.
TEST(PageSetup, TheFirstRefusalFailsTheSetupOnceAndTheNavigationNeverGoes) {
  SetupUnderTest t;
  TPageSettings settings;
  settings.cookies = {{"a", "b"}};
  settings.userAgent = "Agent/1";
  t.Apply(settings, "file:///tmp/page.html");
  TReply refused;
  refused.status = TReply::TStatus::Error;
  refused.error = "Invalid cookie fields";
  // sent[1] is Network.setCookies, after Network.enable at sent[0]; sent[2] is the user agent
  // call.
  t.sent[1].onReply(refused);
  t.sent[0].onReply(TReply{});
  t.sent[2].onReply(refused);
  EXPECT_EQ(t.done, 0);
  ASSERT_EQ(t.errors.size(), 1u);
  try {
    std::rethrow_exception(t.errors[0]);
  } catch (const EBrowserError& error) {
    EXPECT_EQ(error.Message(),
              "The cookies cannot be set for file:///tmp/page.html: Invalid cookie fields");
  } catch (...) {
    ADD_FAILURE() << "not a browser error";
  }
}

// Each requestId gets the credentials on its first challenge and a cancel on every later one, so a
// wrong password cannot loop.
TEST(PageSetup, CredentialsAreOfferedOnceForEachRequestAndThenRefused) {
  SetupUnderTest t;
  TPageSettings settings;
  settings.credentials = std::make_pair("ada", "pass:word");
  t.Apply(settings);
  t.AnswerAll();
  t.sent.clear();
  // The challenge's answer is the last call sent, returned as JSON.
  const auto challenge = [&t](const char* request) {
    t.setup.OnEvent("Fetch.authRequired", {{"requestId", request}});
    return Json(t.sent.back().params);
  };
  const std::string offer =
      R"({"authChallengeResponse":{"password":"pass:word","response":"ProvideCredentials",)"
      R"("username":"ada"},"requestId":"%1"})";
  const std::string cancel =
      R"({"authChallengeResponse":{"response":"CancelAuth"},"requestId":"%1"})";
  // %1 in the template is replaced by the request id.
  EXPECT_EQ(challenge("r1"), QString::fromStdString(offer).arg("r1").toStdString());
  EXPECT_EQ(challenge("r2"), QString::fromStdString(offer).arg("r2").toStdString());
  EXPECT_EQ(challenge("r1"), QString::fromStdString(cancel).arg("r1").toStdString());
  EXPECT_EQ(challenge("r1"), QString::fromStdString(cancel).arg("r1").toStdString());

  // Every request that passes through goes on unchanged.
  t.setup.OnEvent("Fetch.requestPaused", {{"requestId", "r3"}});
  EXPECT_EQ(t.sent.back().method, "Fetch.continueRequest");
  EXPECT_EQ(Json(t.sent.back().params), R"({"requestId":"r3"})");
}

// Builds the params of a Network.responseReceived event with the fields the setup reads.
QJsonObject Response(const char* type, const char* frame, const char* request, const char* loader,
                     int status, const char* text, const char* url) {
  return {{"type", type},
          {"frameId", frame},
          {"requestId", request},
          {"loaderId", loader},
          {"response", QJsonObject{{"status", status}, {"statusText", text}, {"url", url}}}};
}

// Only a response to the main frame's navigation counts: type Document, frame "MAIN", and
// requestId equal to loaderId; before any, the status is 0.
TEST(PageSetup, TheDocumentIsTheMainFramesOwnNavigation) {
  SetupUnderTest t;
  t.Apply({});
  EXPECT_EQ(t.setup.Document().status, 0);
  t.setup.OnEvent("Network.responseReceived",
                  Response("Document", "MAIN", "L1", "L1", 200, "OK", "http://h/"));
  // A frame's document, a style sheet, and a fetch of the page are not it.
  t.setup.OnEvent("Network.responseReceived",
                  Response("Document", "CHILD", "L2", "L2", 404, "Not Found", "http://h/frame"));
  t.setup.OnEvent("Network.responseReceived",
                  Response("Stylesheet", "MAIN", "R3", "L1", 500, "Oops", "http://h/s.css"));
  // R4 is on the main frame but its requestId is not its loader's, so it is a fetch, not the
  // navigation.
  t.setup.OnEvent("Network.responseReceived",
                  Response("Document", "MAIN", "R4", "L1", 410, "Gone", "http://h/x"));
  EXPECT_EQ(t.setup.Document().status, 200);
  EXPECT_EQ(t.setup.Document().url, "http://h/");
  // The frame navigates again: the new document is the page's.
  t.setup.OnEvent("Network.responseReceived",
                  Response("Document", "MAIN", "L5", "L5", 503, "", "http://h/later"));
  EXPECT_EQ(t.setup.Document().status, 503);
  // An empty status text is replaced by the standard reason for 503.
  EXPECT_EQ(HttpErrorText(t.setup.Document()), "HTTP 503 Service Unavailable for http://h/later");
}

TEST(HttpErrorText, TheServersReasonElseTheStandardOneElseNone) {
  EXPECT_EQ(HttpErrorText({404, "Nope", "http://h/"}), "HTTP 404 Nope for http://h/");
  EXPECT_EQ(HttpErrorText({404, "", "http://h/"}), "HTTP 404 Not Found for http://h/");
  // 599 has no standard reason, so the text stops after the code.
  EXPECT_EQ(HttpErrorText({599, "", "http://h/"}), "HTTP 599 for http://h/");
}

}  // namespace
}  // namespace vornesk
