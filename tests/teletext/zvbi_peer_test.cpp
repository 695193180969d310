// libzvbi as the independent peer: pages encoded by the project's writer are
// multiplexed into DVB data units by libzvbi (vbi_dvb_multiplex_sliced) and
// fed to our parser, and decoded by libzvbi's own teletext decoder
// (vbi_fetch_vt_page); the two must show the same characters row by row.
// Pages are ended by headers of page FF, as broadcasters do (libzvbi 0.2.41
// drops a page ended by a header with the same page number).
#include <gtest/gtest.h>
#include <libzvbi.h>

#include <map>
#include <memory>

#include "teletext/tele_charset.h"
#include "teletext/tele_codes.h"
#include "ttx_fixture.h"

namespace orvane::teletext::test {
namespace {

// ---- libzvbi harness ----

std::vector<vbi_sliced> Sliced(const std::vector<ttx::TLine>& lines) {
  std::vector<vbi_sliced> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    vbi_sliced s{};
    s.id = VBI_SLICED_TELETEXT_B;
    s.line = static_cast<unsigned>(7 + i % 15);  // rising within each chunk of 15 lines
    std::copy(lines[i].begin(), lines[i].end(), s.data);
    out.push_back(s);
  }
  return out;
}

// TS packets whose data units libzvbi made: a PES header of our own around them.
std::vector<tswriter::TPacket> ZvbiPackets(const std::vector<ttx::TLine>& lines) {
  const std::vector<vbi_sliced> sliced = Sliced(lines);
  std::vector<tswriter::TPacket> out;
  uint8_t cc = 0;
  for (size_t first = 0; first < sliced.size(); first += 15) {
    const unsigned n = static_cast<unsigned>(std::min<size_t>(15, sliced.size() - first));
    std::vector<uint8_t> units(46 * 16, 0xFF);
    uint8_t* p = units.data();
    unsigned left = static_cast<unsigned>(units.size());
    const vbi_sliced* s = sliced.data() + first;
    unsigned sl = n;
    EXPECT_TRUE(vbi_dvb_multiplex_sliced(&p, &left, &s, &sl, VBI_SLICED_TELETEXT_B, 0x10, false));
    EXPECT_EQ(sl, 0u);
    const size_t used = units.size() - left;
    EXPECT_EQ(used % 46, 0u);
    const size_t count = used / 46;
    const size_t packets = (count + 1 + 3) / 4;
    std::vector<uint8_t> pes = {0x00, 0x00, 0x01, 0xBD, 0, 0, 0x84, 0x80, 0x24, 0x21, 0x00, 0x01, 0x00, 0x01};
    const size_t length = packets * 184 - 6;
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
    pes.resize(45, 0xFF);
    pes.push_back(0x10);
    pes.insert(pes.end(), units.begin(), units.begin() + static_cast<long>(used));
    while (pes.size() < packets * 184) {
      pes.push_back(0xFF);
      pes.push_back(0x2C);
      pes.insert(pes.end(), 44, 0xFF);
    }
    for (size_t k = 0; k < packets; ++k) {
      tswriter::TPacket t{};
      t[0] = 0x47;
      t[1] = static_cast<uint8_t>((k == 0 ? 0x40 : 0) | (kPid >> 8));
      t[2] = kPid & 0xFF;
      t[3] = static_cast<uint8_t>(0x10 | cc);
      cc = (cc + 1) & 0x0F;
      std::copy(pes.begin() + static_cast<long>(k * 184), pes.begin() + static_cast<long>((k + 1) * 184), t.begin() + 4);
      out.push_back(t);
    }
  }
  return out;
}

class TZvbi {
 public:
  explicit TZvbi(int region = 0) : vbi_(vbi_decoder_new()) {
    vbi_teletext_set_level(vbi_, VBI_WST_LEVEL_1p5);
    vbi_teletext_set_default_region(vbi_, region);
    // libzvbi keeps pages in its cache only while someone listens for them.
    vbi_event_handler_register(vbi_, VBI_EVENT_TTX_PAGE, [](vbi_event*, void*) {}, nullptr);
  }
  ~TZvbi() { vbi_decoder_delete(vbi_); }
  void Decode(const std::vector<ttx::TLine>& lines) {
    std::vector<vbi_sliced> s = Sliced(lines);
    for (auto& line : s) {
      vbi_decode(vbi_, &line, 1, time_);
      time_ += 0.04;  // one line per frame; libzvbi loses pages at shorter frame times
    }
  }
  // Rows as libzvbi shows them; mosaics in our block sextant form.
  struct TPage {
    std::vector<std::u32string> Rows;
    int Links[6] = {-1, -1, -1, -1, -1, -1};
  };
  std::optional<TPage> Fetch(int pgno, int subno = VBI_ANY_SUBNO) {
    vbi_page pg;
    if (!vbi_fetch_vt_page(vbi_, &pg, pgno, subno, VBI_WST_LEVEL_1p5, 25, true)) return std::nullopt;
    TPage out;
    for (int r = 0; r < pg.rows; ++r) {
      std::u32string row;
      for (int c = 0; c < 40; ++c) {
        const vbi_char& ch = pg.text[r * pg.columns + c];
        char32_t u = ch.unicode;
        if ((u & 0xFF00) == 0xEE00 || (u & 0xFF00) == 0xEF00) u = SextantChar(SextantBits(static_cast<uint8_t>(u & 0x7F)));
        row += u;
      }
      out.Rows.push_back(row);
    }
    for (int i = 0; i < 6; ++i) {
      const int p = pg.nav_link[i].pgno;
      if (p >= 0x100 && p <= 0x899) out.Links[i] = vbi_bcd2dec(p);
    }
    vbi_unref_page(&pg);
    return out;
  }

 private:
  vbi_decoder* vbi_;
  double time_ = 1.0;
};

std::u32string Utf32(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t u = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k) u = u << 6 | (utf8[i + k] & 0x3F);
    out += u;
    i += n;
  }
  return out;
}

std::string Utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) AppendUtf8(c, out);
  return out;
}

// Our side: the page from our parser fed with libzvbi's data units.
std::optional<TShown> Ours(const std::vector<ttx::TLine>& lines, uint32_t key, uint32_t allowed = 0) {
  TTeleParser parser;
  if (allowed) parser.SetAllowedSets(allowed);
  for (const auto& p : ZvbiPackets(lines)) parser.PushPacket(p.data());
  auto f = parser.GetPage(key);
  if (!f || !f->Exact) return std::nullopt;
  return Show(f->Page);
}

// libzvbi's glyph choices where ours differ only in the code point picked
// for the same letter (the standard leaves the glyph open), and where it has
// none: private-use code points, and 0 for a letter and mark with no
// composed form (ours then shows the letter).
char32_t Theirs(char32_t ours, char32_t theirs) {
  static const std::pair<char32_t, char32_t> kSame[] = {
      {U'Đ', U'Ð'}, {U'đ', U'ð'}, {U'ę', U'ȩ'}, {U'Й', U'Ѝ'}, {U'й', U'ѝ'}, {U'ї', U'ï'}};
  for (auto [a, b] : kSame)
    if (ours == a && theirs == b) return ours;
  if (theirs == 0 || (theirs >= 0xE000 && theirs <= 0xF8FF)) return ours;
  return theirs;
}

// Compares rows 1..lastRow (and the header's columns 8..39) of both decoders.
void ExpectSameRows(const TShown& ours, const TZvbi::TPage& theirs, const std::string& what, int lastRow = 23) {
  ASSERT_GE(theirs.Rows.size(), static_cast<size_t>(lastRow + 1)) << what;
  for (int r = 0; r <= lastRow; ++r) {
    const std::u32string o = Utf32(ours.Rows[r]);
    std::u32string t = theirs.Rows[r];
    ASSERT_EQ(o.size(), 40u) << what << " row " << r;
    for (size_t c = 0; c < t.size() && c < o.size(); ++c) t[c] = Theirs(o[c], t[c]);
    const size_t from = r == 0 ? 8 : 0;
    EXPECT_EQ(Utf8(o.substr(from)), Utf8(t.substr(from))) << what << " row " << r;
  }
}

std::string Codes(int from, int to) {
  std::string s;
  for (int c = from; c < to; ++c) s += static_cast<char>(c);
  return s;
}

// ---- tests ----

TEST(TeletextPeer, ContentPageWithColoursAndMosaicsMatchesLibzvbi) {
  auto page = Page(1, 0x00,
                   {{1, "\x01Red \x02Green \x03Yellow \x04" "Blue \x05Magenta"},
                    {2, "\x06" "Cyan \x07White \x1D\x01On white"},
                    {3, "\x11\x7F\x7F\x3A\x3B\x1A\x7F\x2F\x19\x60\x6A\x12" "AB\x23"},
                    {4, "\x13\x36\x1E\x14\x1F\x15\x7E"},
                    {8, "Page 150 and www.orvane.org"},
                    {12, Codes(0x20, 0x40)},
                    {13, Codes(0x40, 0x60)},
                    {14, Codes(0x60, 0x80)}});
  const auto lines = Lines({page});
  TZvbi zvbi;
  zvbi.Decode(lines);
  const auto theirs = zvbi.Fetch(0x100);
  ASSERT_TRUE(theirs);
  const auto ours = Ours(lines, PageKey(1, 0x00));
  ASSERT_TRUE(ours);
  ExpectSameRows(*ours, *theirs, "page 100");
}

// Every national set, chosen through the header's C12..C14 (C12 most
// significant) and, for sets outside the default group, the region that
// libzvbi is told and the allowed-set mask we are told.
TEST(TeletextPeer, EveryNationalSetThroughItsOptionBits) {
  struct TCase {
    const char* Name;
    int Option, Region;
    uint8_t Set;
  } cases[] = {
      {"English", 0, 0, kSetEnglish},
      {"German", 1, 0, kSetGerman},
      {"Swedish/Finnish/Hungarian", 2, 0, kSetSwedishFinnishHungarian},
      {"Italian", 3, 0, kSetItalian},
      {"French", 4, 0, kSetFrench},
      {"Portuguese/Spanish", 5, 0, kSetPortugueseSpanish},
      {"Czech/Slovak", 6, 0, kSetCzechSlovak},
      {"Polish", 0, 8, kSetPolish},
      {"Turkish", 6, 16, kSetTurkish},
      {"Serbian/Croatian/Slovenian", 5, 24, kSetSerbianCroatianSlovenian},
      {"Romanian", 7, 24, kSetRomanian},
      {"Serbian/Croatian Cyrillic", 0, 32, kSetSerbianCroatianCyrillic},
      {"Estonian", 2, 32, kSetEstonian},
      {"Lettish/Lithuanian", 3, 32, kSetLettishLithuanian},
      {"Russian/Bulgarian", 4, 32, kSetRussianBulgarian},
      {"Ukrainian", 5, 32, kSetUkrainian},
      {"Greek", 7, 48, kSetGreek},
      {"Hebrew", 5, 80, kSetHebrew},
  };
  for (const TCase& c : cases) {
    auto page = Page(2, 0x34, {{1, Codes(0x20, 0x40)}, {2, Codes(0x40, 0x60)}, {3, Codes(0x60, 0x80)}}, 0, 0, c.Option);
    const auto lines = Lines({page});
    TZvbi zvbi(c.Region);
    zvbi.Decode(lines);
    const auto theirs = zvbi.Fetch(0x234);
    ASSERT_TRUE(theirs) << c.Name;
    const uint32_t mask = c.Region == 0 ? TTeleParser::kDefaultAllowedSets : 1u << c.Set;
    TTeleParser parser;
    parser.SetAllowedSets(mask);
    for (const auto& p : ZvbiPackets(lines)) parser.PushPacket(p.data());
    const auto f = parser.GetPage(PageKey(2, 0x34));
    ASSERT_TRUE(f && f->Exact) << c.Name;
    EXPECT_EQ(f->Page.Charset, c.Set) << c.Name;
    ExpectSameRows(Show(f->Page), *theirs, c.Name, 3);
  }
}

TEST(TeletextPeer, X26AccentsAndG2CharactersMatchLibzvbi) {
  auto page = Page(1, 0x10, {{1, std::string(40, 'x')}, {2, std::string(40, 'x')}, {3, std::string(40, 'x')}});
  const char bases[] = "aeiouAEIOUcnszgrlCNSZ";
  int col = 0;
  for (int mark = 1; mark <= 15; ++mark) {
    for (int k = 0; k < 2; ++k, ++col) {
      auto t = ttx::AccentTriplets(1 + col / 40, col % 40, mark, bases[(mark * 3 + k) % 21]);
      page.Enhancements.insert(page.Enhancements.end(), t.begin(), t.end());
    }
  }
  // G2 characters of columns 2, 3, 5, 6 and 7 on row 3 (not the diacritics of column 4).
  int c3 = 0;
  for (int g2 : {0x21, 0x23, 0x24, 0x25, 0x27, 0x2B, 0x30, 0x31, 0x37, 0x3B, 0x3F, 0x50, 0x52, 0x53, 0x54, 0x55, 0x57,
                 0x61, 0x62, 0x68, 0x69, 0x6A, 0x71, 0x74, 0x78, 0x79, 0x7A, 0x7B}) {
    auto t = ttx::G2Triplets(3, c3++, static_cast<uint8_t>(g2));
    page.Enhancements.insert(page.Enhancements.end(), t.begin(), t.end());
  }
  const auto lines = Lines({page});
  TZvbi zvbi;
  zvbi.Decode(lines);
  const auto theirs = zvbi.Fetch(0x110);
  ASSERT_TRUE(theirs);
  const auto ours = Ours(lines, PageKey(1, 0x10));
  ASSERT_TRUE(ours);
  ExpectSameRows(*ours, *theirs, "accents", 3);
  EXPECT_EQ(Utf32(ours->Rows[1])[2], U'É');  // mark 2 (acute) on E
}

// libzvbi exports its character tables (though its header leaves them out):
// the set numbers are its own (6 Cyrillic G2, 8 Greek G2).
extern "C" unsigned int vbi_teletext_unicode(int set, int subset, unsigned int code);

TEST(TeletextPeer, CyrillicAndGreekG2SetsMatchLibzvbi) {
  // Where the tables differ on purpose: the space (libzvbi gives a no-break
  // space), the diacritical marks of column 4 (we show the spacing marks the
  // Latin G2 set shows) and 0x56 (the euro sign, as in our Latin G2 set).
  auto ours_differ = [](int code) { return code == 0x20 || (code >= 0x40 && code <= 0x4F) || code == 0x56; };
  const struct {
    uint8_t Set;
    int Theirs;
  } cases[] = {{kSetRussianBulgarian, 6}, {kSetUkrainian, 6}, {kSetSerbianCroatianCyrillic, 6}, {kSetGreek, 8}};
  for (const auto& c : cases) {
    for (int code = 0x20; code < 0x80; ++code) {
      const char32_t ours = G2Char(c.Set, static_cast<uint8_t>(code));
      if (ours_differ(code))
        EXPECT_EQ(ours, G2Char(kSetEnglish, static_cast<uint8_t>(code))) << int(c.Set) << " " << code;
      else
        EXPECT_EQ(ours, vbi_teletext_unicode(c.Theirs, 0, static_cast<unsigned>(code))) << int(c.Set) << " " << code;
    }
  }
  EXPECT_EQ(G2Char(kSetRussianBulgarian, 0x60), U'D');  // a Latin letter on a Cyrillic page
  EXPECT_EQ(G2Char(kSetGreek, 0x6E), U'Ά');
  EXPECT_EQ(G2Char(kSetGerman, 0x60), U'Ω');
}

TEST(TeletextPeer, FlofLinksMatchLibzvbi) {
  auto page = Page(4, 0x00, {{1, "Index"}, {24, "\x01News  \x02Sport  \x03Weather  \x06" "More"}});
  page.HasFlof = true;
  page.Flof = {ttx::TFlof{1, 0x01}, {2, 0x50}, {5, 0x99}, {8, 0x88}, {1, 0x00}, {4, 0x00}};
  const auto lines = Lines({page});
  TZvbi zvbi;
  zvbi.Decode(lines);
  const auto theirs = zvbi.Fetch(0x400);
  ASSERT_TRUE(theirs);
  TTeleParser parser;
  for (const auto& p : ZvbiPackets(lines)) parser.PushPacket(p.data());
  const TPageClass ours = parser.GetPage(PageKey(4, 0x00))->Page;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ours.LinkPage(i), theirs->Links[i]) << "link " << i;
  EXPECT_EQ(ours.LinkPage(0), 101);
  EXPECT_EQ(ours.LinkPage(3), 888);
  const TShown shown = Show(ours);
  ASSERT_EQ(shown.Links.size(), 4u);
  EXPECT_EQ(shown.Links[1].Page, 250);
}

TEST(TeletextPeer, SerialModeAndSubpagesMatchLibzvbi) {
  // Sub-pages of 150 between the pages of other magazines, so that no page
  // is ended by a header with its own page number.
  std::vector<ttx::TPageSpec> pages;
  auto sub = [](int s) {
    return Page(1, 0x50, {{1, "Sub-page " + std::to_string(s)}, {2, "\x12\x7F\x7F text"}}, s, ttx::kSerial);
  };
  pages.push_back(sub(1));
  pages.push_back(Page(2, 0x00, {{1, "Magazine two"}}, 0, ttx::kSerial));
  pages.push_back(sub(2));
  pages.push_back(Page(3, 0x33, {{5, "Magazine three"}}, 0, ttx::kSerial));
  pages.push_back(sub(3));
  auto lines = Lines(pages, false);
  ttx::THeader end{1, 0xFF, 0x3F7F, ttx::kSerial, 0, "ORVANE      Mon 01 Jan  12:35:00"};
  lines.push_back(ttx::HeaderLine(end));
  TZvbi zvbi;
  zvbi.Decode(lines);
  TTeleParser parser;
  for (const auto& p : ZvbiPackets(lines)) parser.PushPacket(p.data());
  EXPECT_EQ(parser.PageCount(), 5u);
  for (int s = 1; s <= 3; ++s) {
    const auto theirs = zvbi.Fetch(0x150, s);
    ASSERT_TRUE(theirs) << s;
    ExpectSameRows(Show(parser.GetPage(PageKey(1, 0x50, s))->Page), *theirs, "sub-page " + std::to_string(s), 2);
  }
  for (auto [pgno, key] : {std::pair{0x200, PageKey(2, 0x00)}, {0x333, PageKey(3, 0x33)}}) {
    const auto theirs = zvbi.Fetch(pgno);
    ASSERT_TRUE(theirs) << pgno;
    ExpectSameRows(Show(parser.GetPage(key)->Page), *theirs, "page " + std::to_string(pgno), 5);
  }
}

// Our own PES packetiser (used by the demo multiplex) decodes in libzvbi's
// DVB demultiplexer too.
TEST(TeletextPeer, OurPacketiserDecodesInLibzvbisDvbDemultiplexer) {
  auto page = Page(8, 0x88, {{1, "Subtitle line"}, {22, "\x0B\x0B" "Boxed\x0A\x0A"}}, 0, ttx::kSubtitle | ttx::kSuppressHeader);
  const auto packets = Packets(Lines({page}));
  struct TCtx {
    vbi_decoder* vbi;
    double time = 1.0;
    int lines = 0;
  } ctx{vbi_decoder_new()};
  vbi_event_handler_register(ctx.vbi, VBI_EVENT_TTX_PAGE, [](vbi_event*, void*) {}, nullptr);
  auto callback = [](vbi_dvb_demux*, void* user, const vbi_sliced* s, unsigned n, int64_t) -> vbi_bool {
    auto* c = static_cast<TCtx*>(user);
    vbi_decode(c->vbi, const_cast<vbi_sliced*>(s), static_cast<int>(n), c->time);
    c->time += 0.04;
    c->lines += static_cast<int>(n);
    return TRUE;
  };
  vbi_dvb_demux* dx = vbi_dvb_pes_demux_new(callback, &ctx);
  ASSERT_NE(dx, nullptr);
  for (const auto& p : packets) {
    const int off = (p[3] & 0x20) ? 5 + p[4] : 4;
    vbi_dvb_demux_feed(dx, p.data() + off, static_cast<unsigned>(188 - off));
  }
  // A last PES start flushes the one before.
  const auto tail = Packets({Filler(1)});
  for (const auto& p : tail) vbi_dvb_demux_feed(dx, p.data() + 4, 184);
  vbi_dvb_demux_delete(dx);
  EXPECT_GT(ctx.lines, 3);
  vbi_page pg;
  ASSERT_TRUE(vbi_fetch_vt_page(ctx.vbi, &pg, 0x888, VBI_ANY_SUBNO, VBI_WST_LEVEL_1p5, 25, false));
  std::u32string row;
  for (int c = 0; c < 13; ++c) row += static_cast<char32_t>(pg.text[pg.columns + c].unicode);
  EXPECT_EQ(Utf8(row), "Subtitle line");
  vbi_unref_page(&pg);
  vbi_decoder_delete(ctx.vbi);
}

}  // namespace
}  // namespace orvane::teletext::test
