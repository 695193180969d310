/*
 * Parses the bodies of the network, bouquet, service, delivery-system and local-time-offset
 * descriptors from a reader limited to the descriptor's length. Packed BCD fields go through the
 * local Bcd helper and are scaled to kHz or kSym/s. The list descriptors read fixed-size records
 * while enough bytes remain, then fail the reader on a short tail while keeping the records
 * already read.
 */
#include "si/descriptors/network_descriptors.h"

namespace orvane {

using namespace descriptor_detail;

namespace {

// n BCD digits from the reader's next bytes (n even).
uint32_t Bcd(TByteReader& r, int digits) {
  // Each byte adds two digits, so 0x12 followed by 0x34 gives 1234. A nibble above 9 is taken
  // modulo 10 and is not rejected.
  uint32_t v = 0;
  for (int i = 0; i < digits / 2; ++i) {
    const uint8_t b = r.U8();
    v = v * 100 + uint32_t((b >> 4) % 10) * 10 + uint32_t((b & 0x0F) % 10);
  }
  return v;
}

}  // namespace

void TNetworkNameDescriptor::Clear() {
  Text.clear();
  TextSelector = 0;
}

void TNetworkNameDescriptor::ParseBody(TByteReader& body) {
  // The whole remaining body is one text with no length byte and no language hint.
  TDvbText t = ReadText(body, int(body.Remaining()), {});
  Text = std::move(t.Text);
  TextSelector = t.Selector.Value();
}

void TServiceListDescriptor::ParseBody(TByteReader& body) {
  // 3-byte entries: a 16-bit service id, then the type.
  while (body.Remaining() >= 3) {
    TServiceListEntry e;
    e.ServiceId = body.U16();
    e.ServiceType = body.U8();
    Services.push_back(e);
  }
  if (!body.AtEnd()) body.Fail();
}

void TDvbServiceDescriptor::Clear() {
  ServiceType = 0;
  Provider.clear();
  ServiceName.clear();
  ProviderSelector = ServiceNameSelector = 0;
}

void TDvbServiceDescriptor::ParseBody(TByteReader& body) {
  ServiceType = body.U8();
  // Provider and service name each start with a length byte, and both decode with no language
  // hint.
  TDvbText provider = ReadText(body, kDvbTextLengthPrefixed, {});
  Provider = std::move(provider.Text);
  ProviderSelector = provider.Selector.Value();
  TDvbText name = ReadText(body, kDvbTextLengthPrefixed, {});
  ServiceName = std::move(name.Text);
  ServiceNameSelector = name.Selector.Value();
}

void TSatelliteDeliveryDescriptor::Clear() {
  FrequencyKHz = SymbolRate = 0;
  OrbitalPosition = 0;
  East = DvbS2 = false;
  Polarization = RollOff = ModulationType = FecInner = 0;
}

void TSatelliteDeliveryDescriptor::ParseBody(TByteReader& body) {
  // Example: BCD 01 17 27 50 is 1172750 tens of kHz, which is stored as 11727500 kHz.
  FrequencyKHz = Bcd(body, 8) * 10;  // GHz with 5 decimals: 10 kHz steps
  // Four BCD digits in tenths of a degree: 0x01 0x92 gives 192.
  OrbitalPosition = uint16_t(Bcd(body, 4));
  const uint8_t b = body.U8();
  East = (b & 0x80) != 0;
  Polarization = (b >> 5) & 0x03;
  DvbS2 = (b & 0x04) != 0;
  // The roll-off bits are read only when the modulation-system bit is set; otherwise RollOff is 0.
  RollOff = DvbS2 ? (b >> 3) & 0x03 : 0;
  ModulationType = b & 0x03;
  const uint32_t rate = Bcd(body, 8);  // 7 digits of Msym/s (4 decimals) and the FEC nibble
  SymbolRate = rate / 100;             // the last BCD digit pair holds digit 7 and the FEC
  // The FEC is the low nibble of the last byte read. Bcd folded that nibble modulo 10, so it is
  // read again raw from the data; after a failed read it is 0.
  FecInner = uint8_t(body.Failed() ? 0 : body.Data()[body.Position() - 1] & 0x0F);
}

void TCableDeliveryDescriptor::Clear() {
  FrequencyKHz = SymbolRate = 0;
  FecOuter = Modulation = FecInner = 0;
}

void TCableDeliveryDescriptor::ParseBody(TByteReader& body) {
  // Example: BCD 03 46 00 00 is 3460000 units of 100 Hz, which is stored as 346000 kHz.
  FrequencyKHz = Bcd(body, 8) / 10;  // MHz with 4 decimals: 100 Hz steps
  body.U8();                         // reserved
  FecOuter = body.U8() & 0x0F;
  Modulation = body.U8();
  const uint32_t rate = Bcd(body, 8);
  // Dividing by 100 drops the last BCD byte (digit 7 and the FEC), which leaves kSym/s as in the
  // satellite descriptor.
  SymbolRate = rate / 100;
  FecInner = uint8_t(body.Failed() ? 0 : body.Data()[body.Position() - 1] & 0x0F);
}

void TTerrestrialDeliveryDescriptor::Clear() {
  FrequencyKHz = 0;
  Bandwidth = Constellation = Hierarchy = CodeRateHp = CodeRateLp = GuardInterval = TransmissionMode = 0;
  Priority = OtherFrequency = false;
}

void TTerrestrialDeliveryDescriptor::ParseBody(TByteReader& body) {
  // Example: 474 MHz arrives as 47400000 tens of Hz and is stored as 474000 kHz.
  FrequencyKHz = body.U32() / 100;  // 10 Hz units
  const uint8_t b = body.U8();
  Bandwidth = b >> 5;
  Priority = (b & 0x10) != 0;
  const uint8_t c = body.U8();
  Constellation = c >> 6;
  Hierarchy = (c >> 3) & 0x07;
  CodeRateHp = c & 0x07;
  const uint8_t d = body.U8();
  CodeRateLp = d >> 5;
  GuardInterval = (d >> 3) & 0x03;
  TransmissionMode = (d >> 1) & 0x03;
  OtherFrequency = (d & 0x01) != 0;
  // The reserved bytes are still read, so a body shorter than the full 11 bytes fails the reader.
  body.U32();  // reserved
}

void TLocalTimeOffsetDescriptor::ParseBody(TByteReader& body) {
  // Turns a 16-bit BCD hhmm into minutes: 0x0130 gives 1 * 60 + 30 = 90.
  auto minutes = [](uint16_t bcd) {
    return int((bcd >> 12) % 10 * 10 + (bcd >> 8 & 0x0F) % 10) * 60 + int((bcd >> 4 & 0x0F) % 10 * 10 + (bcd & 0x0F) % 10);
  };
  // 13 bytes per entry: country 3, region and polarity 1, offset 2, time of change 5 (MJD 2 plus
  // BCD time 3), next offset 2.
  while (body.Remaining() >= 13) {
    TLocalTimeOffset e;
    e.Country = ReadCountry(body);
    const uint8_t b = body.U8();
    e.RegionId = b >> 2;
    // The single polarity bit sets the sign of both the current and the next offset.
    const bool negative = (b & 0x01) != 0;
    e.OffsetMinutes = minutes(body.U16()) * (negative ? -1 : 1);
    const uint16_t mjd = body.U16();
    const uint8_t hh = body.U8(), mm = body.U8(), ss = body.U8();
    e.TimeOfChange = DecodeMjdDate(mjd) + DecodeBcdTime(hh, mm, ss);
    e.NextOffsetMinutes = minutes(body.U16()) * (negative ? -1 : 1);
    Items.push_back(std::move(e));
  }
  if (!body.AtEnd()) body.Fail();
}

}  // namespace orvane
