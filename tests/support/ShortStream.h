// A stream that takes `room` bytes and then refuses, as a full disk does:
// the writers' short-write paths without a device to fill.
#pragma once

#include <cstddef>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace vornesk::testing {

class TShortStream : public TStream {
 public:
  explicit TShortStream(std::size_t room) : room_(room) {}
  void WriteBuffer(const void*, std::size_t count) override {
    if (count > room_) throw EWriteError();
    room_ -= count;
  }

 private:
  std::size_t room_;
};

}  // namespace vornesk::testing
