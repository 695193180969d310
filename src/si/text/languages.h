#pragma once
// ISO 639 language codes: one canonical code per language, English names from
// the ISO 639-2 list of iso-codes, and display names from the locales ICU
// knows (the system's locale list).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Maps the alternative (bibliographic/terminologic) form of twenty codes onto
// the one the rest of the system uses ("ger" → "deu", "zho" → "chi", ...);
// every other code is returned unchanged. Expects a lower-case code.
std::string NormalizeLanguageCode(std::string_view code);

// English name of an ISO 639-2 code (case-insensitive), or the lower-cased
// code itself when the code is unknown.
std::string LanguageEnglishName(std::string_view code);

// One locale of the system's locale list.
struct TLangRec {
  std::string Name;          // display name of the language (UTF-8)
  uint32_t LocaleId = 0;     // Windows-style locale identifier (LCID), 0 when it has none
  std::string Abbreviation;  // three-letter ISO 639-2 code in lower case ("deu", "eng", "fra")
};

class TDVBLanguages {
 public:
  // Builds the list from ICU's available locales, with display names in the
  // language of `displayLocale` (an ICU locale name; empty: the user's locale).
  explicit TDVBLanguages(std::string_view displayLocale = {});

  // Display text for an audio or subtitle language code: "2ch" → "Dual
  // Channel", "ac3" → "Dolby Digital", else the first locale whose
  // abbreviation matches, else LanguageEnglishName.
  std::string LanguageName(std::string_view code) const;

  // Abbreviation of the first locale with this identifier, else "unknown".
  std::string LocaleAbbreviation(uint32_t localeId) const;

  const std::vector<TLangRec>& Locales() const { return locales_; }

 private:
  std::vector<TLangRec> locales_;
};

// The process-wide instance, built on first use (thread-safe).
const TDVBLanguages& DVBLanguages();

// Locale identifier of the user's default locale (0 when it has none).
uint32_t UserLocaleId();

}  // namespace orvane
