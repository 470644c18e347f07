/*
 * Reads and checks the values options are given: numbers, selectors, name/value pairs,
 * credentials, proxy and browser addresses, output templates and files named after @. Each reader
 * either returns the value or throws EUsageError, through Invalid, Unreadable or UnknownName, and
 * each error message shows the value through Quote. Numbers pass a digits-only check before
 * std::from_chars parses them. A file after @ is read through ReadFileBounded, under the
 * kMostArgumentFileBytes limit, while CheckReadable only tests the path.
 */
#include "app/OptionValues.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "app/CommandLine.h"
#include "platform/ReadBounded.h"

namespace vornesk {

namespace {

bool HasLineBreakOrNul(std::string_view text) {
  // The view is built with an explicit length of 3 so that the NUL is part of the set. A plain C
  // string would end at that NUL and leave only \r and \n.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The characters of an HTTP token, such as a header or cookie name.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Letters, digits and this punctuation make up the token characters of HTTP; a space, colon or
    // slash makes the name invalid.
    if (!alphanumeric && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// error is an errno value, and its system message ends the text.
[[noreturn]] void Unreadable(std::string_view subject, const std::string& path, int error) {
  throw EUsageError("cannot read " + Quote(path) + " for " + std::string(subject) + ": " +
                    SysErrorMessage(error));
}

// A value is a style sheet or a script: anything larger is a mistake
// (/dev/zero, a disk image), refused before it fills the memory.
std::string ReadArgumentFile(std::string_view subject, const std::string& path) {
  // An empty path comes from "@" alone, so the message shows "@" as the value.
  if (path.empty()) Invalid(subject, "@", "a file name is expected after @");
  try {
    // A file past the bound gets a message with the bound's size; any other read failure gets the
    // system's reason.
    return ReadFileBounded(path, kMostArgumentFileBytes);
  } catch (const EInputTooLarge& error) {
    throw EUsageError("the file " + Quote(path) + " for " + std::string(subject) +
                      " is larger than " + SizeText(error.Bound()));
  } catch (const EInputError& error) {
    Unreadable(subject, path, error.Code());
  }
}

}  // namespace

std::string Quote(std::string_view value) {
  constexpr std::size_t kShown = 60;
  // At most 60 bytes are shown. If the byte at the cut is a UTF-8 continuation byte (10xxxxxx),
  // the cut moves back to the start of that sequence. For example, with 59 ASCII bytes followed by
  // a two-byte character, end goes from 60 to 59.
  std::size_t end = std::min(value.size(), kShown);
  // Never cut a UTF-8 sequence in two.
  while (end < value.size() && end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80)
    --end;
  std::string quoted = "\"";
  // The hex digits for the \xNN form of control bytes.
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : value.substr(0, end)) {
    const auto byte = static_cast<unsigned char>(c);
    // Common control characters get their short escapes. Quotes and backslashes are escaped so the
    // quoting reads unambiguously. Other control bytes and DEL become \xNN: 0x1B gives 1 from the
    // high half and b from the low half, so "\x1b".
    if (c == '\n')
      quoted += "\\n";
    else if (c == '\r')
      quoted += "\\r";
    else if (c == '\t')
      quoted += "\\t";
    else if (c == '"' || c == '\\')
      quoted += std::string("\\") + c;
    else if (byte < 0x20 || byte == 0x7F)
      quoted += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
    else
      quoted += c;
  }
  // "..." inside the quotes marks a value that was shortened.
  if (end < value.size()) quoted += "...";
  return quoted + "\"";
}

void Invalid(std::string_view subject, std::string_view value, std::string_view expected) {
  throw EUsageError("invalid value " + Quote(value) + " for " + std::string(subject) + ": " +
                    std::string(expected));
}

void RefuseLineBreaks(std::string_view subject, std::string_view value) {
  if (HasLineBreakOrNul(value)) Invalid(subject, value, "line breaks and NUL are not allowed");
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // A text of only spaces and tabs gives an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> WholeNumber(std::string_view text, std::int64_t largest) {
  // At most 18 digits keeps any value below the int64 maximum of about 9.2e18, so from_chars
  // cannot overflow here, and its result needs no check. Leading zeros are allowed: "007" gives 7.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos)
    return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  // largest itself is accepted.
  if (value > largest) return std::nullopt;
  return value;
}

std::optional<double> DecimalNumber(std::string_view text) {
  // Only digits and at most one dot pass, so signs, exponents and "inf" are refused before
  // parsing. ".5" passes, and "." alone is refused.
  if (text.empty() || text.find_first_not_of("0123456789.") != text.npos ||
      std::count(text.begin(), text.end(), '.') > 1 || text == ".")
    return std::nullopt;
  double value = 0;
  // The fixed format refuses an exponent. Requiring end to reach the end of the text refuses
  // anything from_chars left unread.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool PlausibleSelector(std::string_view selector) {
  if (Trimmed(selector).empty()) return false;
  // A stack of the closing brackets still expected, innermost last.
  std::vector<char> open;
  char quote = 0;
  for (std::size_t i = 0; i < selector.size(); ++i) {
    const char c = selector[i];
    if (c == '\0') return false;
    // A backslash skips the next character, even a quote or a bracket. A trailing backslash just
    // ends the loop.
    if (c == '\\') {
      ++i;  // an escaped character stands for itself
      continue;
    }
    // Inside quotes, brackets do not count, and only the same kind of quote closes them.
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      open.push_back(c == '(' ? ')' : ']');
    } else if (c == ')' || c == ']') {
      // A closer must match the innermost opener: "a[b)" fails here. An unclosed opener, as in
      // "div:not(.x", fails at the final check instead.
      if (open.empty() || open.back() != c) return false;
      open.pop_back();
    }
  }
  return quote == 0 && open.empty();
}

std::string Selector(std::string_view subject, const std::string& value) {
  if (!PlausibleSelector(value)) Invalid(subject, value, "a CSS selector is expected");
  return value;
}

TNameValue NameValue(std::string_view subject, const std::string& value, char separator,
                     std::string_view expected) {
  RefuseLineBreaks(subject, value);
  // The split is at the first separator, so the value may hold it again: "a=b=c" gives the name
  // "a" and the value "b=c".
  const auto at = value.find(separator);
  if (at == std::string::npos) Invalid(subject, value, expected);
  TNameValue pair{value.substr(0, at), value.substr(at + 1)};
  if (!IsToken(pair.name)) Invalid(subject, value, expected);
  return pair;
}

TCredentials Credentials(std::string_view subject, const std::string& value) {
  // The message text is built without the value. The split is at the first colon, so a password
  // may hold colons.
  const std::string invalid = "invalid value for " + std::string(subject) + ": ";
  if (HasLineBreakOrNul(value)) throw EUsageError(invalid + "line breaks and NUL are not allowed");
  const auto at = value.find(':');
  // An empty user (":pw") is refused, while an empty password ("user:") is accepted.
  if (at == std::string::npos || at == 0) throw EUsageError(invalid + "USER:PASSWORD is expected");
  return TCredentials{value.substr(0, at), value.substr(at + 1)};
}

std::string TextOrFile(std::string_view subject, const std::string& value) {
  // "@" alone gives an empty path, which ReadArgumentFile refuses.
  if (value.starts_with("@")) return ReadArgumentFile(subject, value.substr(1));
  return value;
}

// A FIFO's writer would take an open for its reader and write into a pipe
// that closes at once: the list is only looked at here.
void CheckReadable(std::string_view subject, const std::string& path) {
  if (path.empty()) Invalid(subject, "@", "a file name is expected after @");
  struct stat status {};
  // stat follows symbolic links, so a link to a readable file passes.
  if (stat(path.c_str(), &status) != 0) Unreadable(subject, path, errno);
  // A directory passes stat and may pass access, so it is refused here with EISDIR's message.
  if (S_ISDIR(status.st_mode)) Unreadable(subject, path, EISDIR);
  if (access(path.c_str(), R_OK) != 0) Unreadable(subject, path, errno);
}

void CheckProxyAddress(std::string_view subject, const std::string& value) {
  const auto invalid = [&] {
    Invalid(subject, value, "a proxy address such as http://127.0.0.1:3128 is expected");
  };
  const auto separator = value.find("://");
  if (separator == std::string::npos) invalid();
  const std::string scheme = LowerCaseAscii(std::string_view(value).substr(0, separator));
  if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks5") invalid();
  std::string_view rest = std::string_view(value).substr(separator + 3);
  std::string_view host;
  // A bracketed host must hold at least one character, and only hex digits, colons and dots. "[]"
  // fails on close == 1. The host kept includes both brackets.
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos || close == 1 ||
        rest.substr(1, close - 1).find_first_not_of("0123456789abcdefABCDEF:.") !=
            std::string_view::npos)
      invalid();
    host = rest.substr(0, close + 1);
  } else {
    // An unbracketed host runs to the first colon or to the end.
    host = rest.substr(0, rest.find(':'));
    if (host.empty() ||
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-._") != std::string_view::npos)
      invalid();
  }
  // Once the host is removed, what is left is empty or must be ":PORT".
  rest.remove_prefix(host.size());
  if (rest.empty()) return;
  // The port is 1 to 65535. "h:3128" leaves ":3128", which gives 3128. "h:" leaves ":", whose
  // empty number fails. "[::1]x" fails because "x" does not start with ":".
  const auto port = WholeNumber(rest.substr(1), 65535);
  if (!rest.starts_with(":") || !port || *port == 0) invalid();
}

void CheckOutputTemplate(std::string_view subject, const std::string& value) {
  RefuseLineBreaks(subject, value);
  // A "}" reached here lies outside any field, because a field's closing brace is jumped over.
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] == '}') Invalid(subject, value, "a \"}\" without its \"{\"");
    if (value[at] != '{') continue;
    // The next brace after "{" must be "}": "{{n}" and an unclosed "{n" are refused.
    const auto close = value.find_first_of("{}", at + 1);
    if (close == std::string::npos || value[close] == '{')
      Invalid(subject, value, "a \"{\" without its \"}\"");
    const std::string_view field = std::string_view(value).substr(at + 1, close - at - 1);
    // Field names are compared exactly, so "{N}" and the empty "{}" are unknown.
    if (std::find(std::begin(kOutputTemplateFields), std::end(kOutputTemplateFields), field) ==
        std::end(kOutputTemplateFields))
      Invalid(subject, value,
              "unknown field {" + std::string(field) +
                  "}; the fields are {n}, {host}, {slug}, {width} and {height}");
    // at jumps to the closing brace; for "out-{n}.png" the scan moves from 4 to 6 and goes on at
    // 7.
    at = close;
  }
}

void UnknownName(std::string_view what, std::string_view value,
                 const std::vector<std::string>& closest) {
  std::string message = "unknown " + std::string(what) + " " + Quote(value);
  // The first suggestion brings in the "; the closest are: " text. With no suggestions the message
  // ends after the quoted value.
  for (std::size_t i = 0; i < closest.size(); ++i)
    message += (i == 0 ? "; the closest are: " : ", ") + closest[i];
  throw EUsageError(message);
}

void CheckBrowserValue(std::string_view subject, const std::string& value) {
  RefuseLineBreaks(subject, value);
  // Without "://" the value is a program, and only the line-break check applies.
  if (value.find("://") == std::string::npos) return;  // a program
  std::string_view rest = value;
  for (;;) {
    const auto comma = rest.find(',');
    const std::string_view endpoint = Trimmed(rest.substr(0, comma));
    if (!(endpoint.starts_with("ws://") || endpoint.starts_with("wss://") ||
          endpoint.starts_with("http://") || endpoint.starts_with("https://")) ||
        endpoint.find("://") + 3 == endpoint.size())
      Invalid(subject, value,
              "a program, or ws:// or http:// endpoints separated by commas, is expected");
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace vornesk
