// Time and peak memory of whole captures through the built program, for
// large sizes and every format: the program's own peak resident size (from
// the kernel's VmHWM of the process, read until it exits), the peak
// of the whole process tree (the program and its browser, polled), both
// against the 32-bit raster of the image.
//
//   capture_bench [SIZE ...]      sizes are squares; default 4000 16380 20000
//
// Environment: VORNESK_BENCH_FORMATS (default "bmp png jpg").
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Diagonal stripes and rings: every tile differs, and the picture is not all
// one colour, so that the writers have real work.
const char* const kPage = R"(<!DOCTYPE html>
<html><head><style>
html, body { margin: 0; height: 100% }
body { background: repeating-linear-gradient(45deg, #c33 0 7px, #3c3 7px 13px, #33c 13px 29px),
                    repeating-radial-gradient(circle, #fff 0 5px, #000 5px 11px);
       background-blend-mode: difference }
</style></head><body></body></html>
)";

// The text of a file under /proc; empty once its process is gone.
std::string ProcText(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    std::fclose(file);
  }
  return text;
}

// A figure in kilobytes from a process's status ("VmRSS:", "VmHWM:"), or 0
// once it is gone.
long StatusKb(pid_t pid, const char* field) {
  const std::string status = ProcText(pid, "status");
  const auto at = status.find(field);
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(field));
}

long ResidentKb(pid_t pid) {
  return StatusKb(pid, "VmRSS:");
}

pid_t ParentOf(pid_t pid) {
  const std::string stat = ProcText(pid, "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  return std::atoi(stat.c_str() + close + 4);  // after ") S "
}

// The resident size of `root` and everything it started.
long TreeKb(pid_t root) {
  std::map<pid_t, pid_t> parents;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc))
      if (const pid_t pid = std::atoi(entry->d_name); pid > 0) parents[pid] = ParentOf(pid);
    closedir(proc);
  }
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents)
      if (tree.count(parent) && tree.insert(pid).second) grew = true;
  }
  long total = 0;
  for (const pid_t pid : tree) total += ResidentKb(pid);
  return total;
}

struct Result {
  int status = -1;
  double seconds = 0;
  long selfKb = 0;
  long treeKb = 0;
};

Result Capture(const std::string& program, const std::string& page, int size,
               const std::string& output, const fs::path& home) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", home.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const std::string side = std::to_string(size);
    execl(program.c_str(), program.c_str(), page.c_str(), side.c_str(), side.c_str(),
          output.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Result result;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      result.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return result;
    }
    // The kernel keeps the process's own peak (VmHWM); the last reading
    // before it exits is the peak of the whole run, the writing included.
    // The peak of wait4's usage would not do: it is the largest of the
    // process and everything it waited for, the browser's processes too.
    result.selfKb = std::max(result.selfKb, StatusKb(child, "VmHWM:"));
    result.treeKb = std::max(result.treeKb, TreeKb(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {4000, 16380, 20000};
  const char* formatList = std::getenv("VORNESK_BENCH_FORMATS");
  std::istringstream formats(formatList ? formatList : "bmp png jpg");
  std::vector<std::string> extensions;
  for (std::string format; formats >> format;) extensions.push_back(format);

  const fs::path work = fs::temp_directory_path() / ("capture_bench." + std::to_string(getpid()));
  fs::create_directories(work / "home");
  const fs::path page = work / "page.html";
  std::ofstream(page) << kPage;

  std::printf("%-7s %-6s %9s %12s %8s %12s %8s %s\n", "size", "format", "seconds", "own peak MB",
              "x raster", "tree peak MB", "x raster", "status");
  for (const int size : sizes)
    for (const std::string& extension : extensions) {
      const fs::path output = work / ("shot." + extension);
      const Result r = Capture(VORNESK_EXECUTABLE, "file://" + page.string(), size, output.string(),
                               work / "home");
      const double rasterMb = 4.0 * size * size / 1e6;
      std::printf("%-7d %-6s %9.1f %12.0f %8.2f %12.0f %8.2f %d\n", size, extension.c_str(),
                  r.seconds, r.selfKb * 1.024 / 1000, r.selfKb * 1.024 / 1000 / rasterMb,
                  r.treeKb * 1.024 / 1000, r.treeKb * 1.024 / 1000 / rasterMb, r.status);
      std::fflush(stdout);
      fs::remove(output);
    }
  fs::remove_all(work);
  return 0;
}
