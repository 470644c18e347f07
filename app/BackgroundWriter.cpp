#include "app/BackgroundWriter.h"

#include <QMetaObject>
#include <algorithm>
#include <memory>

#include "app/Capture.h"

namespace vornesk {

TBackgroundWriter::TBackgroundWriter(int threads) : most_(std::max(1, threads)) {}

TBackgroundWriter::~TBackgroundWriter() {
  Stop();
}

void TBackgroundWriter::Write(TBitmap capture, std::string path, TImageFormat format, int quality,
                              TGuardian* guardian, TDone done) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // A thread woken and not yet running still counts as idle: the tasks
  // waiting tell whether one more is needed. It is started before the task
  // is queued, so that a thread the system refuses leaves nothing behind.
  if (static_cast<int>(tasks_.size()) + 1 > idle_ && static_cast<int>(threads_.size()) < most_)
    threads_.emplace_back([this] { Work(); });
  tasks_.push_back(
      {std::move(capture), std::move(path), format, quality, guardian, std::move(done)});
  ++pending_;
  wake_.notify_one();
}

void TBackgroundWriter::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  stop_ = true;
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void TBackgroundWriter::Work() {
  for (;;) {
    TTask task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    std::exception_ptr failure;
    try {
      SaveCapture(task.capture, task.path, task.format, task.quality, task.guardian, &stop_);
    } catch (...) {
      failure = std::current_exception();
    }
    // The raster goes here, on this thread, rather than with the outcome.
    task.capture = TBitmap();
    // Queued to an object of the loop's thread: once the writer is gone, Qt
    // drops what was not delivered.
    QMetaObject::invokeMethod(
        &loop_,
        [this, done = std::move(task.done), failure] {
          --pending_;
          if (!stop_) done(failure);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace vornesk
