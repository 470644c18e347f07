/*
 * Checks the language tag helpers. CanonicalLanguageTag returns a tag of language, optional
 * script, region and variants in its canonical letter case, or nullopt, and IsLanguageTag must
 * agree with it. LanguageTagOfLocaleName turns a system locale name into a tag. AcceptLanguage
 * builds a header value from a tag and throws EConvertError for one that is refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/LanguageTag.h"
#include "platform/Exceptions.h"

namespace vornesk {
namespace {

// Each part has its own case: the language in lower case, the script with a capital first letter,
// the region in capitals. A region is two letters or three digits. A variant is five to eight
// letters or digits, or four beginning with a digit. A repeated script, region or variant is
// refused. So are extensions, private and irregular forms, and any character other than ASCII
// letters, digits and hyphens.
TEST(LanguageTag, AcceptsTheCommonShapesInAnyLetterCase) {
  struct Case {
    std::string text;
    std::optional<std::string> canonical;  // nullopt: refused
  };
  const std::vector<Case> cases = {
      {"de", "de"},
      {"de-DE", "de-DE"},
      {"en-US", "en-US"},
      {"de-de", "de-DE"},
      {"DE-de", "de-DE"},
      {"zh-Hans-CN", "zh-Hans-CN"},
      {"ZH-HANS-cn", "zh-Hans-CN"},
      {"zh-Hant", "zh-Hant"},
      {"es-419", "es-419"},
      {"fil-PH", "fil-PH"},
      {"yue-Hant-HK", "yue-Hant-HK"},
      {"ca-ES-valencia", "ca-ES-valencia"},
      {"de-CH-1996", "de-CH-1996"},
      {"sl-rozaj-biske", "sl-rozaj-biske"},
      {"sl-Latn-IT-nedis", "sl-Latn-IT-nedis"},

      {"", std::nullopt},
      {" ", std::nullopt},
      {"de_DE", std::nullopt},
      {"de DE", std::nullopt},
      {" de", std::nullopt},
      {"de ", std::nullopt},
      {"de-", std::nullopt},
      {"-de", std::nullopt},
      {"de--DE", std::nullopt},
      {"d", std::nullopt},
      {"deutsch", std::nullopt},
      {"d3", std::nullopt},
      {"de-D", std::nullopt},
      {"de-DEU", std::nullopt},
      {"es-41", std::nullopt},
      {"es-41a", std::nullopt},
      {"es-4190", "es-4190"},  // a variant of four, beginning with a digit
      {"de-Latn-Latn", std::nullopt},
      {"de-DE-DE", std::nullopt},
      {"de-DE-1996-1996", std::nullopt},  // a variant twice
      {"de-DE-toolongvariant", std::nullopt},
      {"en-US-u-ca-gregory", std::nullopt},  // extensions are not among the shapes
      {"x-private", std::nullopt},
      {"i-klingon", std::nullopt},
      {"de-DE\n", std::nullopt},
      {std::string("de\0DE", 5), std::nullopt},
      {"d\xc3\xa4", std::nullopt},
      {"de.UTF-8", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalLanguageTag(c.text), c.canonical) << '"' << c.text << '"';
    EXPECT_EQ(IsLanguageTag(c.text), c.canonical.has_value()) << '"' << c.text << '"';
  }
}

// Whatever follows a dot or an at sign is dropped, the underscore becomes a hyphen and the case is
// fixed. C, POSIX and names without a language give nullopt.
TEST(LanguageTag, ReadsTheTagOfASystemLocaleName) {
  struct Case {
    const char* text;
    std::optional<std::string> tag;
  };
  const std::vector<Case> cases = {
      {"de_DE", "de-DE"},
      {"en_US.UTF-8", "en-US"},
      {"pt_br.utf8", "pt-BR"},
      {"sr_RS@latin", "sr-RS"},
      {"de", "de"},
      {"de-DE", "de-DE"},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
      {"_DE", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LanguageTagOfLocaleName(c.text), c.tag) << '"' << c.text << '"';
}

// A tag longer than its language is followed by the bare language at q=0.9; a bare language stands
// alone.
TEST(LanguageTag, GivesTheAcceptLanguageValue) {
  struct Case {
    const char* tag;
    const char* header;
  };
  const std::vector<Case> cases = {
      {"de-DE", "de-DE,de;q=0.9"},
      {"de-de", "de-DE,de;q=0.9"},
      {"de", "de"},
      {"zh-Hans-CN", "zh-Hans-CN,zh;q=0.9"},
      {"es-419", "es-419,es;q=0.9"},
      {"ca-ES-valencia", "ca-ES-valencia,ca;q=0.9"},
  };
  for (const Case& c : cases) EXPECT_EQ(AcceptLanguage(c.tag), c.header) << c.tag;
  // An underscore form or an empty string is not a tag, so no header value is made.
  EXPECT_THROW(AcceptLanguage("de_DE"), EConvertError);
  EXPECT_THROW(AcceptLanguage(""), EConvertError);
}

}  // namespace
}  // namespace vornesk
