#pragma once
// The demo service's teletext: an index page 100, news in German (101),
// weather with three sub-pages (102), colours and mosaics (150) and a
// subtitle page (888), sent in a cycle with the time in the page headers.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tswriter/teletext_writer.h"

namespace orvane::demo {

inline constexpr int kTeletextIndexPage = 100;
inline constexpr int kTeletextSubtitlePage = 888;

// The pages of one cycle; the weather page shows sub-page (cycle % 3) + 1.
std::vector<tswriter::ttx::TPageSpec> DemoTeletextPages(int cycle, time_t utc);
// The lines of one cycle, each page ended by a page-FF header of its magazine.
std::vector<tswriter::ttx::TLine> DemoTeletextLines(int cycle, time_t utc);
// The PMT descriptor of the demo teletext stream: index and subtitle pages.
tswriter::TBytes DemoTeletextDescriptor();

}  // namespace orvane::demo
