// What the options ask of the browser and of a page before it loads, and
// which answers of the page's own the options refuse.
#pragma once

#include <string>
#include <vector>

#include "app/Options.h"
#include "browser/Page.h"
#include "browser/PageSetup.h"

namespace vornesk {

// Switches for a browser started here.
std::vector<std::string> BrowserSwitches(const TOptions& options);

// What the page is told before it loads.
TPageSettings PageSettings(const TOptions& options);

// The load limit and the page settings of `options`.
void ConfigurePage(TPage& page, const TOptions& options);

// The text a message shows on standard error and in a result: CR LF is LF.
std::string WithoutCarriageReturns(std::string text);

// Whether the page's own answer ends the run.
bool RefusedDocument(const TDocumentResponse& document, bool failOnHttpError);

}  // namespace vornesk
