// The Chromium program the tests start themselves, as a browser elsewhere
// would be started: the headless shell that Debian's chromium-headless-shell
// installs (scripts/setup).
#pragma once

#include <filesystem>
#include <string>

namespace vornesk::testing {

inline const std::string kHeadlessShell = "/usr/lib/chromium/chromium-headless-shell";

// Its name in the process table, cut to the 15 characters the kernel keeps.
inline std::string HeadlessShellProcessName() {
  return std::filesystem::path(kHeadlessShell).filename().string().substr(0, 15);
}

}  // namespace vornesk::testing
