// Readies a page that has loaded for its picture: the style sheets and
// scripts asked for on the command line, elements hidden, animations
// finished.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/Options.h"
#include "browser/Page.h"

namespace vornesk {

// The expressions that prepare the page, in the order they run: each style
// sheet, each script, the hiding, the finishing of animations. Empty when
// nothing was asked for.
std::vector<std::string> PreparationSteps(const TOptions& options);

// Runs the steps one after another, each within `limit`, then waits for the
// page to draw what they changed and runs `done`; or `failed` with the first
// step's error (a script's own error text), and nothing after it runs.
void PreparePage(TPage& WB, std::vector<std::string> steps, std::chrono::milliseconds limit,
                 std::function<void()> done, std::function<void(std::exception_ptr)> failed);

}  // namespace vornesk
