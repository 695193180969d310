// Descriptor objects: the factory, the fields each class reads, and what a
// descriptor whose length does not match its fields gives (fields that do not
// fit read as empty and the descriptor says Malformed; nothing is read from
// beyond its own body).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "si/descriptors/atsc_descriptors.h"
#include "si/descriptors/event_descriptors.h"
#include "si/descriptors/linkage_descriptor.h"
#include "si/descriptors/network_descriptors.h"

namespace orvane {
namespace {

using B = std::vector<uint8_t>;

// Builds a descriptor as tag, one length byte, then the body; the length is body.size() cut to a
// uint8_t, so bodies must stay under 256 bytes for it to match.
B D(uint8_t tag, const B& body) {
  B d = {tag, uint8_t(body.size())};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}
// The descriptor followed by bytes that belong to the next structure: a
// decoder that overruns its body would read them.
B WithTrailer(B d) {
  // The trailer looks like a language code followed by a length byte of 5 and five characters, so
  // a decoder that reads a length-prefixed text past its body would pick up "TRAIL" instead of
  // staying empty.
  d.insert(d.end(), {'X', 'Y', 'Z', 0x05, 'T', 'R', 'A', 'I', 'L'});
  return d;
}

template <class T>
std::unique_ptr<T> Make(const B& bytes) {
  // The factory returns a base-class pointer; the test records a failure when it picked a
  // different class than T.
  auto base = CreateDescriptor(bytes);
  auto* typed = dynamic_cast<T*>(base.get());
  EXPECT_NE(typed, nullptr);
  // Ownership passes from the base pointer to the typed one, so the object is deleted once,
  // through the returned pointer.
  base.release();
  return std::unique_ptr<T>(typed);
}

TEST(Descriptors, FactoryPicksTheClassByTag) {
  struct {
    uint8_t Tag;
    const char* Name;
  } cases[] = {{0x40, "network_name"}, {0x41, "service_list"}, {0x43, "satellite_delivery_system"},
               {0x44, "cable_delivery_system"}, {0x47, "bouquet_name"}, {0x48, "service"}, {0x4A, "linkage"},
               {0x4D, "short_event"}, {0x4E, "extended_event"}, {0x50, "component"}, {0x54, "content"},
               {0x55, "parental_rating"}, {0x58, "local_time_offset"}, {0x5A, "terrestrial_delivery_system"},
               {0x5F, "private_data_specifier"}, {0x69, "pdc"}, {0x86, "caption_service"},
               {0x87, "content_advisory"}, {0xA0, "extended_channel_name"}, {0xA1, "service_location"},
               {0xA3, "component_name"}, {0x52, "descriptor"}, {0xFE, "descriptor"}};
  for (const auto& c : cases) {
    // Every body is 13 zero bytes, so TotalSize is the 2 header bytes plus 13, that is 15; tags
    // 0x52 and 0xFE get the generic class named "descriptor".
    auto d = CreateDescriptor(D(c.Tag, B(13, 0)));
    EXPECT_STREQ(d->Name(), c.Name) << int(c.Tag);
    EXPECT_EQ(d->Tag, c.Tag);
    EXPECT_EQ(d->Length, 13);
    EXPECT_EQ(d->TotalSize, 15u);
  }
  // An unknown tag still advances a loop by its total size.
  bool malformed = false;
  // The first descriptor takes 2 + 2 bytes and the second takes 2 + 4, together exactly the 10
  // bytes given; 'F','S','A','T' read big-endian give 0x46534154.
  auto loop = ParseDescriptorLoop(B{0xFE, 2, 1, 2, 0x5F, 4, 'F', 'S', 'A', 'T'}, &malformed);
  ASSERT_EQ(loop.size(), 2u);
  EXPECT_FALSE(malformed);
  EXPECT_EQ(loop[0]->Body, (B{1, 2}));
  EXPECT_EQ(dynamic_cast<TPrivateDataSpecifierDescriptor&>(*loop[1]).PrivateDataSpecifier, 0x46534154u);
  // A descriptor running past its loop ends the loop and says so.
  loop = ParseDescriptorLoop(B{0x4D, 9, 'e', 'n', 'g'}, &malformed);
  // The body claims 9 bytes but only 3 remain; the loop still yields that descriptor, marks it
  // Malformed and sets the loop's flag.
  ASSERT_EQ(loop.size(), 1u);
  EXPECT_TRUE(malformed);
  EXPECT_TRUE(loop[0]->Malformed);
}

TEST(Descriptors, ShortEvent) {
  // The body is exactly 12 bytes: a 3-byte language, a name length of 4 with "News", and a text
  // length of 3 with "abc". The upper-case "GER" comes back as "deu".
  auto d = Make<TShortEventDescriptor>(WithTrailer(D(0x4D, {'G', 'E', 'R', 4, 'N', 'e', 'w', 's', 3, 'a', 'b', 'c'})));
  EXPECT_FALSE(d->Malformed);
  EXPECT_EQ(d->Language, "deu");
  EXPECT_EQ(d->EventName, "News");
  EXPECT_EQ(d->Text, "abc");
  // A fixed field or text running past the body: what fits, and Malformed.
  struct {
    const char* Name;
    B Body;
    std::string EventName, Text;
  } cases[] = {
      {"NoLanguage", {'e', 'n'}, "", ""},
      {"NameLengthPastBody", {'e', 'n', 'g', 9, 'N', 'e'}, "Ne", ""},
      {"TextLengthPastBody", {'e', 'n', 'g', 1, 'N', 7, 't'}, "N", "t"},
      {"NoTextLength", {'e', 'n', 'g', 1, 'N'}, "N", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // In each case the decoder keeps only the bytes inside the body, so none of the trailer
    // appears in EventName or Text.
    auto s = Make<TShortEventDescriptor>(WithTrailer(D(0x4D, c.Body)));
    EXPECT_TRUE(s->Malformed);
    EXPECT_EQ(s->EventName, c.EventName);
    EXPECT_EQ(s->Text, c.Text);
  }
}

TEST(Descriptors, ExtendedEventItemsStayInsideTheirLoop) {
  // Items loop of 10: ("", "Bob") and ("Key", ""), then the text.
  B body = {0x13, 'f', 'r', 'e', 10, 0, 3, 'B', 'o', 'b', 3, 'K', 'e', 'y', 0, 2, 'h', 'i'};
  // 0x13 splits into descriptor_number 1 (high nibble) and last_descriptor_number 3 (low nibble).
  // The 10-byte items loop holds two 5-byte items: length 0, then 3 "Bob"; and 3 "Key", then
  // length 0. Text length 2 gives "hi".
  auto d = Make<TExtendedEventDescriptor>(WithTrailer(D(0x4E, body)));
  EXPECT_FALSE(d->Malformed);
  EXPECT_EQ(d->DescriptorNumber, 1);
  EXPECT_EQ(d->LastDescriptorNumber, 3);
  EXPECT_EQ(d->Language, "fra");  // normalised
  ASSERT_EQ(d->Count(), 2);
  EXPECT_EQ(d->GetItem(0).Description, "");
  EXPECT_EQ(d->GetItem(0).Item, "Bob");
  EXPECT_EQ(d->GetItem(1).Description, "Key");
  EXPECT_EQ(d->GetItem(1).Item, "");
  EXPECT_EQ(d->GetItem(2).Item, "");  // out of range: empty
  EXPECT_EQ(d->Text, "hi");
  // An item whose length runs past length_of_items does not eat the text.
  B bad = {0x00, 'e', 'n', 'g', 4, 3, 'a', 'b', 'c', 2, 'h', 'i'};
  // The items loop is 4 bytes. Description length 3 and "abc" fill all of it, so the item's own
  // length byte would lie outside the loop. The decoder stops at the loop's end and reads the text
  // from the next byte.
  auto e = Make<TExtendedEventDescriptor>(WithTrailer(D(0x4E, bad)));
  EXPECT_TRUE(e->Malformed);
  EXPECT_EQ(e->Text, "hi");
}

TEST(Descriptors, ComponentText) {
  // 0xF5 gives stream_content 5 from its low nibble. "ENG" is lower-cased. The text is what
  // follows the 6 fixed bytes: 8 - 6 = 2 bytes, "HD".
  auto d = Make<TComponentDescriptor>(D(0x50, {0xF5, 0x0B, 0x07, 'E', 'N', 'G', 'H', 'D'}));
  EXPECT_EQ(d->StreamContent, 5);  // the top nibble is not read
  EXPECT_EQ(d->ComponentType, 0x0B);
  EXPECT_EQ(d->ComponentTag, 7);
  EXPECT_EQ(d->Language, "eng");
  EXPECT_EQ(d->Text, "HD");
  // descriptor_length 5 and 6: no text at all (5 is also too short for the
  // language); never a text of length -1.
  auto five = Make<TComponentDescriptor>(WithTrailer(D(0x50, {0x01, 0x03, 0x01, 'd', 'e'})));
  EXPECT_TRUE(five->Malformed);
  EXPECT_EQ(five->Text, "");
  // Exactly 6 bytes holds every fixed field, so this is not Malformed; the text length is 0.
  auto six = Make<TComponentDescriptor>(WithTrailer(D(0x50, {0x01, 0x03, 0x01, 'd', 'e', 'u'})));
  EXPECT_FALSE(six->Malformed);
  EXPECT_EQ(six->Text, "");
  EXPECT_EQ(six->Language, "deu");
}

TEST(Descriptors, ComponentAndRatingTexts) {
  struct {
    uint8_t Content, Type;
    const char* Text;
  } components[] = {{1, 0x01, "[4:3]"}, {1, 0x10, "[>16:9] [HD]"}, {1, 0x11, ""}, {1, 0xB0, "user defined"},
                    {2, 0x03, "[stereo]"}, {2, 0x42, "[Supplementary audio]"}, {3, 0x22, "[DVB subtitles] [16:9]"},
                    {3, 0x01, "[Teletext subtitles]"}, {4, 0x7F, "[AC-3]"}, {4, 0x80, "[eAC-3]"},
                    {5, 0x0C, "[>16:9] [H.264] [HD]"}, {6, 0x46, "[AAC v2 supplementary audio]"},
                    {6, 0x02, ""}, {7, 0x10, "[DTS]"}, {7, 0x80, ""}, {4, 0xB0, "[eAC-3]"}, {9, 0x01, ""}};
  // Pairs with no label, such as 1/0x11, 6/0x02, 7/0x80 or content 9, give an empty string. The
  // same type 0xB0 reads "user defined" under content 1 but "[eAC-3]" under content 4.
  for (const auto& c : components)
    EXPECT_EQ(ComponentText(c.Content, c.Type), c.Text) << int(c.Content) << "/" << int(c.Type);
  EXPECT_EQ(RatingText(0), "undefined");
  // Ratings 1 to 15 give a minimum age of rating + 3, so 1 gives "4" and 15 gives "18".
  EXPECT_EQ(RatingText(1), "4");
  EXPECT_EQ(RatingText(15), "18");
  EXPECT_EQ(RatingText(16), "defined by broadcaster");
}

TEST(Descriptors, ContentAndParentalRatingLists) {
  // Each item is 2 bytes. 0x23 0x45 gives Content 0x23, User1 4 and User2 5. Both 0xC1 and 0xF0
  // come back as Content 0xBF, while Nibble1 keeps the raw top nibble (0xF for 0xF0).
  auto c = Make<TContentDescriptor>(D(0x54, {0x23, 0x45, 0xC1, 0x00, 0xF0, 0x12}));
  ASSERT_EQ(c->Count(), 3);
  EXPECT_EQ(c->GetItem(0).Content, 0x23);
  EXPECT_EQ(c->GetItem(0).User1, 4);
  EXPECT_EQ(c->GetItem(0).User2, 5);
  EXPECT_EQ(c->GetItem(1).Content, 0xBF);
  EXPECT_EQ(c->GetItem(2).Content, 0xBF);
  EXPECT_EQ(c->GetItem(2).Nibble1, 0xF);
  // An index past the list gives an empty item, Content 0.
  EXPECT_EQ(c->GetItem(3).Content, 0);
  // Three bytes hold one whole 2-byte item and one left-over byte: Count is 1 and the descriptor
  // is Malformed.
  auto odd = Make<TContentDescriptor>(D(0x54, {0x23, 0x45, 0x10}));
  EXPECT_EQ(odd->Count(), 1);
  EXPECT_TRUE(odd->Malformed);

  // Countries are lower-cased only: the language table must not turn the
  // Czech Republic, Iran, Georgia, Albania or Armenia into other codes.
  auto r = Make<TParentalRatingDescriptor>(D(0x55, {'C', 'Z', 'E', 9, 'P', 'E', 'R', 1, 'G', 'E', 'O', 2, 'A', 'L',
                                                    'B', 3, 'A', 'R', 'M', 4, 'D', 'E', 'U', 0x11}));
  // Each entry is a 3-byte country plus a rating byte, so the 24-byte body holds 6 entries. Index
  // 6 is out of range and gives an empty Country.
  const char* countries[] = {"cze", "per", "geo", "alb", "arm", "deu"};
  ASSERT_EQ(r->Count(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r->GetItem(i).Country, countries[i]);
  EXPECT_EQ(r->GetItem(0).Rating, 9);
  EXPECT_EQ(r->GetItem(6).Country, "");
}

TEST(Descriptors, LinkageAndPrivateDataSpecifierFixedFields) {
  struct {
    const char* Name;
    B Body;
    bool Malformed;
    uint8_t Type, HandOver;
    uint16_t NetworkId, Initial;
    B Private;
  } cases[] = {
      {"Plain", {0, 1, 0, 2, 0, 3, 0x04, 0xAA, 0xBB}, false, 4, 0, 0, 0, {0xAA, 0xBB}},
      {"Type8HandOver1Origin0", {0, 1, 0, 2, 0, 3, 0x08, 0x10, 0x30, 0x85, 0x00, 0x67, 0xAB}, false, 8, 1, 0x3085,
       0x67, {0xAB}},
      {"Type8HandOver0Origin1", {0, 1, 0, 2, 0, 3, 0x08, 0x01, 0xAB}, false, 8, 0, 0, 0, {0xAB}},
      {"ShorterThanItsFixedFields", {0, 1, 0, 2, 0}, true, 0, 0, 0, 0, {}},
      {"Type8CutInTheIds", {0, 1, 0, 2, 0, 3, 0x08, 0x10, 0x30}, true, 8, 1, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The body is laid out as transport_stream_id, original_network_id and service_id (2 bytes
    // each), then linkage_type. For type 8 a byte follows with hand_over_type in the top nibble
    // and origin_type in bit 0. Hand-over 1 brings a 2-byte network_id (0x3085 here). Origin 0
    // brings a 2-byte initial_service_id (0x67 here). Whatever remains in the body is private
    // data.
    auto d = Make<TLinkageDescriptor>(WithTrailer(D(0x4A, c.Body)));
    EXPECT_EQ(d->Malformed, c.Malformed);
    EXPECT_EQ(d->LinkageType, c.Type);
    EXPECT_EQ(d->HandOverType, c.HandOver);
    EXPECT_EQ(d->NetworkId, c.NetworkId);
    EXPECT_EQ(d->InitialServiceId, c.Initial);
    EXPECT_EQ(d->PrivateData, c.Private);
    // PrivateDataLength counts only the body bytes left after the fixed fields, never trailer
    // bytes.
    EXPECT_EQ(d->PrivateDataLength(), c.Private.size());
  }
  // Two bytes instead of four: the descriptor is Malformed and the specifier stays 0 rather than
  // being read partly from the trailer.
  auto pds = Make<TPrivateDataSpecifierDescriptor>(WithTrailer(D(0x5F, {0x00, 0x00})));
  EXPECT_TRUE(pds->Malformed);
  EXPECT_EQ(pds->PrivateDataSpecifier, 0u);
  // The label is the low 20 bits of 0xF23C5A; the reserved top nibble is dropped, leaving 0x23C5A.
  auto pdc = Make<TPDCDescriptor>(D(0x69, {0xF2, 0x3C, 0x5A}));
  EXPECT_EQ(pdc->ProgrammeIdentificationLabel, 0x23C5Au);
}

TEST(Descriptors, NetworkServiceAndDelivery) {
  // The name field is 5 bytes: selector 0x15, "Das", then 0x8A. The selector goes to
  // ServiceNameSelector and is not part of the name.
  auto s = Make<TDvbServiceDescriptor>(D(0x48, {0x19, 3, 'A', 'R', 'D', 5, 0x15, 'D', 'a', 's', 0x8A}));
  EXPECT_EQ(s->ServiceType, 0x19);
  EXPECT_EQ(s->Provider, "ARD");
  EXPECT_EQ(s->ServiceName, "Das");  // UTF-8 selector, trailing CR/LF dropped
  EXPECT_EQ(s->ServiceNameSelector, 0x15u);
  // The name claims 9 bytes but only 'x' is left in the body.
  auto cut = Make<TDvbServiceDescriptor>(WithTrailer(D(0x48, {0x01, 3, 'A', 'R', 'D', 9, 'x'})));
  EXPECT_TRUE(cut->Malformed);
  EXPECT_EQ(cut->ServiceName, "x");

  // The frequency is 8 BCD digits, 0346.0000 MHz, that is 346000 kHz. Modulation is 0x03. The
  // symbol rate is the 7 BCD digits 006.9000 Msym/s, that is 6900. FEC inner is the low nibble of
  // the last byte, 5.
  auto cable = Make<TCableDeliveryDescriptor>(D(0x44, {0x03, 0x46, 0x00, 0x00, 0xFF, 0xF2, 0x03, 0x00, 0x69, 0x00,
                                                       0x05}));
  EXPECT_EQ(cable->FrequencyKHz, 346000u);
  EXPECT_EQ(cable->Modulation, 3);
  EXPECT_EQ(cable->SymbolRate, 6900u);
  EXPECT_EQ(cable->FecInner, 5);
  // 0x0328B740 is 53000000 in 10 Hz units, that is 530000 kHz. 0x1F gives bandwidth 0 from its top
  // 3 bits. 0x83 gives constellation 2 from its top 2 bits and code rate HP 3 from its low 3 bits.
  // 0x43 gives transmission mode 1 from bits 2..1.
  auto terr = Make<TTerrestrialDeliveryDescriptor>(D(0x5A, {0x03, 0x28, 0xB7, 0x40, 0x1F, 0x83, 0x43, 0xFF, 0xFF,
                                                             0xFF, 0xFF}));
  EXPECT_EQ(terr->FrequencyKHz, 530000u);
  EXPECT_EQ(terr->Bandwidth, 0);
  EXPECT_EQ(terr->Constellation, 2);
  EXPECT_EQ(terr->CodeRateHp, 3);
  EXPECT_EQ(terr->TransmissionMode, 1);
}

TEST(Descriptors, AtscDescriptorsStayInsideTheirBody) {
  // A multiple string structure: 1 string, "eng", 1 segment, compression 0, mode 0, then 4 bytes
  // "WXYZ".
  auto name = Make<TExtendedChannelNameDescriptor>(
      D(0xA0, {1, 'e', 'n', 'g', 1, 0x00, 0x00, 4, 'W', 'X', 'Y', 'Z'}));
  ASSERT_EQ(name->LongChannelName.size(), 1u);
  EXPECT_EQ(name->LongChannelName[0].Text, "WXYZ");
  // The segment claims 9 bytes while only 'W' remains.
  auto cut = Make<TExtendedChannelNameDescriptor>(WithTrailer(D(0xA0, {1, 'e', 'n', 'g', 1, 0x00, 0x00, 9, 'W'})));
  EXPECT_TRUE(cut->Malformed);

  // 0xE0 0x31 masked to 13 bits gives PCR PID 0x31. Two 6-byte elements follow, each a stream
  // type, a 2-byte PID and a 3-byte language. The all-zero language of the first reads as empty,
  // and "ENG" reads as "eng".
  auto loc = Make<TServiceLocationDescriptor>(
      D(0xA1, {0xE0, 0x31, 2, 0x02, 0xE0, 0x31, 0, 0, 0, 0x81, 0xE0, 0x34, 'E', 'N', 'G'}));
  EXPECT_EQ(loc->PcrPid, 0x31);
  ASSERT_EQ(loc->Count(), 2);
  EXPECT_EQ(loc->Elements[1].StreamType, 0x81);
  EXPECT_EQ(loc->Elements[1].Pid, 0x34);
  EXPECT_EQ(loc->Elements[1].Language, "eng");
  EXPECT_EQ(loc->Elements[0].Language, "");
  // 9 elements are claimed but only one whole 6-byte element fits, so Count is 1.
  auto over = Make<TServiceLocationDescriptor>(WithTrailer(D(0xA1, {0xE0, 0x31, 9, 0x02, 0xE0, 0x31, 0, 0, 0})));
  EXPECT_TRUE(over->Malformed);
  EXPECT_EQ(over->Count(), 1);

  // The low 5 bits of 0xC2 give 2 services. 0xC1 sets the digital bit and gives service number 1.
  // For the second service, 0x7E clears the digital bit, and 0xBF sets easy_reader (bit 7) and
  // clears wide_aspect_ratio (bit 6).
  auto cc = Make<TCaptionServiceDescriptor>(D(0x86, {0xC2, 'e', 'n', 'g', 0xC1, 0x3F, 0xFF, 's', 'p', 'a', 0x7E,
                                                     0xBF, 0xFF}));
  ASSERT_EQ(cc->Count(), 2);
  EXPECT_TRUE(cc->Services[0].Digital);
  EXPECT_EQ(cc->Services[0].ServiceNumber, 1);
  EXPECT_FALSE(cc->Services[1].Digital);
  EXPECT_EQ(cc->Services[1].Language, "spa");
  EXPECT_TRUE(cc->Services[1].EasyReader);
  EXPECT_FALSE(cc->Services[1].WideAspectRatio);

  // 0xC1 gives 1 region (low 6 bits). Region 1 has 2 dimensions; value 4 is the low nibble of
  // 0xF4. A 12-byte description holds one string, "TV-G", in 1 + 3 + 1 + 3 + 4 bytes.
  auto adv = Make<TContentAdvisoryDescriptor>(
      D(0x87, {0xC1, 0x01, 2, 0x00, 0xF4, 0x05, 0xF1, 12, 1, 'e', 'n', 'g', 1, 0, 0, 4, 'T', 'V', '-', 'G'}));
  ASSERT_EQ(adv->Count(), 1);
  EXPECT_EQ(adv->Regions[0].RegionId, 1);
  ASSERT_EQ(adv->Regions[0].Dimensions.size(), 2u);
  EXPECT_EQ(adv->Regions[0].Dimensions[0].Value, 4);
  ASSERT_EQ(adv->Regions[0].Description.size(), 1u);
  EXPECT_EQ(adv->Regions[0].Description[0].Text, "TV-G");
  // A description length past the body.
  auto advCut = Make<TContentAdvisoryDescriptor>(WithTrailer(D(0x87, {0xC1, 0x01, 0, 40, 1, 'e', 'n', 'g'})));
  // The region is dropped rather than kept with a description read past the body.
  EXPECT_TRUE(advCut->Malformed);
  EXPECT_EQ(advCut->Count(), 0);
}

}  // namespace
}  // namespace orvane
