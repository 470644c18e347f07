// Reading the values options are given: numbers, selectors, name/value pairs
// and files after @. Each reader refuses a bad value with an EUsageError that
// names what was given it (`subject`: "--timeout", "VORNESK_BROWSER").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/UsageError.h"

namespace vornesk {

// The most a file given as --css=@FILE or --js=@FILE may hold: far more than
// any style sheet or script, far less than the memory.
constexpr std::size_t kMostArgumentFileBytes = std::size_t{16} << 20;

struct TNameValue {
  std::string name;
  std::string value;
  bool operator==(const TNameValue&) const = default;
};

struct TCredentials {
  std::string user;
  std::string password;
  bool operator==(const TCredentials&) const = default;
};

// A value as a message shows it: in quotes, escaped so that the message
// stays on one line and reads unambiguously, long values shortened.
std::string Quote(std::string_view value);

// Throws "invalid value "VALUE" for SUBJECT: EXPECTED".
[[noreturn]] void Invalid(std::string_view subject, std::string_view value,
                          std::string_view expected);

// Refuses line breaks and NUL, which would let a value add headers of its own.
void RefuseLineBreaks(std::string_view subject, std::string_view value);

// The text without its leading and trailing spaces and tabs.
std::string_view Trimmed(std::string_view text);

// Decimal digits only, no sign, no spaces; nullopt when it is not one or is
// larger than `largest`.
std::optional<std::int64_t> WholeNumber(std::string_view text, std::int64_t largest);

// Digits with an optional fraction ("30", "2.5", ".5"); no sign, exponent,
// infinity or hexadecimal.
std::optional<double> DecimalNumber(std::string_view text);

// Whether a selector is plainly malformed: empty, or brackets, parentheses
// or quotes that do not pair up. The browser checks it fully.
bool PlausibleSelector(std::string_view selector);

// The value when it is a plausible selector.
std::string Selector(std::string_view subject, const std::string& value);

// "NAME<separator>VALUE" with NAME an HTTP token, the value as given.
TNameValue NameValue(std::string_view subject, const std::string& value, char separator,
                     std::string_view expected);

// "USER:PASSWORD"; the message never repeats the password.
TCredentials Credentials(std::string_view subject, const std::string& value);

// The value, or for "@FILE" the file's whole text, read now so that a
// missing file is a usage error before anything starts.
std::string TextOrFile(std::string_view subject, const std::string& value);

// A file to read later must be there and readable now; it is not opened.
void CheckReadable(std::string_view subject, const std::string& path);

// scheme://host[:port] with the scheme http, https, socks4 or socks5, the
// host a name, an IPv4 address or an IPv6 one in brackets; nothing else.
void CheckProxyAddress(std::string_view subject, const std::string& value);

// The fields an output template may hold, each written in braces: {n}.
inline constexpr std::string_view kOutputTemplateFields[] = {"n", "host", "slug", "width",
                                                             "height"};

// Text with fields of kOutputTemplateFields in braces; refuses another
// field, a brace without its partner, line breaks and NUL.
void CheckOutputTemplate(std::string_view subject, const std::string& value);

// Throws "unknown WHAT "VALUE"; the closest are: A, B, C" (without the
// second part when there is nothing close).
[[noreturn]] void UnknownName(std::string_view what, std::string_view value,
                              const std::vector<std::string>& closest);

// A program, or DevTools endpoints (ws://, wss://, http://, https://)
// separated by commas.
void CheckBrowserValue(std::string_view subject, const std::string& value);

}  // namespace vornesk
