/*
 * Resolves ISO 639 language codes to names. English names come from the iso-codes ISO 639-2 JSON
 * list, read once by a small string-only scanner into a table sorted by code, with ICU display
 * names as a fallback when the file lacks a code or is absent. TDVBLanguages snapshots ICU's
 * available locales into records of display name, LCID and three-letter code, searched linearly in
 * list order. DVBLanguages holds one such instance, and NormalizeLanguageCode folds twenty code
 * pairs onto one form.
 */
#include "si/text/languages.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "si/text/code_pages.h"

namespace orvane {

namespace {

constexpr const char* kIso639File = "/usr/share/iso-codes/json/iso_639-2.json";

// Only ASCII A-Z are folded; other bytes, UTF-8 ones included, are kept as they are.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return r;
}

// Reads the string literal starting at s[i] == '"'; i ends after the closing
// quote. Returns false on a malformed literal.
bool ReadJsonString(std::string_view s, size_t& i, std::string& out) {
  out.clear();
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'u': {
        if (i + 4 >= s.size()) return false;
        char32_t cp = 0;
        for (int k = 1; k <= 4; ++k) {
          char h = s[i + k];
          int v = h >= '0' && h <= '9' ? h - '0' : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? (h | 0x20) - 'a' + 10 : -1;
          if (v < 0) return false;
          cp = cp << 4 | char32_t(v);
        }
        i += 4;
        text_detail::AppendUtf8(out, cp >= 0xD800 && cp <= 0xDFFF ? text_detail::kReplacement : cp);
        break;
      }
      default: out.push_back(s[i]); break;  // \" \\ \/
    }
  }
  // Reached when the input ends before a closing quote.
  return false;
}

using TCodeTable = std::vector<std::pair<std::string, std::string>>;  // code → English name

// The ISO 639-2 list of iso-codes: an array of flat objects with "alpha_3",
// optionally "bibliographic", and "name". Only string members of objects are
// looked at, so the reader stays small and cannot be led astray by the rest.
TCodeTable ParseIso639Json(std::string_view s) {
  TCodeTable table;
  std::string key, value, alpha3, biblio, name;
  bool inObject = false;
  // The scan keys on bytes alone: braces open and close an object, and a string followed by ':'
  // and another string is a member; numbers, literals, arrays and other non-string values are
  // stepped over byte by byte.
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '{') {
      inObject = true;
      alpha3.clear();
      biblio.clear();
      name.clear();
      ++i;
    } else if (c == '}') {
      // An entry needs a name and a three-character code; an object with both alpha_3 and
      // bibliographic codes yields two entries with the same name.
      if (inObject && !name.empty()) {
        if (alpha3.size() == 3) table.emplace_back(Lower(alpha3), name);
        if (biblio.size() == 3) table.emplace_back(Lower(biblio), name);
      }
      inObject = false;
      ++i;
    } else if (c == '"') {
      // A malformed literal stops the scan; the entries gathered so far are still sorted and
      // returned.
      if (!ReadJsonString(s, i, key)) break;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
      if (i >= s.size() || s[i] != ':') continue;
      ++i;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
      if (i >= s.size() || s[i] != '"') continue;
      if (!ReadJsonString(s, i, value)) break;
      // Pairs outside any object are read and ignored, so their strings are not mistaken for
      // structure.
      if (!inObject) continue;
      if (key == "alpha_3") alpha3 = value;
      else if (key == "bibliographic") biblio = value;
      else if (key == "name") name = value;
    } else {
      ++i;
    }
  }
  // Sorted by code so LanguageEnglishName can binary-search; stable, so among equal codes the one
  // listed first in the file is found.
  std::stable_sort(table.begin(), table.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return table;
}

const TCodeTable& Iso639Table() {
  // Built once on first call, thread-safe as a function-local static; an unreadable file gives an
  // empty table and leaves every lookup to ICU.
  static const TCodeTable table = [] {
    std::ifstream in(kIso639File, std::ios::binary);
    if (!in) return TCodeTable{};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ParseIso639Json(ss.str());
  }();
  return table;
}

std::string ToUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string NormalizeLanguageCode(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kAlternatives[] = {
      {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"zho", "chi"},
      {"cze", "ces"}, {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"},
      {"ell", "gre"}, {"ice", "isl"}, {"mkd", "mac"}, {"may", "msa"}, {"mri", "mao"},
      {"rum", "ron"}, {"per", "fas"}, {"slo", "slk"}, {"bod", "tib"}, {"wel", "cym"},
  };
  // Exact, case-sensitive match in the listed direction: "ger" becomes "deu" but "zho" becomes
  // "chi", and "GER" is returned as it is.
  for (const auto& [from, to] : kAlternatives)
    if (code == from) return std::string(to);
  return std::string(code);
}

std::string LanguageEnglishName(std::string_view code) {
  const std::string key = Lower(code);
  const TCodeTable& table = Iso639Table();
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const auto& e, const std::string& k) { return e.first < k; });
  if (it != table.end() && it->first == key) return it->second;
  // Without iso-codes, ICU still knows the common languages by their codes.
  if (key.size() == 3 && std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    icu::UnicodeString name;
    icu::Locale(key.c_str()).getDisplayLanguage(icu::Locale::getEnglish(), name);
    std::string n = ToUtf8(name);
    // An empty name, or one that only repeats the code, is not taken; the code itself is returned
    // instead.
    if (!n.empty() && Lower(n) != key) return n;
  }
  return key;
}

TDVBLanguages::TDVBLanguages(std::string_view displayLocale) {
  const icu::Locale display =
      displayLocale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(displayLocale).c_str());
  int32_t count = 0;
  const icu::Locale* all = icu::Locale::getAvailableLocales(count);
  locales_.reserve(size_t(count));
  // Each available locale becomes a record unless it lacks a language name or ISO 639-2 code;
  // regional variants of one language each add a record with the same abbreviation, and the first
  // of them wins in lookups.
  for (int32_t i = 0; i < count; ++i) {
    const icu::Locale& loc = all[i];
    TLangRec rec;
    icu::UnicodeString name;
    loc.getDisplayLanguage(display, name);
    rec.Name = ToUtf8(name);
    // uloc_getLCID gives 0 for a locale without an identifier, which LocaleAbbreviation never
    // matches.
    rec.LocaleId = uloc_getLCID(loc.getName());
    rec.Abbreviation = Lower(loc.getISO3Language());
    if (rec.Abbreviation.empty() || rec.Name.empty()) continue;
    locales_.push_back(std::move(rec));
  }
}

std::string TDVBLanguages::LanguageName(std::string_view code) const {
  const std::string key = Lower(code);
  // Pseudo-codes for audio tracks are checked before the locale list.
  if (key == "2ch") return "Dual Channel";
  if (key == "ac3") return "Dolby Digital";
  for (const TLangRec& rec : locales_)
    if (rec.Abbreviation == key) return rec.Name;
  return LanguageEnglishName(key);
}

std::string TDVBLanguages::LocaleAbbreviation(uint32_t localeId) const {
  // Zero short-circuits because locales without an identifier store 0 and would otherwise match.
  if (localeId != 0)
    for (const TLangRec& rec : locales_)
      if (rec.LocaleId == localeId) return rec.Abbreviation;
  return "unknown";
}

const TDVBLanguages& DVBLanguages() {
  // Built with the default display locale as it stands on first call; later changes to the default
  // do not rebuild it.
  static const TDVBLanguages instance;
  return instance;
}

uint32_t UserLocaleId() { return uloc_getLCID(icu::Locale::getDefault().getName()); }

}  // namespace orvane
