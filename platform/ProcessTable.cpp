/*
 * Reads each numeric /proc entry's stat file for state, parent and process group, then gathers a
 * process's group and every descendant from one such snapshot; a process started after the
 * snapshot is left out.
 */
#include "platform/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace vornesk {

std::vector<TProcessEntry> ProcessTable() {
  std::vector<TProcessEntry> table;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return table;
  while (const dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only names that are wholly a positive number are processes; self and the other /proc files
    // are skipped.
    if (pid <= 0 || *end != '\0') continue;
    const std::string statPath = std::string("/proc/") + entry->d_name + "/stat";
    const int fd = open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
    // A process that ended after readdir listed it cannot be opened and is skipped.
    if (fd < 0) continue;
    char buffer[512];
    const ssize_t length = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (length <= 0) continue;
    buffer[length] = '\0';
    // The command name may hold spaces and parentheses: the fields that
    // follow start after the last ")".
    const char* close = std::strrchr(buffer, ')');
    if (close == nullptr) continue;
    char state = 0;
    long parent = 0, group = 0;
    // An entry is kept only when state, parent and group all parse.
    if (std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) == 3)
      table.push_back(
          {static_cast<pid_t>(pid), static_cast<pid_t>(parent), static_cast<pid_t>(group), state});
  }
  return table;
}

std::vector<pid_t> Family(pid_t root) {
  const std::vector<TProcessEntry> table = ProcessTable();
  std::vector<pid_t> family{root};
  for (const TProcessEntry& entry : table)
    if (entry.group == root && entry.pid != root) family.push_back(entry.pid);
  // family grows during the walk, so indexing reaches each added pid in turn; the find keeps any
  // pid from being added twice.
  for (std::size_t i = 0; i < family.size(); ++i)
    for (const TProcessEntry& entry : table)
      if (entry.parent == family[i] &&
          std::find(family.begin(), family.end(), entry.pid) == family.end())
        family.push_back(entry.pid);
  return family;
}

}  // namespace vornesk
