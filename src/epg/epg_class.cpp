/*
 * Helpers for event texts and times. Per-language text lists are turned to and from one string of
 * "<xxx>" tags, PreferredText picks the entry to show, and the date functions convert between days
 * since 1899-12-30, Unix seconds and local time through gmtime_r and localtime_r.
 */
#include "epg/epg_class.h"

#include <cmath>
#include <ctime>

namespace orvane {

namespace {
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsTagAt(std::string_view s, size_t i) {
  // The length check comes first, so the character reads stay in range.
  return i + 5 <= s.size() && s[i] == '<' && IsLower(s[i + 1]) && IsLower(s[i + 2]) && IsLower(s[i + 3]) &&
         s[i + 4] == '>';
}
}  // namespace

std::string NormaliseLanguage(std::string_view language) {
  // "DEU" becomes "deu"; "d1e" and "fr" become empty.
  if (language.size() != 3) return {};
  std::string out;
  for (char c : language) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!IsLower(c)) return {};
    out += c;
  }
  return out;
}

void AddText(TEPGTexts& texts, std::string_view language, std::string_view text) {
  if (text.empty()) return;
  // Only the first entry with that language is updated.
  for (TEPGText& t : texts)
    if (t.Language == language) {
      t.Text = text;
      return;
    }
  texts.push_back({std::string(language), std::string(text)});
}

std::string WriteTaggedText(const TEPGTexts& texts) {
  std::string out;
  for (const TEPGText& t : texts) {
    if (!t.Language.empty()) out += "<" + t.Language + ">";
    out += t.Text;
  }
  return out;
}

TEPGTexts ReadTaggedText(std::string_view text) {
  TEPGTexts out;
  std::string language;
  size_t pieceStart = 0;
  auto flush = [&](size_t end) {
    if (end > pieceStart) AddText(out, language, text.substr(pieceStart, end - pieceStart));
  };
  // A '<' that starts no tag stays text. After a tag, i jumps to its '>'. "<eng>Hi<deu>Hallo"
  // gives ("eng", "Hi") and ("deu", "Hallo"). Two pieces with one language keep the later, because
  // AddText replaces.
  for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (!IsTagAt(text, i)) continue;
    flush(i);
    language = std::string(text.substr(i + 1, 3));
    pieceStart = i + 5;
    i += 4;
  }
  flush(text.size());
  return out;
}

const TEPGText* PreferredText(const TEPGTexts& texts, std::string_view language) {
  if (texts.empty()) return nullptr;
  if (texts.size() == 1) return &texts[0];
  for (const TEPGText& t : texts)
    if (t.Language == language) return &t;
  return &texts[0];
}

std::vector<std::string> TableNames(uint8_t tables) {
  static const char* const kNames[] = {"eit_pf_actual",       "eit_pf_other", "eit_schedule_actual",
                                       "eit_schedule_other",  "atsc_eit",     "atsc_ett"};
  std::vector<std::string> out;
  for (int i = 0; i < 6; ++i)
    if (tables & (1 << i)) out.emplace_back(kNames[i]);
  return out;
}

void TEPGClass::AddRating(uint8_t age, std::string_view country) {
  // Country is cut to its first three characters; an existing country gets the new age.
  if (age < 1 || age > 15) return;
  std::string c(country.substr(0, 3));
  for (TEPGRating& r : Ratings)
    if (r.Country == c) {
      r.Age = age;
      return;
    }
  Ratings.push_back({age, c});
}

// Rounded to the nearest whole second.
int64_t DaysToUnix(double days) { return int64_t(std::llround((days - kUnixEpochDays) * 86400.0)); }

// 0.5004 days is 720.576 minutes, which rounds to 721/1440.
double RoundToMinute(double days) { return std::round(days * 1440.0) / 1440.0; }

std::string IsoUtc(double days) {
  const std::time_t t = std::time_t(DaysToUnix(days));
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "1970-01-01T00:00:00Z";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

double LocalOffsetAt(double utcDays) {
  const std::time_t t = std::time_t(DaysToUnix(utcDays));
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  // tm_gmtoff is seconds east of UTC; +3600 gives 0.041667 days.
  return double(tm.tm_gmtoff) / 86400.0;
}

double UtcToLocal(double utcDays) { return utcDays + LocalOffsetAt(utcDays); }

double LocalToUtc(double localDays) {
  // The offset at the instant itself: first guess with the offset at the
  // local value read as UTC, then once more with the offset found.
  double utc = localDays - LocalOffsetAt(localDays);
  // The second pass takes the offset at the estimated UTC instant, which differs from the first
  // guess only near an offset change.
  return localDays - LocalOffsetAt(utc);
}

}  // namespace orvane
