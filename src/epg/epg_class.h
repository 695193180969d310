#pragma once
// One programme event of the guide (TEPGClass), the language-tagged text form
// its texts take in "epg.dat", and the small records it carries.
//
// Times are kept in UTC (days since 1899-12-30, whole minutes once stored);
// local time is worked out per event when it is shown, so an event after a
// change to or from daylight-saving time shows at its true local time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channels/base_channel.h"

namespace orvane {

// One text with its language: a 3-letter lower-case code, or empty.
struct TEPGText {
  std::string Language;
  std::string Text;
  bool operator==(const TEPGText&) const = default;
};
using TEPGTexts = std::vector<TEPGText>;

// The language as kept: three ASCII letters, lower-cased; anything else
// (empty, "fr", "d e", control bytes) is "no language".
std::string NormaliseLanguage(std::string_view language);
// Replaces the text held for the language, else appends; an empty text is
// never added.
void AddText(TEPGTexts& texts, std::string_view language, std::string_view text);
// "<eng>Title<deu>Titel": the tag only where the language is not empty.
std::string WriteTaggedText(const TEPGTexts& texts);
// Splits at every tag the writer writes ("<" + three lower-case letters +
// ">"); text before the first tag has no language; empty pieces are dropped.
// Anything else in angle brackets ("<NEU> Film") is text.
TEPGTexts ReadTaggedText(std::string_view text);
// The entry for the preferred language: the only one, the one whose language
// matches, else the first; null when there is none.
const TEPGText* PreferredText(const TEPGTexts& texts, std::string_view language);

struct TEPGComponent {
  uint8_t ComponentTag = 0;
  uint8_t ComponentType = 0;
  uint8_t StreamContent = 0;
  std::string Language;  // 3 characters or empty
  std::string Text;
  bool operator==(const TEPGComponent&) const = default;
};

struct TEPGRating {
  uint8_t Age = 0;       // rating code 1-15 (minimum age = code + 3)
  std::string Country;   // 3 characters
  bool operator==(const TEPGRating&) const = default;
};

struct TEPGItem {
  std::string Description;
  std::string Item;
  bool operator==(const TEPGItem&) const = default;
};

// The tables an event came from (bits of TEPGClass::Tables).
enum TEPGTableBits : uint8_t {
  kEpgFromPfActual = 1,
  kEpgFromPfOther = 2,
  kEpgFromScheduleActual = 4,
  kEpgFromScheduleOther = 8,
  kEpgFromAtscEit = 16,
  kEpgFromAtscEtt = 32,
};
// "eit_pf_actual", ... for each bit set.
std::vector<std::string> TableNames(uint8_t tables);

class TEPGClass {
 public:
  uint8_t TextMarker = 1;  // 255: texts are UTF-8
  uint8_t Content = 0;     // first content byte, 0 = none
  double Duration = 0;     // days
  TServiceKey Key;
  uint32_t EventId = 0;
  double Start = 0;  // UTC, days since 1899-12-30
  std::vector<TEPGComponent> Components;
  std::vector<TEPGRating> Ratings;
  TEPGTexts Descriptions;
  TEPGTexts Titles;
  TEPGTexts ShortTexts;
  uint32_t Pil = 0;
  uint32_t Tag = 0;
  // Kept besides what every reader of the file knows (an extension block of
  // the file that other readers skip): where the event came from and the
  // broadcast details the listings show.
  uint8_t RunningStatus = 0;
  uint8_t Tables = 0;                 // TEPGTableBits
  std::vector<uint8_t> ContentBytes;  // every content byte, in order
  std::vector<TEPGItem> Items;        // extended event items

  void Reset() { *this = TEPGClass(); }
  double End() const { return Start + Duration; }
  void AddTitle(std::string_view language, std::string_view text) { AddText(Titles, NormaliseLanguage(language), text); }
  void AddShortText(std::string_view language, std::string_view text) {
    AddText(ShortTexts, NormaliseLanguage(language), text);
  }
  void AddDescription(std::string_view language, std::string_view text) {
    AddText(Descriptions, NormaliseLanguage(language), text);
  }
  // Keeps ratings 1 to 15 only.
  void AddRating(uint8_t age, std::string_view country);
};

// Date values: days since 1899-12-30.
constexpr double kUnixEpochDays = 25569.0;
inline double UnixToDays(int64_t seconds) { return double(seconds) / 86400.0 + kUnixEpochDays; }
int64_t DaysToUnix(double days);
// Rounds to whole minutes.
double RoundToMinute(double days);
// "2026-12-13T19:30:00Z".
std::string IsoUtc(double days);
// UTC -> local time of the system's time zone at that instant, and back.
double UtcToLocal(double utcDays);
double LocalToUtc(double localDays);
// The local time zone's offset from UTC at an instant, in days.
double LocalOffsetAt(double utcDays);

}  // namespace orvane
