// What a script run in a page gave back.
#pragma once

#include <QJsonObject>
#include <string>

namespace vornesk {

struct TEvaluation {
  bool ok = false;
  QJsonObject value;      // the protocol's RemoteObject
  std::string error;      // why not
  bool timedOut = false;  // no answer within the limit
};

}  // namespace vornesk
