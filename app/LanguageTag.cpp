/*
 * Checks and canonicalises --lang tags. It splits the text at hyphens and walks the subtags in
 * order: a required language, then a script and a region taken only when their shape fits, then
 * every part left must be a distinct variant. Letter case is normalised along the way: language
 * and variants lower, script title case, region upper. The locale-name and Accept-Language helpers
 * both go through this same canonicaliser.
 */
#include "app/LanguageTag.h"

#include <algorithm>
#include <vector>

#include "platform/Exceptions.h"

namespace vornesk {

namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool AllLetters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), IsLetter);
}
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), IsDigit);
}
bool AllLettersOrDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsLetter(c) || IsDigit(c); });
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Lowered(std::string_view s) {
  std::string lowered(s);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), Lower);
  return lowered;
}

// Every hyphen yields a part, so a doubled, leading or trailing hyphen gives an empty subtag that
// fails every shape check. When dash is npos, dash - start exceeds the rest, so substr takes all
// that is left.
std::vector<std::string_view> Subtags(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash - start));
    if (dash == text.npos) return parts;
    start = dash + 1;
  }
}

bool IsVariant(std::string_view s) {
  if (s.size() >= 5 && s.size() <= 8) return AllLettersOrDigits(s);
  return s.size() == 4 && IsDigit(s[0]) && AllLettersOrDigits(s);
}

}  // namespace

std::optional<std::string> CanonicalLanguageTag(std::string_view text) {
  const std::vector<std::string_view> parts = Subtags(text);
  std::size_t at = 0;
  // Past the last part, next() gives an empty view, which matches no optional shape, so the script
  // and region checks need no bounds test.
  const auto next = [&]() { return at < parts.size() ? parts[at] : std::string_view(); };

  const std::string_view language = next();
  if (language.size() < 2 || language.size() > 3 || !AllLetters(language)) return std::nullopt;
  std::string tag = Lowered(language);
  ++at;

  if (const std::string_view script = next(); script.size() == 4 && AllLetters(script)) {
    tag += '-';
    tag += Upper(script[0]);
    tag += Lowered(script.substr(1));
    ++at;
  }
  // A part that is neither script nor region, such as "1996" in "de-1996", stays at `at` and is
  // then tried as a variant.
  if (const std::string_view region = next();
      (region.size() == 2 && AllLetters(region)) || (region.size() == 3 && AllDigits(region))) {
    tag += '-';
    for (const char c : region) tag += Upper(c);
    ++at;
  }
  std::vector<std::string> variants;
  for (; at < parts.size(); ++at) {
    if (!IsVariant(parts[at])) return std::nullopt;
    std::string variant = Lowered(parts[at]);
    // Compared after lower-casing, so "de-fonipa-FONIPA" is refused as a repeat.
    if (std::find(variants.begin(), variants.end(), variant) != variants.end()) return std::nullopt;
    tag += '-' + variant;
    variants.push_back(std::move(variant));
  }
  return tag;
}

bool IsLanguageTag(std::string_view text) {
  return CanonicalLanguageTag(text).has_value();
}

std::optional<std::string> LanguageTagOfLocaleName(std::string_view text) {
  // language[_territory][.codeset][@modifier]; the codeset and modifier have
  // no part in a language tag.
  std::string tag(text.substr(0, text.find_first_of(".@")));
  // "sr_RS@latin" is cut to "sr_RS", which becomes "sr-RS".
  std::replace(tag.begin(), tag.end(), '_', '-');
  return CanonicalLanguageTag(tag);
}

std::string AcceptLanguage(std::string_view tag) {
  const std::optional<std::string> canonical = CanonicalLanguageTag(tag);
  if (!canonical) throw EConvertError("\"" + std::string(tag) + "\" is not a language tag");
  const std::size_t dash = canonical->find('-');
  if (dash == std::string::npos) return *canonical;
  // For "zh-Hans-CN" the first dash is at 2, giving "zh-Hans-CN,zh;q=0.9".
  return *canonical + "," + canonical->substr(0, dash) + ";q=0.9";
}

}  // namespace vornesk
