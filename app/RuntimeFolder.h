// A private folder of the run under TMPDIR (mode 0700), removed with
// everything in it when its owner goes. With a display and no desktop
// session's runtime folder, Qt would otherwise make one of its own under
// TMPDIR and leave it there.
#pragma once

#include <string>

namespace vornesk {

class TRuntimeFolder {
 public:
  TRuntimeFolder();
  ~TRuntimeFolder();

  TRuntimeFolder(const TRuntimeFolder&) = delete;
  TRuntimeFolder& operator=(const TRuntimeFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vornesk
