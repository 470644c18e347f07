// The PNG family of exceptions. Each carries one text of pnglang.h.
#pragma once

#include <string>

#include "imaging/pnglang.h"
#include "platform/Exceptions.h"

namespace vornesk {

#define VORNESK_PNG_EXCEPTION(name) \
  class name : public Exception {   \
   public:                          \
    using Exception::Exception;     \
  }

VORNESK_PNG_EXCEPTION(EPNGHeaderNotPresent);
VORNESK_PNG_EXCEPTION(EPngError);
VORNESK_PNG_EXCEPTION(EPNGOutMemory);
VORNESK_PNG_EXCEPTION(EPNGInvalidNewSize);
VORNESK_PNG_EXCEPTION(EPngUnexpectedEnd);
VORNESK_PNG_EXCEPTION(EPngInvalidCRC);
VORNESK_PNG_EXCEPTION(EPngInvalidIHDR);
VORNESK_PNG_EXCEPTION(EPNGMissingMultipleIDAT);
VORNESK_PNG_EXCEPTION(EPNGZLIBError);
VORNESK_PNG_EXCEPTION(EPNGInvalidPalette);
VORNESK_PNG_EXCEPTION(EPNGInvalidFileHeader);
VORNESK_PNG_EXCEPTION(EPNGIHDRNotFirst);
VORNESK_PNG_EXCEPTION(EPNGSizeExceeds);
VORNESK_PNG_EXCEPTION(EPNGUnknownCriticalChunk);
VORNESK_PNG_EXCEPTION(EPNGUnknownCompression);
VORNESK_PNG_EXCEPTION(EPNGUnknownInterlace);
VORNESK_PNG_EXCEPTION(EPNGNoImageData);
// An image with a width or height of 0: PNG has no way to store it.
VORNESK_PNG_EXCEPTION(EPngEmptyImage);
// An interlace method or pixel layout the encoder does not produce.
VORNESK_PNG_EXCEPTION(EPngUnsupportedLayout);

#undef VORNESK_PNG_EXCEPTION

// Every PNG failure goes through here, so that each class is always raised
// with its own text.
template <class ExceptionClass>
[[noreturn]] void RaisePngError(const std::string& message) {
  throw ExceptionClass(message);
}

}  // namespace vornesk
