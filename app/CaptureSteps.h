// The steps every capture of a page takes, whether it is the one capture of
// a run or a line of a batch: what the options ask of the browser and of the
// page before it loads, and what happens once it is ready (its answer
// checked, the preparation, the scroll bars hidden, the picture written).
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/Options.h"
#include "browser/Page.h"
#include "browser/PageSetup.h"

namespace vornesk {

class TBackgroundWriter;

// Switches for a browser started here.
std::vector<std::string> BrowserSwitches(const TOptions& options);

// What the page is told before it loads.
TPageSettings PageSettings(const TOptions& options);

// The load limit and the page settings of `options`.
void ConfigurePage(TPage& page, const TOptions& options);

// Whether the page's own answer ends the run.
bool RefusedDocument(const TDocumentResponse& document, bool failOnHttpError);

// Once the page is ready: refuses an answer the options do not accept,
// prepares the page, hides its scroll bars and writes the capture to `path`;
// then `done` with whether a file was written, or `failed`. `drawn`, when
// given, runs once the picture is in hand and the page has nothing more to
// give, before the picture is written. `guardian`, when given, removes a
// half-written file should the run be killed. `background`, when given,
// encodes and writes the picture off the event loop.
void CapturePage(TPage& page, const TOptions& options, const std::string& path,
                 std::function<void(bool written)> done,
                 std::function<void(std::exception_ptr)> failed, std::function<void()> drawn = {},
                 TGuardian* guardian = nullptr, TBackgroundWriter* background = nullptr);

}  // namespace vornesk
