/*
 * Builds the --help text. Fixed prose about usage, formats, exit status and examples surrounds a
 * section generated from OptionTable. In that section rows are printed in table order, a heading
 * is written each time row.group changes, and each option name is padded to a 30-character column
 * with its help wrapped at 79 characters. A closing paragraph lists the run-wide options from the
 * same table, so a new row there shows up in both places.
 */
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
  // lineLength starts at `column` because the first line of text follows a name that is already
  // padded to that column.
  std::string result;
  std::size_t lineLength = column;
  // `first` means nothing is on the current line yet. It blocks a break before a line's first word
  // and the space that would otherwise precede that word.
  bool first = true;
  while (!text.empty()) {
    // Words are split at single spaces, so two spaces in a row yield an empty word and keep an
    // extra space.
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The check is skipped for a line's first word, so a word longer than the room is never
    // broken: it stays on its line and runs past `width`. With column 30 and width 79, at most 49
    // characters of text fit on a line.
    if (!first && lineLength + 1 + word.size() > width) {
      // A continuation line starts with `column` spaces, lining up under the help column.
      result.append("\n").append(column, ' ');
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
    // With no space left, the rest of the text was the last word and the loop ends.
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  return result;
}

// The options a batch line cannot give, from the table.
std::string RunWideOptions() {
  // Each row whose scope is not kCapture adds " --name,". The fixed " --device=list" closes the
  // list, giving " --a, --b, --device=list". The leading space is what separates the list from
  // "whole run:" in the closing paragraph.
  std::string names;
  for (const TOptionRow& row : OptionTable())
    if (row.scope != TOptionScope::kCapture) names.append(" --").append(row.name).append(",");
  return names + " --device=list";
}

}  // namespace

std::string HelpText() {
  constexpr std::size_t kColumn = 30;
  constexpr std::size_t kWidth = 79;
  // The size limit is built from kMostArgumentFileBytes, so the help always states the limit the
  // reading code enforces.
  std::string text =
      "Usage: vornesk [OPTION...] URL [WIDTH HEIGHT [OUTPUT]]\n"
      "       vornesk --batch=FILE|- [OPTION...]\n"
      "\n"
      "Loads the page at URL in headless Chromium, renders it at WIDTH x HEIGHT\n"
      "pixels and writes it to OUTPUT as PNG, JPEG, BMP or WebP.\n"
      "\n"
      "Arguments:\n"
      "  URL      any address Chromium loads; without a scheme, an existing local\n"
      "           path becomes a file:// address, anything else gets http://\n"
      "  WIDTH    the image width in pixels (default 1024, or the device's)\n"
      "  HEIGHT   the image height in pixels (default 768, or the device's); both\n"
      "           are decimal, or hexadecimal after $, x or 0x, with optional\n"
      "           leading spaces and sign; anything else (800px) means the default\n"
      "  OUTPUT   the image file (default out.png); unless --format is given, its\n"
      "           extension chooses the format in any letter case: .png, .jpg or\n"
      "           .bmp; - writes the image to standard output (PNG unless --format)\n"
      "Empty arguments are dropped first; arguments after OUTPUT are ignored.\n"
      "\n"
      "Options stand before URL, one argument each: --NAME or --NAME=VALUE.\n"
      "Every argument that starts with --, and -h, is an option, until the first\n"
      "other argument or a lone -- (dropped). So an address may start with a\n"
      "single - (-page.html), and after -- even -h and --help are addresses.\n"
      "An argument after URL that starts with -- is no option (with a warning).\n"
      "An option given twice takes the last value, except those marked\n"
      "(repeatable). A value @FILE for --css and --js reads the file, which\n"
      "may hold at most " +
      SizeText(kMostArgumentFileBytes) +
      ". Options that contradict each other or\n"
      "the output (--quality for PNG, --selector with --full-page) are refused.\n";
  // group starts empty, so the first row writes a heading unless its own group is empty. A group
  // that reappears later in the table gets a second heading.
  std::string_view group;
  for (const TOptionRow& row : OptionTable()) {
    if (row.group != group) {
      group = row.group;
      text.append("\n").append(group).append(":\n");
    }
    std::string name = "  --";
    name.append(row.name);
    // A row with no placeholder shows a bare --NAME.
    if (!row.placeholder.empty()) name.append("=").append(row.placeholder);
    std::string meaning(row.help);
    if (row.kind == TOptionKind::kRepeatable) meaning += " (repeatable)";
    // At least two spaces must separate a name from its help. A 28-character name is padded with 2
    // spaces; a 29-character one goes on a line of its own, and its help starts on the next line
    // at column 30.
    if (name.size() + 2 > kColumn) {
      text += name + "\n" + std::string(kColumn, ' ');
    } else {
      text += name + std::string(kColumn - name.size(), ' ');
    }
    text += Wrap(meaning, kColumn, kWidth) + "\n";
  }
  // Column 0 leaves the continuation lines of this paragraph unindented. Wrap adds no final
  // newline.
  text.append("\n").append(
      Wrap("A line of --batch may give options of its own, which apply to that line on top of "
           "the run's, but not these, which apply to the whole run:" +
               RunWideOptions() + ".",
           0, kWidth));
  // The first "\n" ends the wrapped paragraph, and the second leaves a blank line before the
  // device-list note.
  text +=
      "\n"
      "\n"
      "--device=list prints one device a line: its name, a tab, WIDTHxHEIGHT,\n"
      "a tab, its scale, a tab, and mobile or desktop.\n"
      "\n"
      "Formats:\n"
      "  PNG    the default; transparent with --omit-background\n"
      "  JPEG   quality 100 unless --quality\n"
      "  BMP\n"
      "  WebP   with --format=webp: lossless at quality 100, lossy below it;\n"
      "         transparent with --omit-background; at most 16383 pixels a side\n"
      "\n"
      "Exit status:\n"
      "  0  the image was written, or the help, the version or the devices were\n"
      "     shown\n"
      "  1  no image was written because of an error during the run\n"
      "  2  the command line is wrong; nothing was started\n"
      "\n"
      "Environment:\n"
      "  VORNESK_BROWSER   the browser, as --browser (which wins over it)\n"
      "\n"
      "Examples:\n"
      "  vornesk https://example.org 1280 800 shot.png\n"
      "  vornesk --full-page --color-scheme=dark https://example.org 1280 800 dark.png\n"
      "  vornesk --format=jpg --quality=80 https://example.org 800 600 - > shot.jpg\n"
      "  vornesk --device=\"iPhone 15\" --lang=de-DE --timezone=Europe/Berlin \\\n"
      "      https://example.org\n"
      "  vornesk --batch=pages.txt --shard=1/4 --skip-existing --jobs=4\n";
  return text;
}

}  // namespace vornesk
