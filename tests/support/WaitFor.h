// Waiting for something the test cannot be told about directly (a file
// appears, a process ends), by looking again and again within a bound so
// generous that only a hang reaches it: a slow machine must not change the
// outcome, only how long the test takes.
#pragma once

#include <chrono>
#include <thread>

namespace vornesk::testing {

// Long enough for anything a run does on a loaded machine under the
// sanitizers; reached only when what is waited for never comes.
inline constexpr std::chrono::seconds kPatience{60};

// Looks at `ready` every few milliseconds until it holds or `limit` has
// passed; returns whether it holds.
template <typename Predicate>
bool WaitFor(Predicate ready, std::chrono::milliseconds limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vornesk::testing
