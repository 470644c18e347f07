// The frame of the capture tests: the end-to-end frame (a private HOME,
// TMPDIR and working folder for each test, and the check that a run left
// nothing behind), and what those tests add to it.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/EndToEnd.h"

namespace vornesk::testing {

inline const std::string kVornesk = VORNESK_EXECUTABLE;

inline bool IsEmptyFolder(const std::filesystem::path& folder) {
  return std::filesystem::is_empty(folder);
}

// The end-to-end frame, with a desktop session's runtime folder at hand for
// the tests that give the program a display.
class Capture : public EndToEnd {
 protected:
  // A desktop session's runtime folder; without one Qt makes its own under
  // TMPDIR.
  std::string RuntimeFolder() {
    const std::filesystem::path folder = dir_.Path() / "runtime";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return folder.string();
  }
};

}  // namespace vornesk::testing
