// What the user typed becomes an address the browser loads: the fix-up the
// system's browser control applied to addresses without a scheme.
#pragma once

#include <string>

namespace vornesk {

// An address with a scheme is taken as it is. Otherwise an existing local
// path becomes a file:// URL and anything else is a web address ("http://"
// in front). "localhost:8080/x" is a host and a port, not a scheme:
// a scheme is letters, digits, "+", "-" and "." after a first letter, then
// ":", unless what follows the colon is a port (digits up to "/", "?", "#"
// or the end) and the name before it is not a scheme browsers know ("tel:123"
// stays a telephone number).
std::string FixUpAddress(const std::string& address);

// Whether `address` starts with a scheme by the rule above.
bool StartsWithScheme(const std::string& address);

}  // namespace vornesk
