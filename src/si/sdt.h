#pragma once
// The service description table (EN 300 468 5.2.3) and its service
// descriptor: the one place service names, providers and types are decoded,
// shared by the PMT follower, the probe, the scanner and the file analysers.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "si/text/dvb_text.h"

namespace orvane {

// service_descriptor (tag 0x48).
struct TServiceDescriptor {
  uint8_t ServiceType = 0;
  std::string Provider;  // UTF-8
  std::string Name;      // UTF-8
  TTextSelector ProviderSelector;
  TTextSelector NameSelector;
};

// Decodes the body of a service descriptor (the bytes after tag and length).
// False when a name runs past the body.
bool DecodeServiceDescriptor(std::span<const uint8_t> body, TServiceDescriptor& out);

struct TSdtService {
  uint16_t ServiceId = 0;
  bool EitSchedule = false;
  bool EitPresentFollowing = false;
  uint8_t RunningStatus = 0;  // clamped to 0..5
  bool FreeCaMode = false;    // one or more streams are scrambled
  bool HasServiceDescriptor = false;
  TServiceDescriptor Service;
};

struct TSdt {
  uint8_t TableId = 0;  // 0x42 actual, 0x46 other
  uint16_t TransportStreamId = 0;
  uint16_t OriginalNetworkId = 0;
  uint8_t Version = 0;
  bool CurrentNext = false;
  uint8_t SectionNumber = 0;
  uint8_t LastSectionNumber = 0;
  std::vector<TSdtService> Services;
};

// Decodes one SDT section (table_id to CRC; the CRC is not checked here).
// False on a section that is not an SDT or whose loops run past its end.
bool DecodeSdt(std::span<const uint8_t> section, TSdt& out);

}  // namespace orvane
