#include "app/Dialogs.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "platform/Exceptions.h"

namespace vornesk {

namespace {

// Qt lays out "\n"; the texts themselves keep their CR LF.
QString DisplayText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace("\r\n", "\n");
  return shown;
}

// Standard error gets LF line ends; the texts keep the CR LF of their boxes.
std::string StderrText(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) result += text[i];
  return result;
}

void ShowBox(const std::string& caption, const std::string& text, QMessageBox::Icon icon) {
  if (!WindowMode()) {
    // The usage message is the only information; it reads as it is.
    std::cerr << (icon == QMessageBox::Information ? "" : "vornesk: ") << StderrText(text)
              << std::endl;
    return;
  }
  QMessageBox box(icon, QString::fromStdString(caption), DisplayText(text), QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

// Whether a local stream socket accepts connections: at `path` in the file
// system, or under that name in the abstract namespace.
bool Accepts(const std::string& path, bool abstract) {
  sockaddr_un address{};
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return false;
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + offset, path.c_str(), path.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), length) == 0;
  close(probe);
  return connected;
}

// ":N", ":N.S" or "unix:N": the local socket of X display N, on which the
// server listens both in the abstract namespace and as a file. True for a
// remote display, which is left to Qt.
bool XDisplayReachable(std::string_view display) {
  if (display.starts_with("unix:")) display.remove_prefix(4);
  if (!display.starts_with(":")) return true;
  display.remove_prefix(1);
  const std::string number(display.substr(0, display.find('.')));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
  const std::string path = "/tmp/.X11-unix/X" + number;
  return Accepts(path, true) || Accepts(path, false);
}

// A compositor's socket: WAYLAND_DISPLAY itself when it is a path, else that
// name in XDG_RUNTIME_DIR.
bool WaylandDisplayReachable(const std::string& display, const std::string& runtime) {
  if (display.starts_with("/")) return Accepts(display, false);
  return !runtime.empty() && Accepts(runtime + "/" + display, false);
}

}  // namespace

bool HasDisplay(const TEnvironmentVariables& environment) {
  return environment.IsSet("DISPLAY") || environment.IsSet("WAYLAND_DISPLAY");
}

bool DisplayReachable(const TEnvironmentVariables& environment) {
  if (environment.IsSet("QT_QPA_PLATFORM")) return true;
  // Qt tries Wayland first and X after it; either will do.
  if (environment.IsSet("WAYLAND_DISPLAY") &&
      WaylandDisplayReachable(environment.Value("WAYLAND_DISPLAY"),
                              environment.Value("XDG_RUNTIME_DIR")))
    return true;
  return environment.IsSet("DISPLAY") && XDisplayReachable(environment.Value("DISPLAY"));
}

std::string DisplayName(const TEnvironmentVariables& environment) {
  return environment.IsSet("DISPLAY") ? environment.Value("DISPLAY")
                                      : environment.Value("WAYLAND_DISPLAY");
}

bool WindowMode() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

std::string DialogCaption(TMsgDlgType type) {
  return type == TMsgDlgType::mtInformation ? "Information" : "Error";
}

void MessageDlg(const std::string& text, TMsgDlgType type) {
  ShowBox(DialogCaption(type), text,
          type == TMsgDlgType::mtInformation ? QMessageBox::Information : QMessageBox::Critical);
}

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

void ShowErrorBox(const std::string& message) {
  ShowBox(kApplicationTitle, ErrorBoxText(message), QMessageBox::Critical);
}

void ShowWarning(const std::string& text) {
  std::cerr << "vornesk: warning: " << StderrText(text) << std::endl;
}

std::string ExceptionText(std::exception_ptr error) {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    text = e.Message();
  } catch (const std::bad_alloc&) {
    text = EOutOfMemory().Message();
  } catch (const std::exception& e) {
    text = e.what();
  }
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

void ShowConsoleLine(const std::string& line) {
  std::cerr << "vornesk: console: " << line << std::endl;
}

}  // namespace vornesk
