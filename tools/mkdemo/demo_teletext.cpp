/*
 * Builds the demo teletext pages as page specs and flattens one cycle of them into lines. Page
 * puts the service name, page number and a UTC clock into each header. German rewrites UTF-8
 * letters into the G0 national-option bytes used by page 101. DemoTeletextLines appends a page-FF
 * header after every page. The caller passes a rising cycle number, which moves the weather page
 * through sub-pages 1 to 3.
 */
#include "mkdemo/demo_teletext.h"

#include <cstdio>

namespace orvane::demo {

using namespace tswriter::ttx;

namespace {

// German letters in the German national option subset of the G0 set.
std::string German(const std::string& utf8) {
  // Each UTF-8 source sequence becomes one G0 byte, so "Köln" becomes "K|ln". Every entry is tried
  // at each position.
  static const std::pair<const char*, char> kMap[] = {{"Ä", '['}, {"Ö", '\\'}, {"Ü", ']'}, {"ä", '{'},
                                                     {"ö", '|'}, {"ü", '}'}, {"ß", '~'}, {"§", '@'}};
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    bool mapped = false;
    for (const auto& [from, to] : kMap) {
      const std::string f = from;
      if (utf8.compare(i, f.size(), f) == 0) {
        out += to;
        i += f.size();
        mapped = true;
        break;
      }
    }
    // Bytes that start no listed sequence, including other multi-byte UTF-8, are copied unchanged.
    if (!mapped) out += utf8[i++];
  }
  return out;
}

std::string Clock(time_t utc) {
  std::tm tm{};
  gmtime_r(&utc, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  // The modulo keeps both table lookups in range. The result is always 19 characters.
  std::snprintf(buf, sizeof buf, "%s %02d %s %02d:%02d:%02d", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

TPageSpec Page(int number, int subcode, uint8_t control, int national, time_t utc) {
  TPageSpec p;
  // The hundreds digit is the magazine and the other two digits are packed as nibbles. For
  // example, 150 gives magazine 1 and page 0x50, and 888 gives magazine 8 and page 0x88.
  p.Header.Magazine = number / 100;
  p.Header.Page = ((number / 10) % 10) << 4 | number % 10;
  p.Header.Subcode = subcode;
  p.Header.Control = control;
  p.Header.NationalOption = national;
  // Columns 8..39: the service name, the page number, the clock.
  char head[40];
  std::snprintf(head, sizeof head, "ORVANE %d %s", number, Clock(utc).c_str());
  // The text is right-aligned in 32 columns. For page 100 the head is 11 + 19 = 30 characters, so
  // two spaces lead it.
  p.Header.Text = std::string(32 - std::string(head).size(), ' ') + head;
  return p;
}

std::array<TFlof, 6> Flof() {
  // Uses the same magazine/page split as Page: 101, 102, 150 and 888 in the order of the four
  // labels of kFlofRow, then page 100 twice.
  return {TFlof{1, 0x01}, TFlof{1, 0x02}, TFlof{1, 0x50}, TFlof{8, 0x88}, TFlof{1, 0x00}, TFlof{1, 0x00}};
}

// The string is split into separate literals because a hex escape takes in every following hex
// digit. Written together, "\x03Colours" would read as \x03C.
const std::string kFlofRow = "\x01" "News   \x02" "Weather \x03" "Colours  \x06" "Subtitles";

TPageSpec Index(time_t utc) {
  TPageSpec p = Page(100, 0, 0, 0, utc);
  p.Rows[1] = "\x14\x1D\x0D\x07" "ORVANE TEXT                      \x1C";
  p.Rows[3] = "\x03" "Welcome to the Orvane demo service.";
  p.Rows[5] = "\x06" "101\x07" "News (in German)";
  p.Rows[6] = "\x06" "102\x07" "Weather, three pages";
  p.Rows[7] = "\x06" "150\x07" "Colours and mosaics";
  p.Rows[8] = "\x06" "888\x07" "Subtitles";
  p.Rows[11] = "\x12\x7F\x7F\x7F\x7F\x13\x7F\x7F\x7F\x7F\x16\x7F\x7F\x7F\x7F\x15\x7F\x7F\x7F\x7F\x11\x7F\x7F\x7F\x7F";
  p.Rows[20] = "\x02" "More at www.example.org";
  p.Rows[24] = kFlofRow;
  p.HasFlof = true;
  p.Flof = Flof();
  return p;
}

TPageSpec News(time_t utc) {
  // Sent as German (C12 C13 C14 = 0 0 1): the umlauts are national characters.
  TPageSpec p = Page(101, 0, 0, 1, utc);
  p.Rows[1] = "\x01\x1D\x0D\x07" + German("NACHRICHTEN") + "                        \x1C";
  p.Rows[4] = "\x03" + German("Grüße aus Köln und Düsseldorf");
  p.Rows[6] = German("Die Straßen bleiben heute frei. Für");
  p.Rows[7] = German("Ärger sorgt nur das Wetter: Öfter");
  p.Rows[8] = German("Schauer, später Übergang zu Sonne.");
  p.Rows[10] = German("Mehr auf Seite 102. § 1 gilt.");
  p.Rows[24] = kFlofRow;
  p.HasFlof = true;
  p.Flof = Flof();
  return p;
}

TPageSpec Weather(int sub, time_t utc) {
  static const char* kCities[] = {"Berlin", "Paris", "Madrid"};
  static const char* kSkies[] = {"sunny", "cloudy", "rain"};
  TPageSpec p = Page(102, sub, 0, 0, utc);
  char line[48];
  // kCities and kSkies are indexed by sub - 1, so sub must be 1 to 3, which DemoTeletextPages
  // guarantees.
  std::snprintf(line, sizeof line, "\x04\x1D\x07 WEATHER  %d/3  %-10s       \x1C", sub, kCities[sub - 1]);
  p.Rows[1] = line;
  // The temperature rises with the sub-page: 21, 24 and 27 degrees.
  std::snprintf(line, sizeof line, "\x03 Today: %s, %d degrees", kSkies[sub - 1], 18 + sub * 3);
  p.Rows[4] = line;
  // A sun, a cloud or rain in block mosaics.
  const char* art[3][3] = {{"\x13  \x3C\x7F\x7F\x34", "\x13 \x7F\x7F\x7F\x7F\x7F", "\x13  \x2F\x7F\x7F\x27"},
                           {"\x17  \x3C\x7F\x7F\x34  ", "\x17\x7F\x7F\x7F\x7F\x7F\x7F\x7F", "\x17\x2F\x2F\x2F\x2F\x2F\x2F"},
                           {"\x16\x7F\x7F\x7F\x7F\x7F\x7F", "\x16\x1A\x25\x25\x25\x25\x25\x25", "\x16\x1A\x25\x25\x25\x25\x25\x25"}};
  // Each sub-page's three mosaic rows go into rows 8 to 10, indented by ten columns.
  for (int r = 0; r < 3; ++r) p.Rows[8 + r] = std::string("          ") + art[sub - 1][r];
  p.Rows[24] = kFlofRow;
  p.HasFlof = true;
  p.Flof = Flof();
  return p;
}

TPageSpec Colours(time_t utc) {
  TPageSpec p = Page(150, 0, 0, 0, utc);
  p.Rows[1] = "\x07\x0D" "COLOURS AND MOSAICS";
  p.Rows[3] = "\x01\x1D \x02\x1D \x03\x1D \x04\x1D \x05\x1D \x06\x1D \x07\x1D \x1C Backgrounds";
  // The same literal split keeps "Blue" out of the escape before it.
  p.Rows[5] = "\x01" "Red \x02" "Green \x03" "Yellow \x04" "Blue \x05" "Magenta \x06" "Cyan";
  p.Rows[7] = "\x11\x7F\x7F\x12\x7F\x7F\x13\x7F\x7F\x14\x7F\x7F\x15\x7F\x7F\x16\x7F\x7F\x17\x7F\x7F\x07" "contiguous";
  p.Rows[8] = "\x1A\x11\x7F\x7F\x12\x7F\x7F\x13\x7F\x7F\x14\x7F\x7F\x15\x7F\x7F\x16\x7F\x7F\x17\x7F\x7F\x07" "separated";
  p.Rows[10] = "\x12\x35\x3A\x3F\x6A\x75\x7A\x1E\x13\x16\x7F\x1F\x07" "hold mosaics";
  // A double-width character covers the column after it.
  p.Rows[12] = "\x08" "Flashing\x09 steady \x0E" "W I D E \x0C normal";
  p.Rows[14] = "\x03" "Answer:\x18 42 \x07(revealed on request)";
  p.Rows[16] = "\x0F" "D O U B L E   S I Z E";
  p.Rows[24] = kFlofRow;
  p.HasFlof = true;
  p.Flof = Flof();
  return p;
}

TPageSpec Subtitles(time_t utc) {
  // The subtitle, suppress-header and erase control bits are set, and only rows 21 and 22 carry
  // text.
  TPageSpec p = Page(888, 0, kSubtitle | kSuppressHeader | kErase, 0, utc);
  p.Rows[21] = "         \x0B\x0B\x07Orvane subtitles\x0A\x0A";
  p.Rows[22] = "      \x0B\x0B\x03" "on page 888 of the demo\x0A\x0A";
  return p;
}

}  // namespace

std::vector<TPageSpec> DemoTeletextPages(int cycle, time_t utc) {
  // For example, cycle 4 shows weather sub-page 2.
  return {Index(utc), News(utc), Weather(cycle % 3 + 1, utc), Colours(utc), Subtitles(utc)};
}

std::vector<TLine> DemoTeletextLines(int cycle, time_t utc) {
  std::vector<TLine> lines;
  for (const TPageSpec& p : DemoTeletextPages(cycle, utc)) {
    const std::vector<TLine> l = PageLines(p);
    lines.insert(lines.end(), l.begin(), l.end());
    // Ends the page as broadcasters do: a time-filling header of page FF.
    THeader filler;
    // The filler keeps the page's magazine and header text but uses page 0xFF with subcode 0x3F7F.
    filler.Magazine = p.Header.Magazine;
    filler.Page = 0xFF;
    filler.Subcode = 0x3F7F;
    filler.Text = p.Header.Text;
    lines.push_back(HeaderLine(filler));
  }
  return lines;
}

tswriter::TBytes DemoTeletextDescriptor() {
  // The third and fourth fields match the magazine/page split of Page: magazine 1 page 0x00 is
  // page 100, and magazine 8 page 0x88 is the subtitle page 888.
  return TeletextDescriptor({{"deu", 1, 1, 0x00}, {"deu", 2, 8, 0x88}});
}

}  // namespace orvane::demo
