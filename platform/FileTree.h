// Removing a file, or a folder with everything in it.
#pragma once

#include <string>

namespace vornesk {

// Removes a file or a directory tree without following symbolic links.
void RemoveTree(const std::string& path) noexcept;

}  // namespace vornesk
