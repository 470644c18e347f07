// Language tags for --lang: BCP 47 in the shapes browsers and pages use,
// language[-Script][-REGION][-variant...], such as de, de-DE, zh-Hans-CN or
// es-419.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vornesk {

// Whether the text is such a tag: a language of 2 or 3 letters, then an
// optional script of 4 letters, an optional region of 2 letters or 3 digits,
// and variants (5 to 8 letters or digits, or a digit and 3 more), none twice.
// Letter case does not matter; nothing else is accepted.
bool IsLanguageTag(std::string_view text);

// The tag in its usual letter case (de-DE, zh-Hans-CN), or nullopt when the
// text is not a tag.
std::optional<std::string> CanonicalLanguageTag(std::string_view text);

// The tag a system locale name stands for, as people copy it from LANG
// (de_DE, en_US.UTF-8, sr_RS@latin), or nullopt when there is none.
std::optional<std::string> LanguageTagOfLocaleName(std::string_view text);

// The Accept-Language value for a tag: the tag, then its language alone a
// little less preferred ("de-DE,de;q=0.9"); just the language for a tag of
// one part. Throws EConvertError when the text is not a tag.
std::string AcceptLanguage(std::string_view tag);

}  // namespace vornesk
