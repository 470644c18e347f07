/*
 * Walks the tree depth-first with nftw, removing each child before its folder and ignoring any
 * failure.
 */
#include "platform/FileTree.h"

#include <ftw.h>

#include <cstdio>

namespace vornesk {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

}  // namespace

void RemoveTree(const std::string& path) noexcept {
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace vornesk
