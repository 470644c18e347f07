#include "app/BackgroundWriter.h"

#include <QMetaObject>
#include <algorithm>
#include <memory>

#include "app/Output.h"
#include "platform/Exceptions.h"

namespace vornesk {

TBackgroundWriter::TBackgroundWriter(int threads) : most_(std::max(1, threads)) {}

TBackgroundWriter::~TBackgroundWriter() {
  Halt();
}

void TBackgroundWriter::Write(TBitmap capture, TOutputTarget target, TGuardian* guardian,
                              TDone done) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // A thread woken and not yet running still counts as idle: the tasks
  // waiting tell whether one more is needed. It is started before the task
  // is queued, so that a thread the system refuses leaves nothing behind.
  if (static_cast<int>(tasks_.size()) + 1 > idle_ && static_cast<int>(threads_.size()) < most_)
    threads_.emplace_back([this] { Work(); });
  tasks_.push_back({std::move(capture), std::move(target), guardian, std::move(done)});
  ++pending_;
  wake_.notify_one();
}

void TBackgroundWriter::Stop() {
  Halt();
  // A file renamed into place just before the stop stays, so it is reported.
  Deliver();
}

void TBackgroundWriter::Halt() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_ -= static_cast<int>(tasks_.size());
    tasks_.clear();
  }
  stop_ = true;
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void TBackgroundWriter::Deliver() {
  std::deque<TOutcome> outcomes;
  {
    std::lock_guard lock(mutex_);
    outcomes.swap(finished_);
  }
  for (TOutcome& outcome : outcomes) {
    --pending_;
    if (!outcome.cutShort) outcome.done(outcome.failure);
  }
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
    bool cutShort = false;
    try {
      WriteImage(task.capture, task.target, task.guardian, &stop_);
    } catch (const EAbort&) {
      cutShort = true;
    } catch (...) {
      failure = std::current_exception();
    }
    // The raster goes here, on this thread, rather than with the outcome.
    task.capture = TBitmap();
    {
      std::lock_guard lock(mutex_);
      finished_.push_back({std::move(task.done), failure, cutShort});
    }
    // Queued to an object of the loop's thread: once the writer is gone, Qt
    // drops what was not delivered, and a stop has delivered it already.
    QMetaObject::invokeMethod(
        &loop_, [this] { Deliver(); }, Qt::QueuedConnection);
  }
}

}  // namespace vornesk
