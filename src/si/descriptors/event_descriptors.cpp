/*
 * Parses the bodies of the guide-event descriptors from a TByteReader already limited to the
 * descriptor's own length, and maps component and rating codes to display text. Each ParseBody
 * reads its fields in stream order, and a read past the body fails the reader instead of reaching
 * the next descriptor. The list descriptors append one record per fixed-size or length-prefixed
 * entry to Items and hand out copies through GetItem. The two free functions are pure table
 * lookups and use no descriptor state.
 */
#include "si/descriptors/event_descriptors.h"

namespace orvane {

using namespace descriptor_detail;

void TShortEventDescriptor::Clear() {
  TextSelector = EventNameSelector = 0;
  Text.clear();
  Language.clear();
  EventName.clear();
}

// The language comes first and is the decoding hint for both texts: event name, then text, each
// with its own length byte. Each text's selector is stored beside it.
void TShortEventDescriptor::ParseBody(TByteReader& body) {
  Language = ReadLanguage(body);
  TDvbText name = ReadText(body, kDvbTextLengthPrefixed, Language);
  EventName = std::move(name.Text);
  EventNameSelector = name.Selector.Value();
  TDvbText text = ReadText(body, kDvbTextLengthPrefixed, Language);
  Text = std::move(text.Text);
  TextSelector = text.Selector.Value();
}

void TExtendedEventDescriptor::Clear() {
  DescriptorNumber = LastDescriptorNumber = 0;
  Language.clear();
  Text.clear();
  Selector = 0;
  Items.clear();
}

// Byte 0 packs the descriptor number in the high nibble and the last number in the low one, so
// 0x13 gives number 1 of last 3. The items get a sub-reader of their declared length, and the
// trailing text is read from body after that block.
void TExtendedEventDescriptor::ParseBody(TByteReader& body) {
  const uint8_t numbers = body.U8();
  DescriptorNumber = numbers >> 4;
  LastDescriptorNumber = numbers & 0x0F;
  Language = ReadLanguage(body);
  TByteReader items = body.Sub(body.U8());
  // Stops at the end of the item block or after the first failed read, so a truncated pair is
  // still pushed once with whatever texts it got.
  while (!items.AtEnd() && items.Ok()) {
    TExtendedEventItem item;
    // Descriptions decode with no language hint; only item texts use it. Selector is overwritten
    // by each text, so after parsing it holds the selector of the trailing text.
    TDvbText description = ReadText(items, kDvbTextLengthPrefixed, {});
    item.Description = std::move(description.Text);
    Selector = description.Selector.Value();
    TDvbText text = ReadText(items, kDvbTextLengthPrefixed, Language);
    item.Item = std::move(text.Text);
    Selector = text.Selector.Value();
    Items.push_back(std::move(item));
  }
  // A bad item loop stays inside its own length: the text after it is read.
  TDvbText text = ReadText(body, kDvbTextLengthPrefixed, Language);
  Text = std::move(text.Text);
  Selector = text.Selector.Value();
  // The outer reader is failed only after the trailing text is read, so that text is kept while
  // the descriptor still reports the bad item block.
  if (items.Failed()) body.Fail();
}

TExtendedEventItem TExtendedEventDescriptor::GetItem(int index) const {
  if (index < 0 || index >= Count()) return {};
  return Items[size_t(index)];
}

// Each two-byte entry holds the content nibbles, then the user nibbles. Content keeps the pair as
// one byte but folds everything from 0xC0 up to 0xBF: 0xC3 stores 0xBF, while Nibble1 stays 12 and
// Nibble2 3.
void TContentDescriptor::ParseBody(TByteReader& body) {
  while (body.Remaining() >= 2) {
    const uint8_t nibbles = body.U8(), user = body.U8();
    TContentItem item;
    item.Nibble1 = nibbles >> 4;
    item.Nibble2 = nibbles & 0x0F;
    item.Content = nibbles >= 0xC0 ? 0xBF : nibbles;
    item.User1 = user >> 4;
    item.User2 = user & 0x0F;
    Items.push_back(item);
  }
  if (!body.AtEnd()) body.Fail();  // an odd byte left over
}

// An index outside 0..Count()-1 returns a zeroed item.
TContentItem TContentDescriptor::GetItem(int index) const {
  if (index < 0 || index >= Count()) return {};
  return Items[size_t(index)];
}

void TComponentDescriptor::Clear() {
  ComponentTag = ComponentType = StreamContent = 0;
  Text.clear();
  TextSelector = 0;
  Language.clear();
}

void TComponentDescriptor::ParseBody(TByteReader& body) {
  // Only the low nibble of the first byte is kept; the high nibble is dropped.
  StreamContent = body.U8() & 0x0F;
  ComponentType = body.U8();
  ComponentTag = body.U8();
  Language = ReadLanguage(body);
  if (body.Failed()) return;  // shorter than its fixed fields: no text
  // Everything after the three fixed bytes and the language, up to the end of the body, is one
  // text with no length byte; an empty remainder gives an empty text.
  TDvbText text = ReadText(body, int(body.Remaining()), Language);
  Text = std::move(text.Text);
  TextSelector = text.Selector.Value();
}

// Entries are 3 country bytes and 1 rating byte; a tail of 1 to 3 bytes fails the reader but keeps
// the entries already read.
void TParentalRatingDescriptor::ParseBody(TByteReader& body) {
  while (body.Remaining() >= 4) {
    TParentalRating item;
    item.Country = ReadCountry(body);
    item.Rating = body.U8();
    Items.push_back(std::move(item));
  }
  if (!body.AtEnd()) body.Fail();
}

TParentalRating TParentalRatingDescriptor::GetItem(int index) const {
  if (index < 0 || index >= Count()) return {};
  return Items[size_t(index)];
}

// The label is the low 20 bits of three bytes; the top 4 bits of the first byte are dropped.
void TPDCDescriptor::ParseBody(TByteReader& body) { ProgrammeIdentificationLabel = body.U24() & 0xFFFFF; }

// Looks up by stream content first and component type second. The user-defined range 0xB0–0xFE is
// tested before the switch, so it wins for stream contents 1, 2, 3, 5 and 6; any pair not listed
// returns an empty string.
std::string ComponentText(uint8_t streamContent, uint8_t type) {
  auto in = [type](int lo, int hi) { return type >= lo && type <= hi; };
  if ((streamContent == 1 || streamContent == 2 || streamContent == 3 || streamContent == 5 ||
       streamContent == 6) &&
      in(0xB0, 0xFE))
    return "user defined";
  switch (streamContent) {
    case 1:
      switch (type) {
        case 0x01: case 0x05: return "[4:3]";
        case 0x02: case 0x06: return "[16:9] [Pan]";
        case 0x03: case 0x07: return "[16:9]";
        case 0x04: return "Video, > 16:9, 25 Hz";
        case 0x08: return "[>16:9]";
        case 0x09: case 0x0D: return "[4:3] [HD]";
        case 0x0A: case 0x0E: return "[16:9] [HD] [Pan]";
        case 0x0B: case 0x0F: return "[16:9] [HD]";
        case 0x0C: case 0x10: return "[>16:9] [HD]";
      }
      break;
    case 2: {
      static const char* const kAudio[] = {"[mono]", "[dual mono]", "[stereo]", "[multi-lingual]",
                                           "[surround sound]"};
      static const char* const kAccess[] = {"[Audio visually impaired]", "[Audio hard of hearing]",
                                            "[Supplementary audio]"};
      // The tables are indexed from the first code of each range: (2, 0x03) gives kAudio[2],
      // "[stereo]".
      if (in(0x01, 0x05)) return kAudio[type - 1];
      if (in(0x40, 0x42)) return kAccess[type - 0x40];
      break;
    }
    case 3: {
      static const char* const kTeletext[] = {"[Teletext subtitles]", "[associated Teletext]", "[VBI data]"};
      static const char* const kSubtitles[] = {"[DVB subtitles]", "[DVB subtitles] [4:3]", "[DVB subtitles] [16:9]",
                                               "[DVB subtitles] [2.21:1]"};
      if (in(0x01, 0x03)) return kTeletext[type - 1];
      if (in(0x10, 0x13)) return kSubtitles[type - 0x10];
      // Codes 0x20–0x23 reuse the texts of 0x10–0x13: 0x22 gives "[DVB subtitles] [16:9]".
      if (in(0x20, 0x23)) return kSubtitles[type - 0x20];
      break;
    }
    // Stream content 4 never yields an empty string: every type below 0x80 gives "[AC-3]" and
    // every other type gives "[eAC-3]".
    case 4: return type < 0x80 ? "[AC-3]" : "[eAC-3]";
    case 5:
      switch (type) {
        case 0x01: case 0x05: return "[4:3] [H.264] [SD]";
        case 0x03: case 0x07: return "[16:9] [H.264] [SD]";
        case 0x04: case 0x08: return "[>16:9] [H.264] [SD]";
        case 0x0B: case 0x0F: return "[16:9] [H.264] [HD]";
        case 0x0C: case 0x10: return "[>16:9] [H.264] [HD]";
      }
      break;
    case 6: {
      static const char* const kAccess[] = {"[AAC visually impaired]",   "[AAC hard of hearing]",
                                            "[AAC supplementary]",       "[AAC v2] [stereo]",
                                            "[AAC v2 visually impaired]", "[AAC v2 hard of hearing]",
                                            "[AAC v2 supplementary audio]"};
      if (type == 0x01) return "[AAC] [mono]";
      if (type == 0x03) return "[AAC] [stereo]";
      if (type == 0x05) return "[AAC] [surround]";
      if (in(0x40, 0x46)) return kAccess[type - 0x40];
      break;
    }
    case 7:
      // Types from 0x80 up fall through to the empty result.
      if (type < 0x80) return "[DTS]";
      break;
  }
  return {};
}

// Example: rating 9 gives "12" and rating 15 gives "18".
std::string RatingText(uint8_t rating) {
  if (rating == 0) return "undefined";
  if (rating <= 15) return std::to_string(rating + 3);
  return "defined by broadcaster";
}

}  // namespace orvane
