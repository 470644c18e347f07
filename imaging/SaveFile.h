// How every writer puts its file at the output path: the output file is
// created first, so that a path that cannot be written fails before any work
// is done; the writer fills it; and only a completely written file is put at
// the path (see platform/OutputFile.h for how, and for the paths written in
// place). A failure on the way leaves the path as it was.
#pragma once

#include <string>
#include <utility>

#include "platform/OutputFile.h"
#include "platform/Stream.h"

namespace vornesk {

// `write` receives the output file as a stream. Raises EFCreateError when
// the file cannot be created and EWriteError when it cannot be written or
// put at the path; whatever `write` raises passes through. `guardian`, when
// given, removes a half-written file should the program be killed.
template <class Write>
void SaveFile(const std::string& path, Write&& write, TGuardian* guardian = nullptr) {
  TOutputFile file(path, guardian);
  std::forward<Write>(write)(static_cast<TStream&>(file));
  file.Commit();
}

}  // namespace vornesk
