// Runs the Qt event loop of an in-process test until what it waits for has
// happened, within a bound, so that a hang fails the test instead of
// blocking it.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace vornesk::testing {

// Runs the event loop until `done` holds or `limit` has passed; returns
// whether `done` holds.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

}  // namespace vornesk::testing
