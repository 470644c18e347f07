#include "app/Help.h"

#include <cstddef>
#include <string_view>

#include "app/OptionTable.h"
#include "app/OptionValues.h"
#include "platform/ReadBounded.h"

namespace vornesk {

namespace {

// Breaks `text` into lines of at most `width` characters where it can, the
// later lines indented to `column`.
std::string Wrap(std::string_view text, std::size_t column, std::size_t width) {
  std::string result;
  std::size_t lineLength = column;
  bool first = true;
  while (!text.empty()) {
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    if (!first && lineLength + 1 + word.size() > width) {
      result += "\n" + std::string(column, ' ');
      lineLength = column;
      first = true;
    }
    if (!first) {
      result += ' ';
      ++lineLength;
    }
    result += word;
    lineLength += word.size();
    first = false;
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  return result;
}

}  // namespace

std::string HelpText() {
  constexpr std::size_t kColumn = 30;
  constexpr std::size_t kWidth = 79;
  std::string text =
      "Usage: vornesk [OPTION...] URL [WIDTH HEIGHT [OUTPUT]]\n"
      "       vornesk --batch=FILE|- [OPTION...]\n"
      "\n"
      "Loads the page at URL in headless Chromium, renders it at WIDTH x HEIGHT\n"
      "pixels and writes it to OUTPUT as PNG, JPEG or BMP.\n"
      "\n"
      "Arguments:\n"
      "  URL      any address Chromium loads; without a scheme, an existing local\n"
      "           path becomes a file:// address, anything else gets http://\n"
      "  WIDTH    the image width in pixels (default 1024)\n"
      "  HEIGHT   the image height in pixels (default 768); both are decimal, or\n"
      "           hexadecimal after $, x or 0x, with optional leading spaces and\n"
      "           sign; anything else (800px) quietly means the default\n"
      "  OUTPUT   the image file (default out.png); its extension chooses the\n"
      "           format in any letter case: .png, .jpg or .bmp; - writes the\n"
      "           image to standard output in the format of --format\n"
      "Empty arguments are dropped first; arguments after OUTPUT are ignored.\n"
      "\n"
      "Options stand before URL, one argument each: --NAME or --NAME=VALUE.\n"
      "They end at the first argument not starting with - or at a lone --.\n"
      "An option given twice takes the last value, except those marked\n"
      "(repeatable). A value @FILE for --css and --js reads the file, which\n"
      "may hold at most " +
      SizeText(kMostArgumentFileBytes) + ".\n";
  std::string_view group;
  for (const TOptionRow& row : OptionTable()) {
    if (row.group != group) {
      group = row.group;
      text.append("\n").append(group).append(":\n");
    }
    std::string name = "  --";
    name.append(row.name);
    if (!row.placeholder.empty()) name.append("=").append(row.placeholder);
    std::string meaning(row.help);
    if (row.kind == TOptionKind::kRepeatable) meaning += " (repeatable)";
    if (name.size() + 2 > kColumn) {
      text += name + "\n" + std::string(kColumn, ' ');
    } else {
      text += name + std::string(kColumn - name.size(), ' ');
    }
    text += Wrap(meaning, kColumn, kWidth) + "\n";
  }
  text +=
      "\n"
      "Formats: PNG (the default), JPEG (quality 100 unless --quality) and BMP.\n"
      "\n"
      "Exit status:\n"
      "  0  the image was written, or the help or the version was shown\n"
      "  1  no image was written because of an error during the run\n"
      "  2  the command line is wrong; nothing was started\n"
      "\n"
      "Environment:\n"
      "  VORNESK_BROWSER   the browser, as --browser (which wins over it)\n"
      "\n"
      "Examples:\n"
      "  vornesk https://example.org 1280 800 shot.png\n"
      "  vornesk --full-page --color-scheme=dark https://example.org 1280 800 dark.png\n"
      "  vornesk --format=jpg --quality=80 https://example.org 800 600 - > shot.jpg\n";
  return text;
}

}  // namespace vornesk
