#include "app/Preparation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <memory>

namespace vornesk {

namespace {

using std::chrono::milliseconds;

// A JavaScript string literal of any text: JSON's is one.
std::string Literal(const std::string& text) {
  const QByteArray array =
      QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2).toStdString();
}

std::string StyleSheetStep(const std::string& css) {
  // A style element, where the page's own sheets would stand. A page whose
  // Content-Security-Policy refuses inline styles gets no sheet for it: the
  // sheet is then adopted instead, which no policy governs, and a page that
  // refuses even that is an error rather than a capture without the sheet.
  // Fonts and images the sheet brings are in before the capture.
  return "(async () => {\n"
         "  const css = " +
         Literal(css) +
         ";\n"
         "  const style = document.createElement('style');\n"
         "  style.textContent = css;\n"
         "  (document.head || document.documentElement).appendChild(style);\n"
         "  if (!style.sheet) {\n"
         "    style.remove();\n"
         "    const sheet = new CSSStyleSheet();\n"
         "    sheet.replaceSync(css);\n"
         "    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];\n"
         "    if (!document.adoptedStyleSheets.includes(sheet))\n"
         "      throw new Error('The page refused the style sheet of --css');\n"
         "  }\n"
         "  await document.fonts.ready;\n"
         "})()";
}

std::string HideStep(const std::vector<std::string>& selectors) {
  // An inline style on each element rather than a rule, so that no selector
  // can reach beyond itself into the style sheet; the space each element
  // takes stays, so that nothing else moves.
  std::string list = "[";
  for (const std::string& selector : selectors) list += Literal(selector) + ",";
  list += "]";
  return "(() => {\n"
         "  for (const selector of " +
         list +
         ")\n"
         "    for (const element of document.querySelectorAll(selector))\n"
         "      element.style.setProperty('visibility', 'hidden', 'important');\n"
         "})()";
}

// Finite animations and transitions jump to their end; endless ones go back
// to where they started, since they have no end.
constexpr const char* kFinishAnimations =
    "(() => {\n"
    "  for (const animation of document.getAnimations()) {\n"
    "    try { animation.finish(); } catch (e) { animation.cancel(); }\n"
    "  }\n"
    "})()";

constexpr const char* kNextFrame =
    "new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))";

struct TRun {
  TPage* page;
  std::vector<std::string> steps;
  std::size_t next = 0;
  milliseconds limit;
  std::function<void()> done;
  std::function<void(std::exception_ptr)> failed;
};

void RunNext(std::shared_ptr<TRun> run) {
  if (run->next == run->steps.size()) {
    // What the steps changed is drawn before the picture is taken; a page
    // that draws no frame is captured as it is.
    run->page->Evaluate(kNextFrame, run->limit, [run](const TReply&) { run->done(); });
    return;
  }
  const std::string& step = run->steps[run->next++];
  const auto started = std::chrono::steady_clock::now();
  run->page->Evaluate(step, run->limit, [run, started](const TReply& result) {
    if (result.Ok()) return RunNext(run);
    std::string error = result.error;
    if (std::chrono::steady_clock::now() - started >= run->limit)
      error = "A script preparing the page did not finish within the load limit";
    run->failed(std::make_exception_ptr(Exception(error)));
  });
}

}  // namespace

std::vector<std::string> PreparationSteps(const TOptions& options) {
  std::vector<std::string> steps;
  for (const std::string& css : options.css) steps.push_back(StyleSheetStep(css));
  for (const std::string& js : options.js) steps.push_back(js);
  if (!options.hide.empty()) steps.push_back(HideStep(options.hide));
  if (options.noAnimations) steps.push_back(kFinishAnimations);
  return steps;
}

void PreparePage(TPage& WB, std::vector<std::string> steps, milliseconds limit,
                 std::function<void()> done, std::function<void(std::exception_ptr)> failed) {
  if (steps.empty()) return QTimer::singleShot(0, std::move(done));
  auto run = std::make_shared<TRun>(
      TRun{&WB, std::move(steps), 0, limit, std::move(done), std::move(failed)});
  RunNext(std::move(run));
}

}  // namespace vornesk
