// The full help that --help prints, made from the table of options.
#pragma once

#include <string>

namespace vornesk {

// The full help, LF line ends, every line at most 79 characters.
std::string HelpText();

}  // namespace vornesk
