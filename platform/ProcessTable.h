// The system's list of processes, read from /proc: enough to find every
// process a program started, wherever it moved since.
#pragma once

#include <sys/types.h>

#include <vector>

namespace vornesk {

struct TProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = 0;  // 'Z' for a process that ended and waits to be reaped
};

// Every process the system lists, with its parent and process group.
std::vector<TProcessEntry> ProcessTable();

// `root`, the members of its process group, and every descendant of any of
// them wherever it moved (a process may leave the group).
std::vector<pid_t> Family(pid_t root);

}  // namespace vornesk
