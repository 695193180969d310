/*
 * Converts between page keys, whose page digits are BCD, and decimal page and subpage numbers.
 */
#include "teletext/tele_page.h"

namespace orvane::teletext {

int PageNumber(uint32_t key) {
  const int mag = KeyMagazine(key), page = KeyPage(key);
  // Page digits that are not decimal, such as 0xFF, give -1; magazine 1 with page 0x23 gives 123.
  if (mag < 1 || mag > 8 || (page >> 4) > 9 || (page & 0x0F) > 9) return -1;
  return mag * 100 + (page >> 4) * 10 + (page & 0x0F);
}

std::optional<uint32_t> KeyOfPageNumber(int number, int subpage) {
  if (number < 100 || number > 899 || subpage < 0 || subpage > 0xFFFF) return std::nullopt;
  const int tens = (number / 10) % 10, units = number % 10;
  // Only the page number is BCD coded; the subpage goes into the key as given.
  return PageKey(number / 100, tens << 4 | units, subpage);
}

int SubpageNumber(uint32_t key) {
  const int s = KeySubpage(key);
  const int tens = (s >> 4) & 0x0F, units = s & 0x0F;
  // A subpage above 0xFF or with a units nibble over 9 is returned raw; 0x12 gives 12.
  if (s > 0xFF || units > 9) return s;
  return tens * 10 + units;
}

int SubpageCode(int number) {
  if (number < 0 || number > 79) return -1;
  return (number / 10) << 4 | (number % 10);
}

int TPageClass::LinkPage(int index) const {
  if (index < 0 || index >= kFlofLinks) return -1;
  const TFlofLink& l = Links[index];
  return PageNumber(PageKey(l.Magazine, l.Page));
}

}  // namespace orvane::teletext
