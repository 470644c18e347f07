// A command line that is wrong, and the one line standard error gets for it.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace vornesk {

// The command line is wrong: the message says what is wrong, without the
// program's name; the entry adds that and the pointer to --help.
class EUsageError : public Exception {
 public:
  using Exception::Exception;
};

// The line standard error gets for a usage error, without the line end.
std::string UsageErrorLine(const EUsageError& error);

}  // namespace vornesk
