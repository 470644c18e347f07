// End to end: what the page is made to look like before its picture is
// taken (style sheets, scripts, hidden elements, emulated media, finished
// animations), checked in the pixels.
#include <gtest/gtest.h>

#include "tests/support/CaptureFixture.h"
#include "tests/support/Images.h"
#include "tests/support/Runner.h"
#include "tests/support/TestServer.h"

namespace vornesk::testing {
namespace {

// The middle pixel is checked twice: once without the options, so the page is known to give
// `without`, and once with them, which must give `with`.
struct PreparationCase {
  const char* name;
  const char* body;  // the page's head and body
  std::vector<std::string> options;
  std::array<int, 3> without;  // the middle's colour without the options
  std::array<int, 3> with;     // and with them
};

void PrintTo(const PreparationCase& c, std::ostream* out) {
  *out << c.name;
}

// Gives -1 for an image that cannot be read, so ExpectColour fails with its message instead of
// reading past a missing image.
std::array<int, 3> Middle(const std::string& path) {
  const RgbImage image = ReadPng(path);
  if (!image.valid) return {-1, -1, -1};
  // With html and body at height 100%, the middle pixel lies on the body's background.
  const std::uint8_t* pixel = image.At(image.width / 2, image.height / 2);
  return {pixel[0], pixel[1], pixel[2]};
}

// Within a step or two of rounding, as a colour that is mid-way through
// nothing should be.
void ExpectColour(const std::array<int, 3>& got, const std::array<int, 3>& expected,
                  const std::string& what) {
  // Allows 2 per channel for rounding. Any colour part-way through an animation or a blend lands
  // farther off and fails.
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(got[i], expected[i], 2)
        << what << ": " << got[0] << "," << got[1] << "," << got[2] << ", expected " << expected[0]
        << "," << expected[1] << "," << expected[2];
}

class Preparation : public Capture, public ::testing::WithParamInterface<PreparationCase> {};

TEST_P(Preparation, TheOptionChangesThePixelsAsAsked) {
  const PreparationCase& c = GetParam();
  // The case's text closes the head itself, so it can add its own style sheet before the body.
  const std::string page =
      Page("page.html", std::string("<!DOCTYPE html><html><head><style>html, body { margin: 0; "
                                    "height: 100% }</style>") +
                            c.body + "</html>");
  // The plain run proves the page alone gives `without`, so the colour in the second run comes
  // from the options.
  const RunResult plain = Run({"file://" + page, "80", "60", Out("plain.png")});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  ExpectColour(Middle(Out("plain.png")), c.without, "without the options");

  // The options go first and in the case's order, which CssInOrder and JsInOrderAwaited depend on.
  std::vector<std::string> arguments = c.options;
  for (const std::string& rest :
       {"file://" + page, std::string("80"), std::string("60"), Out("prepared.png")})
    arguments.push_back(rest);
  const RunResult prepared = Run(arguments);
  ASSERT_EQ(prepared.exitCode, 0) << prepared.err;
  // An empty standard error shows no warning, even for a --hide selector that matches nothing.
  EXPECT_EQ(prepared.err, "");
  ExpectColour(Middle(Out("prepared.png")), c.with, "with the options");
}

// Closes the head and gives a white body, so the options alone must change the colour.
const char* const kWhite = "</head><body style=\"background: rgb(255, 255, 255)\"></body>";

// CssInOrder: the later sheet wins. JsInOrderAwaited: the second script needs the first one's
// promise, and the image waits for the 100 ms it takes. CssBeforeJs: the CSS applies first even
// though it is listed second. ColorSchemeLight: both runs give the light colour, so light is the
// default. NoAnimations: the 10000 s fade shows its start without the option and its forwards end
// with it. In the endless case, the option shows the body's own green.
INSTANTIATE_TEST_SUITE_P(
    Options, Preparation,
    ::testing::Values(
        PreparationCase{"Css",
                        kWhite,
                        {"--css=body { background: rgb(200, 0, 0) !important }"},
                        {255, 255, 255},
                        {200, 0, 0}},
        PreparationCase{"CssInOrder",
                        kWhite,
                        {"--css=body { background: rgb(200, 0, 0) !important }",
                         "--css=body { background: rgb(0, 0, 200) !important }"},
                        {255, 255, 255},
                        {0, 0, 200}},
        PreparationCase{"Js",
                        kWhite,
                        {"--js=document.body.style.background = 'rgb(0, 150, 0)'"},
                        {255, 255, 255},
                        {0, 150, 0}},
        PreparationCase{"JsInOrderAwaited",
                        kWhite,
                        {"--js=window.chosen = new Promise(done => setTimeout(() => "
                         "done('rgb(10, 20, 30)'), 100))",
                         "--js=window.chosen.then(c => { document.body.style.background = c })"},
                        {255, 255, 255},
                        {10, 20, 30}},
        PreparationCase{"CssBeforeJs",
                        kWhite,
                        {"--js=document.body.style.background = "
                         "getComputedStyle(document.body).color",
                         "--css=body { color: rgb(40, 50, 60) }"},
                        {255, 255, 255},
                        {40, 50, 60}},
        PreparationCase{"Hide",
                        "</head><body style=\"background: rgb(255, 255, 255)\"><div "
                        "class=\"banner\" style=\"position: fixed; inset: 0; background: "
                        "rgb(250, 200, 0)\">We use cookies</div></body>",
                        {"--hide=.banner", "--hide=#nothing-matches"},
                        {250, 200, 0},
                        {255, 255, 255}},
        PreparationCase{"ColorSchemeDark",
                        "<style>body { background: rgb(255, 255, 255) } @media "
                        "(prefers-color-scheme: dark) { body { background: rgb(20, 20, 20) } "
                        "}</style></head><body></body>",
                        {"--color-scheme=dark"},
                        {255, 255, 255},
                        {20, 20, 20}},
        PreparationCase{"ColorSchemeLight",
                        "<style>body { background: rgb(20, 20, 20) } @media "
                        "(prefers-color-scheme: light) { body { background: rgb(250, 250, 240) } "
                        "}</style></head><body></body>",
                        {"--color-scheme=light"},
                        {250, 250, 240},
                        {250, 250, 240}},
        PreparationCase{"MediaPrint",
                        "<style>body { background: rgb(255, 255, 255) } @media print { body { "
                        "background: rgb(0, 100, 200) } }</style></head><body></body>",
                        {"--media=print"},
                        {255, 255, 255},
                        {0, 100, 200}},
        PreparationCase{"ReducedMotion",
                        "<style>body { background: rgb(255, 255, 255) } @media "
                        "(prefers-reduced-motion: reduce) { body { background: rgb(90, 0, 90) } "
                        "}</style></head><body></body>",
                        {"--reduced-motion"},
                        {255, 255, 255},
                        {90, 0, 90}},
        PreparationCase{"NoAnimations",
                        "<style>@keyframes fade { from { background: rgb(255, 0, 0) } to { "
                        "background: rgb(0, 0, 255) } } body { animation: fade 10000s linear "
                        "forwards }</style></head><body></body>",
                        {"--no-animations"},
                        {255, 0, 0},
                        {0, 0, 255}},
        PreparationCase{"NoAnimationsEndless",
                        "<style>@keyframes pulse { from { background: rgb(255, 0, 0) } to { "
                        "background: rgb(0, 0, 255) } } body { background: rgb(0, 255, 0); "
                        "animation: pulse 10000s linear infinite }</style></head><body></body>",
                        {"--no-animations"},
                        {255, 0, 0},
                        {0, 255, 0}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Capture, APagesContentSecurityPolicyDoesNotStopThePreparation) {
  // Inline styles and every script of the page's own are refused.
  TestServer server;
  // The same policy goes on the page and its sheet: only style sheets from its own origin, and no
  // scripts at all.
  const std::string policy = "Content-Security-Policy: style-src 'self'; script-src 'none'";
  server.Route("/page.html", {.body = "<!DOCTYPE html><link rel='stylesheet' href='/page.css'>"
                                      "<body><div id='ad'></div><div id='fade'></div></body>",
                              .headers = {policy}});
  server.Route("/page.css",
               {.contentType = "text/css",
                .body = "body { margin: 0; background: rgb(200, 0, 0) }\n"
                        "div { position: absolute; top: 0; width: 40px; height: 40px }\n"
                        "#ad { left: 0; background: rgb(0, 0, 200) }\n"
                        "#fade { left: 40px; animation: fade 10000s linear forwards }\n"
                        "@keyframes fade { from { background: rgb(200, 200, 0) }"
                        " to { background: rgb(0, 200, 200) } }",
                .headers = {policy}});
  // --css carries no !important here, yet it must beat the page's red.
  const RunResult run =
      Run({"--css=body { background: rgb(0, 160, 0) }", "--hide=#ad", "--no-animations",
           server.Url("/page.html"), "80", "60", Out("shot.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const RgbImage image = ReadPng(Out("shot.png"));
  ASSERT_TRUE(image.valid);
  const auto colour = [&image](int x, int y) {
    const std::uint8_t* pixel = image.At(x, y);
    return std::array<int, 3>{pixel[0], pixel[1], pixel[2]};
  };
  // Below the 40 px divs: the page's red is replaced by the --css green.
  ExpectColour(colour(60, 50), {0, 160, 0}, "the style sheet");
  // Inside #ad: hidden, so the body's green shows through.
  ExpectColour(colour(20, 20), {0, 160, 0}, "the hidden element");
  // Inside #fade, at left 40 px: its animation is at its forwards end, not at its start of 200,
  // 200, 0.
  ExpectColour(colour(60, 20), {0, 200, 200}, "the finished animation");
}

// A failing preparation must leave no image and print only its error, with exit code 1.
TEST_F(Capture, AScriptThatThrowsEndsTheRunWithItsErrorAndNoImage) {
  const std::string page = Page("page.html", "<!DOCTYPE html><body>x</body>");
  // Each case pairs its options with the exact standard error it must give.
  struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--js=throw new Error('the banner would not close')"},
       "vornesk: Error: the banner would not close.\n"},
      {{"--js=document.body.style.color = 'red'", "--js=nosuchname.x = 1"},
       "vornesk: ReferenceError: nosuchname is not defined.\n"},
      {{"--js=Promise.reject(new TypeError('late'))"}, "vornesk: TypeError: late.\n"},
      {{"--js=throw 'the banner stayed'"}, "vornesk: the banner stayed.\n"},
      {{"--hide=div:nth-child(x)"},
       "vornesk: SyntaxError: Failed to execute 'querySelectorAll' on 'Document': "
       "'div:nth-child(x)' is not a valid selector.\n"},
  };
  // The same page is used for every case; an empty work folder after each shows nothing is left
  // from a failed run.
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"file://" + page, "80", "60", Out("shot.png")});
    const RunResult run = Run(arguments);
    EXPECT_EQ(run.exitCode, 1) << c.message;
    // An Error's name comes before its message, a thrown string stands alone, a rejected promise
    // counts like a throw, and a bad --hide selector gives the browser's own SyntaxError.
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(IsEmptyFolder(Work())) << c.message;
  }
}

}  // namespace
}  // namespace vornesk::testing
