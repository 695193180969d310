// The page store fed with TS packets made by the project's own teletext writer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "teletext/tele_codes.h"
#include "ttx_fixture.h"

namespace orvane::teletext::test {
namespace {

// Copies the stored row bytes as they are, without character set conversion, so a row can be
// compared with the fixture's Pad output.
std::string RowString(const TPageClass& p, int row) { return std::string(p.Rows[row].begin(), p.Rows[row].end()); }

TEST(TeleParser, StoresAPageWhenTheNextHeaderEndsItAndCountsWhatItTook) {
  TTeleParser parser;
  // With its default argument Lines closes the page after its rows; the tests that pass false show
  // that the page then stays in progress.
  Feed(parser, Lines({Page(1, 0x00, {{1, "Hello"}, {5, "World"}})}));
  auto f = parser.GetPage(PageKey(1, 0x00));
  ASSERT_TRUE(f && f->Exact);
  EXPECT_EQ(RowString(f->Page, 1), Pad("Hello"));
  EXPECT_EQ(RowString(f->Page, 5), Pad("World"));
  EXPECT_EQ(RowString(f->Page, 2), Pad(""));
  // Header: columns 0..7 blank, 8..39 from the packet.
  EXPECT_EQ(RowString(f->Page, 0).substr(0, 14), "        ORVANE");
  EXPECT_EQ(PageNumber(f->Page.Key), 100);
  const TTeleCounters c = parser.Counters();
  EXPECT_EQ(c.Headers, 1u);
  EXPECT_EQ(c.HeadersNonDecimal, 8u);
  EXPECT_EQ(c.RowsTaken, 2u);
  EXPECT_EQ(c.PagesStored, 1u);
  EXPECT_EQ(c.UnitsRejected, 0u);
  EXPECT_EQ(c.PacketsDropped, 0u);
}

// Broadcasters end pages with a page-FF header of the same magazine; without
// any later header the page is still in progress.
TEST(TeleParser, APageFFHeaderEndsThePageInProgress) {
  TTeleParser parser;
  // false leaves the page open, so nothing is stored yet.
  Feed(parser, Lines({Page(3, 0x21, {{1, "x"}})}, false));
  EXPECT_EQ(parser.PageCount(), 0u);
  // A page-FF header of the same magazine ends the page, and the key is found exactly because its
  // sub-page is 0.
  Feed(parser, {Filler(3)});
  EXPECT_TRUE(parser.GetPage(PageKey(3, 0x21)).value().Exact);
  // Rows after the FF header belong to no page.
  Feed(parser, {ttx::RowLine(3, 1, "stray")});
  // A row arriving with no page in progress is counted as dropped and does not alter the stored
  // page.
  EXPECT_EQ(parser.Counters().RowsDropped, 1u);
  EXPECT_EQ(RowString(parser.GetPage(PageKey(3, 0x21))->Page, 1), Pad("x"));
}

TEST(TeleParser, SerialModeEndsThePageOfTheLastHeadersMagazine) {
  TTeleParser parser;
  auto p1 = Page(1, 0x00, {{1, "one"}}, 0, ttx::kSerial);
  auto p2 = Page(2, 0x00, {{1, "two"}}, 0, ttx::kSerial);
  // In serial mode the magazine 2 header ends magazine 1's page, while magazine 2's page stays
  // open because no header follows it.
  Feed(parser, Lines({p1, p2}, false));
  EXPECT_TRUE(parser.GetPage(PageKey(1, 0x00)).value().Exact);
  EXPECT_EQ(parser.GetPage(PageKey(2, 0x00)), std::nullopt);
  // In parallel mode a header of magazine 2 leaves magazine 1's page open.
  TTeleParser parallel;
  Feed(parallel, Lines({Page(1, 0x00, {{1, "one"}}), Page(2, 0x00, {{1, "two"}})}, false));
  EXPECT_EQ(parallel.PageCount(), 0u);
}

TEST(TeleParser, EraseBitBlanksTheRowsBeforeTheNewOnesAreCopied) {
  // The same page is sent twice; without the erase bit the second transmission's missing row 2
  // keeps the first transmission's text.
  for (bool erase : {false, true}) {
    TTeleParser parser;
    Feed(parser, Lines({Page(1, 0x00, {{1, "first"}, {2, "second"}})}));
    Feed(parser, Lines({Page(1, 0x00, {{1, "again"}}, 0, erase ? ttx::kErase : 0)}));
    const TPageClass p = parser.GetPage(PageKey(1, 0x00))->Page;
    EXPECT_EQ(RowString(p, 1), Pad("again"));
    EXPECT_EQ(RowString(p, 2), Pad(erase ? "" : "second")) << "erase " << erase;
  }
}

TEST(TeleParser, SubpagesAreStoredApartAndFoundInKeyOrder) {
  TTeleParser parser;
  Feed(parser, Lines({Page(1, 0x50, {{1, "a"}}, 0x0001), Page(1, 0x50, {{1, "b"}}, 0x0002),
                      Page(1, 0x50, {{1, "c"}}, 0x0012), Page(2, 0x00, {{1, "d"}})}));
  // Keys returns keys in ascending order, so sub-pages 1, 2 and 0x12 of page 150 come before page
  // 200.
  EXPECT_EQ(parser.Keys(), (std::vector<uint32_t>{PageKey(1, 0x50, 1), PageKey(1, 0x50, 2), PageKey(1, 0x50, 0x12),
                                                  PageKey(2, 0x00)}));
  // Sub-page 0 of page 150 was never stored, so the lookup falls back to the lowest stored
  // sub-page and reports the match as inexact.
  auto f = parser.GetPage(PageKey(1, 0x50));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->Exact);
  EXPECT_EQ(f->Page.Key, PageKey(1, 0x50, 1));
  EXPECT_EQ(SubpageNumber(PageKey(1, 0x50, 0x12)), 12);
  // Next and previous step through the sorted keys and give nullopt past either end.
  EXPECT_EQ(parser.NextPage(PageKey(1, 0x50, 2)), PageKey(1, 0x50, 0x12));
  EXPECT_EQ(parser.PreviousPage(PageKey(2, 0x00)), PageKey(1, 0x50, 0x12));
  EXPECT_EQ(parser.PreviousPage(PageKey(1, 0x50, 1)), std::nullopt);
  EXPECT_EQ(parser.NextPage(PageKey(2, 0x00)), std::nullopt);
  EXPECT_EQ(parser.GetPage(PageKey(8, 0x99)), std::nullopt);
  // Sub-code fields with S3 or S4 set give sub-page 0.
  TTeleParser other;
  // 0x2102 has S3 or S4 bits set, so the page is stored under sub-page 0.
  Feed(other, Lines({Page(1, 0x00, {{1, "x"}}, 0x2102)}));
  EXPECT_EQ(other.Keys(), std::vector<uint32_t>{PageKey(1, 0x00, 0)});
}

// The national option bits are C12 C13 C14 with C12 the most significant:
// German is 0 0 1. Each value picks the lowest allowed set of its group.
TEST(TeleParser, NationalOptionBitsChooseTheSetWithC12MostSignificant) {
  // Indexed by the three-bit option value, with C12 as the most significant bit.
  const uint8_t expected[8] = {kSetEnglish, kSetGerman,           kSetSwedishFinnishHungarian, kSetItalian,
                               kSetFrench,  kSetPortugueseSpanish, kSetCzechSlovak,             kSetGreek};
  for (int option = 0; option < 8; ++option) {
    TTeleParser parser;
    // These seven codes are national positions; under option 1 (German) they show as ÄÖÜäöüß.
    Feed(parser, Lines({Page(1, 0x00, {{1, "[\\]{|}~"}}, 0, 0, option)}));
    const TPageClass p = parser.GetPage(PageKey(1, 0x00))->Page;
    EXPECT_EQ(p.Charset, expected[option]) << "option " << option;
    if (option == 1) {
      EXPECT_EQ(Show(p).Rows[1], "ÄÖÜäöüß" + std::string(33, ' '));
    }
  }
}

TEST(TeleParser, DesignationsOverrideTheOptionBits) {
  struct TCase {
    // -1 in X28 or M29 means that designation is not sent.
    int X28, M29, Option;
    bool Use;
    uint8_t Set, Second;
  } cases[] = {
      {1, -1, 4, true, kSetGerman, kSetGerman},            // X/28 German over French option bits
      {-1, 36, 0, true, kSetRussianBulgarian, kSetRussianBulgarian},  // M/29 when no X/28
      {0x58, -1, 1, true, kSetGerman, kSetEnglish},        // above 87: ignored
      {1, -1, 4, false, kSetFrench, kSetEnglish},          // designations switched off
      {13, -1, 1, true, kSetGerman, kSetEnglish},          // a value with no set falls back
  };
  for (const TCase& c : cases) {
    TTeleParser parser;
    parser.SetUseDesignations(c.Use);
    std::vector<ttx::TLine> lines;
    // The magazine designation line is fed before the page's own lines, so it is already in effect
    // when the page's header arrives.
    if (c.M29 >= 0) lines.push_back(ttx::DesignationLine(1, true, c.M29, c.M29));
    auto page = Page(1, 0x00, {{1, "x"}}, 0, 0, c.Option);
    // The comma operator sets both the default and the second designation to the same value.
    if (c.X28 >= 0) page.X28Default = c.X28, page.X28Second = c.X28;
    auto more = Lines({page});
    lines.insert(lines.end(), more.begin(), more.end());
    Feed(parser, lines);
    const TPageClass p = parser.GetPage(PageKey(1, 0x00))->Page;
    EXPECT_EQ(p.Charset, c.Set) << c.X28 << " " << c.M29;
    EXPECT_EQ(p.SecondCharset, c.Second) << c.X28 << " " << c.M29;
  }
}

TEST(TeleParser, FlofLinksTakeTheirMagazineRelativeToThePage) {
  TTeleParser parser;
  // The page is in magazine 3, and each link must come back with its absolute magazine; 0xFF is
  // not a decimal page and gives -1.
  auto page = Page(3, 0x00, {{24, "\x01Red\x02Green"}});
  page.HasFlof = true;
  page.Flof = {ttx::TFlof{1, 0x00}, {2, 0x00}, {3, 0x50}, {8, 0x99}, {3, 0x00}, {1, 0xFF}};
  Feed(parser, Lines({page}));
  const TPageClass p = parser.GetPage(PageKey(3, 0x00))->Page;
  EXPECT_TRUE(p.HasFlof());
  EXPECT_EQ(p.LinkPage(0), 100);
  EXPECT_EQ(p.LinkPage(1), 200);
  EXPECT_EQ(p.LinkPage(2), 350);
  EXPECT_EQ(p.LinkPage(3), 899);
  EXPECT_EQ(p.LinkPage(4), 300);
  EXPECT_EQ(p.LinkPage(5), -1);
}

TEST(TeleParser, EnhancementsAreCappedAndCounted) {
  TTeleParser parser;
  auto page = Page(1, 0x00, {{1, "e"}});
  // Address triplet 41 selects row 1 for the triplets that follow, which is why the first stored
  // entry has row 1, column 0.
  page.Enhancements.push_back({41, 0x01, 0});  // row 1
  // 120 character triplets; the 20 counted as dropped are those past the cap, since the address
  // triplet is not stored as an enhancement.
  for (int i = 0; i < 120; ++i) page.Enhancements.push_back({i % 40, 0x12, 'e'});
  Feed(parser, Lines({page}));
  const TPageClass p = parser.GetPage(PageKey(1, 0x00))->Page;
  EXPECT_EQ(p.Enhancements.size(), TTeleParser::kMaxEnhancements);
  EXPECT_EQ(parser.Counters().EnhancementsDropped, 20u);
  EXPECT_EQ(p.Enhancements[0], (TEnhancement{1, 0, 0x12, 2, 'e'}));
}

TEST(TeleParser, InhibitedPagesKeepNoRows) {
  TTeleParser parser;
  // With the inhibit-display bit set, the page is still stored, but both of its rows are dropped
  // and counted.
  Feed(parser, Lines({Page(1, 0x00, {{1, "secret"}, {2, "more"}}, 0, ttx::kInhibitDisplay)}));
  EXPECT_EQ(RowString(parser.GetPage(PageKey(1, 0x00))->Page, 1), Pad(""));
  EXPECT_EQ(parser.Counters().RowsDropped, 2u);
}

// A hostile stream cannot grow the store without bound: at most 4096 pages
// and sub-pages; past that the sub-page stored longest ago goes first, and
// pages without sub-pages only when no sub-page is left.
TEST(TeleParser, TheStoreIsBoundedAndDropsTheOldestSubpagesFirst) {
  // Every sub-page one page can have (S2 0..7, S1 0..9) is kept.
  TTeleParser one;
  std::vector<ttx::TPageSpec> pages;
  // s / 10 goes in the high nibble and s % 10 in the low one, so s = 37 gives 0x37; all 80
  // sub-pages fit.
  for (int s = 0; s < 80; ++s) pages.push_back(Page(1, 0x00, {}, (s / 10) << 4 | s % 10));
  Feed(one, Lines(pages));
  EXPECT_EQ(one.PageCount(), 80u);

  TTeleParser full;
  std::vector<ttx::TLine> lines;
  int count = 0;
  // Non-decimal pages are skipped, so magazines 1 to 4 give 1000 headers each, and magazine 5
  // gives pages 0x00 to 0x49, reaching exactly 4500 with 5/0x49/9 as the last.
  for (int mag = 1; mag <= 8 && count < 4500; ++mag)
    for (int page = 0; page < 0x100 && count < 4500; ++page) {
      if ((page & 0x0F) > 9 || (page >> 4) > 9) continue;
      // Each header ends the previous page of its magazine; headers with s = 0 make the pages
      // without a sub-page.
      for (int s = 0; s < 10 && count < 4500; ++s, ++count) lines.push_back(ttx::HeaderLine({mag, page, s, 0, 0, "x"}));
    }
  // One page-FF header per magazine ends the last open page of each.
  for (int mag = 1; mag <= 8; ++mag) lines.push_back(Filler(mag));
  Feed(full, lines);
  EXPECT_EQ(full.PageCount(), TTeleParser::kMaxStoredPages);
  EXPECT_EQ(full.Counters().PagesEvicted, 4500u - TTeleParser::kMaxStoredPages);
  // Sub-page 0 entries survive eviction, while sub-page 1 of the earliest page was among the first
  // removed.
  EXPECT_TRUE(full.GetPage(PageKey(1, 0x00, 0))->Exact);   // pages without sub-page stay
  EXPECT_FALSE(full.GetPage(PageKey(1, 0x00, 1))->Exact);  // the oldest sub-page went
  EXPECT_TRUE(full.GetPage(PageKey(5, 0x49, 9))->Exact);
}

TEST(TeleParser, DamagedFieldsAreDroppedAndCounted) {
  // One bit error is corrected; two are not.
  auto header = [](int flips) {
    // The flips hit one byte of a Hamming 8/4 field, where one error is corrected and two are
    // rejected, as the Hamming tests show.
    ttx::TLine l = ttx::HeaderLine({1, 0x23, 0, 0, 0, "x"});
    if (flips >= 1) l[2] ^= 0x02;
    if (flips >= 2) l[2] ^= 0x08;
    return l;
  };
  for (int flips : {0, 1, 2}) {
    TTeleParser parser;
    Feed(parser, {header(flips), ttx::RowLine(1, 1, "row"), Filler(1)});
    // A rejected header starts no page, so the following row has nowhere to go and nothing is
    // stored.
    EXPECT_EQ(parser.PageCount(), flips < 2 ? 1u : 0u) << flips;
    EXPECT_EQ(parser.Counters().HeaderErrors, flips < 2 ? 0u : 1u) << flips;
    if (flips < 2) {
      EXPECT_EQ(parser.Keys()[0], PageKey(1, 0x23));
    }
  }
  // A damaged address drops the line.
  TTeleParser parser;
  ttx::TLine row = ttx::RowLine(1, 1, "row");
  // Flipping two bits of the first address byte makes it uncorrectable, so the row line is dropped
  // and row 1 stays blank.
  row[0] ^= 0x03;
  Feed(parser, {ttx::HeaderLine({1, 0x00, 0, 0, 0, "x"}), row, Filler(1)});
  EXPECT_EQ(parser.Counters().AddressErrors, 1u);
  EXPECT_EQ(RowString(parser.GetPage(PageKey(1, 0x00))->Page, 1), Pad(""));
}

TEST(TeleParser, UnitsThatFailTheDataUnitTestAreCounted) {
  TTeleParser parser;
  auto packets = Packets({ttx::HeaderLine({1, 0x00, 0, 0, 0, "x"}), ttx::RowLine(1, 1, "a"), ttx::RowLine(1, 2, "b"),
                          ttx::RowLine(1, 3, "c"), ttx::RowLine(1, 4, "d"), Filler(1)});
  // The six lines fit in two TS packets, and each packet carries 46-byte data units after its
  // 4-byte header.
  ASSERT_EQ(packets.size(), 2u);
  // These three edits damage the length of the first unit, the framing code of the second and the
  // id of the third in packet 1, and each of them is rejected.
  packets[1][4 + 1] = 0x2B;         // length
  packets[1][4 + 46 + 3] = 0xE5;    // framing code
  packets[1][4 + 92] = 0x05;        // data unit id
  auto noPayload = packets[0];
  // Adaptation-field-only control bits, with a field length of 183 that fills the rest of the
  // packet; the packet is counted but dropped for having no payload.
  noPayload[3] = 0x20;              // adaptation field only
  noPayload[4] = 183;
  parser.PushPacket(noPayload.data());
  for (auto& p : packets) parser.PushPacket(p.data());
  const TTeleCounters c = parser.Counters();
  EXPECT_EQ(c.UnitsRejected, 3u);
  EXPECT_EQ(c.PacketsDropped, 1u);
  EXPECT_EQ(c.RowsTaken, 2u);
  // The count covers the payload-less packet plus the two real ones.
  EXPECT_EQ(c.Packets, 3u);
}

TEST(TeleParser, GetPageShowsTheClockOfTheMostRecentHeader) {
  TTeleParser parser;
  Feed(parser, Lines({Page(1, 0x00, {{1, "a"}})}, false));
  ttx::TPageSpec later = Page(2, 0x00, {{1, "b"}});
  later.Header.Text = "ORVANE 2xx  Mon 01 Jan  23:59:58";
  Feed(parser, {Filler(1)});
  // The later header of magazine 2 carries a different clock; it is fed after page 100 was already
  // stored.
  Feed(parser, Lines({later}, false));
  Feed(parser, {Filler(2)});
  const std::string header = RowString(parser.GetPage(PageKey(1, 0x00))->Page, 0);
  // GetPage overlays columns 32 to 39 from the most recent header seen, while the rest of the
  // stored header row is kept.
  EXPECT_EQ(header.substr(32), "23:59:58");
  EXPECT_EQ(header.substr(8, 6), "ORVANE");
}

TEST(TeleParser, ClearAndResetBuffersMayRunWhileTheDataThreadFeeds) {
  TTeleParser parser;
  std::vector<ttx::TPageSpec> pages;
  // p = 13 gives magazine 6, page 0x13, so the 20 keys are all distinct.
  for (int p = 0; p < 20; ++p) pages.push_back(Page(1 + p % 8, (p / 10) << 4 | p % 10, {{1, "x"}, {2, "y"}}));
  const auto packets = Packets(Lines(pages));
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop.load())
      for (const auto& p : packets) parser.PushPacket(p.data());
  });
  for (int i = 0; i < 200; ++i) {
    // Clear and ResetBuffers run on this thread while the feeder pushes packets concurrently.
    parser.Clear();
    parser.ResetBuffers();
    (void)parser.GetPage(PageKey(1, 0x00));
  }
  stop = true;
  feeder.join();
  parser.Clear();
  parser.ResetBuffers();
  EXPECT_EQ(parser.PageCount(), 0u);
  // One clean pass after the reset must store all 20 pages, with no partial state left from the
  // interrupted feed.
  for (const auto& p : packets) parser.PushPacket(p.data());
  EXPECT_EQ(parser.PageCount(), 20u);
}

}  // namespace
}  // namespace orvane::teletext::test
