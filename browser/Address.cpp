#include "browser/Address.h"

#include <sys/stat.h>

#include <QString>
#include <QUrl>
#include <cctype>

#include "platform/Exceptions.h"

namespace vornesk {

namespace {

bool IsSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Digits up to "/", "?", "#" or the end: the port of a host:port address.
bool IsPort(const std::string& address, std::size_t from) {
  std::size_t i = from;
  while (i < address.size() && std::isdigit(static_cast<unsigned char>(address[i]))) ++i;
  if (i == from) return false;
  return i == address.size() || address[i] == '/' || address[i] == '?' || address[i] == '#';
}

// Schemes whose addresses may well be digits after the colon ("tel:123",
// "javascript:1"): never taken for a host and a port.
bool IsKnownScheme(const std::string& scheme) {
  static const char* const kKnown[] = {"about", "blob",        "data",       "file",   "ftp",
                                       "http",  "https",       "javascript", "mailto", "sms",
                                       "tel",   "view-source", "ws",         "wss",    "chrome"};
  for (const char* known : kKnown)
    if (QString::fromStdString(scheme).compare(known, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

bool StartsWithScheme(const std::string& address) {
  if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return false;
  std::size_t i = 1;
  while (i < address.size() && IsSchemeCharacter(address[i])) ++i;
  if (i >= address.size() || address[i] != ':') return false;
  // Example: "localhost:8080/x" has the unknown name "localhost" followed by a port, so it has no
  // scheme. "tel:123" is a known name and keeps its scheme. "localhost:" has no digits after the
  // colon and counts as a scheme.
  return IsKnownScheme(address.substr(0, i)) || !IsPort(address, i + 1);
}

std::string FixUpAddress(const std::string& address) {
  if (address.empty() || StartsWithScheme(address)) return address;
  struct stat info {};
  // stat succeeds for any existing path, folders included, so an existing name wins over a web
  // address spelled the same way.
  if (stat(address.c_str(), &info) == 0)
    return QUrl::fromLocalFile(QString::fromStdString(ExpandFileName(address)))
        .toString(QUrl::FullyEncoded)
        .toStdString();
  return "http://" + address;
}

}  // namespace vornesk
