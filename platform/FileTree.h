// Removing a folder with everything in it.
#pragma once

#include <string>

namespace vornesk {

// Removes a directory tree without following symbolic links.
void RemoveTree(const std::string& path) noexcept;

}  // namespace vornesk
