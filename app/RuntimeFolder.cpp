/*
 * Makes a uniquely named folder under the system temporary folder with mkdtemp and removes it,
 * with its contents, on destruction. Path stays empty when either step fails.
 */
#include "app/RuntimeFolder.h"

#include <cstdlib>
#include <filesystem>

namespace vornesk {

TRuntimeFolder::TRuntimeFolder() {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return;
  std::string pattern = (temporary / "vornesk-runtime-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TRuntimeFolder::~TRuntimeFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vornesk
