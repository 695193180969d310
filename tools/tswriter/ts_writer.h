#pragma once
// The project's own writer of transport-stream service information: PSI/SI
// sections (PAT, PMT, SDT, NIT, TDT, TOT) with their CRC, the descriptors they
// carry, and the packetiser that cuts sections into 188-byte packets.
// Used by mkdemo and by tests that need streams with known tables.
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tswriter {

using TBytes = std::vector<uint8_t>;
using TPacket = std::array<uint8_t, 188>;

// ---- descriptors (tag, length, body) ----
TBytes Descriptor(uint8_t tag, const TBytes& body);
// DVB text: ASCII as it is; anything else as UTF-8 behind the 0x15 selector.
TBytes DvbText(std::string_view utf8);
TBytes LanguageDescriptor(std::string_view lang3, uint8_t audioType = 0);  // ISO 639 (0x0A)
TBytes ServiceDescriptor(uint8_t serviceType, std::string_view provider, std::string_view name);  // 0x48
TBytes NetworkNameDescriptor(std::string_view name);  // 0x40
TBytes ServiceListDescriptor(const std::vector<std::pair<uint16_t, uint8_t>>& services);  // 0x41
// Satellite delivery (0x43): frequency in MHz, orbital position in 0.1 degrees
// east, symbol rate in kSym/s, polarisation 0 H / 1 V, FEC inner code (DVB code).
TBytes SatelliteDeliveryDescriptor(uint32_t frequencyMHz, uint16_t orbitalPos, bool east, uint8_t polarisation,
                                   uint32_t symbolRateKSym, uint8_t fec, bool dvbs2 = false);
TBytes StreamIdentifierDescriptor(uint8_t componentTag);  // 0x52
TBytes AC3Descriptor();                                   // 0x6A, no optional fields
TBytes LocalTimeOffsetDescriptor(std::string_view country, int offsetMinutes, time_t changeUtc,
                                 int nextOffsetMinutes);  // 0x58

// ---- time fields ----
uint16_t MjdOf(time_t utc);
// 5 bytes: MJD, then hh mm ss in BCD.
std::array<uint8_t, 5> UtcTimeField(time_t utc);

// ---- sections (complete, CRC included where the table has one) ----
struct TPatProgram {
  uint16_t ProgramNumber;  // 0: network PID
  uint16_t Pid;
};
TBytes BuildPAT(uint16_t tsid, uint8_t version, const std::vector<TPatProgram>& programs);

struct TPmtStream {
  uint8_t StreamType;
  uint16_t Pid;
  TBytes Descriptors;
};
TBytes BuildPMT(uint16_t programNumber, uint8_t version, uint16_t pcrPid, const TBytes& programInfo,
                const std::vector<TPmtStream>& streams);

struct TSdtService {
  uint16_t ServiceId;
  uint8_t ServiceType;  // 1 TV, 2 radio, 0x16/0x19 H.264 TV
  std::string Provider, Name;
  bool EitSchedule = false, EitPresentFollowing = false;
  uint8_t RunningStatus = 4;
  bool FreeCAMode = false;
  TBytes ExtraDescriptors;
};
TBytes BuildSDT(uint16_t tsid, uint16_t onid, uint8_t version, const std::vector<TSdtService>& services,
                bool actual = true);

struct TNitTransport {
  uint16_t Tsid, Onid;
  TBytes Descriptors;
};
TBytes BuildNIT(uint16_t networkId, uint8_t version, const TBytes& networkDescriptors,
                const std::vector<TNitTransport>& transports, bool actual = true);

TBytes BuildTDT(time_t utc);
TBytes BuildTOT(time_t utc, const TBytes& descriptors);

// A generic long section: table id, extension, version, section number, last.
TBytes LongSection(uint8_t tableId, uint16_t extension, uint8_t version, uint8_t sectionNumber,
                   uint8_t lastSectionNumber, const TBytes& body);

// ---- packets ----
// Cuts sections into packets of one PID, with continuity counters and 0xFF
// stuffing; each Packetize call starts a new packet.
class TSectionPacketizer {
 public:
  explicit TSectionPacketizer(uint16_t pid) : pid_(pid) {}
  std::vector<TPacket> Packetize(const TBytes& section);
  std::vector<TPacket> Packetize(const std::vector<TBytes>& sections);
  uint16_t Pid() const { return pid_; }

 private:
  uint16_t pid_;
  uint8_t cc_ = 0;
};

// A null packet (PID 0x1FFF).
TPacket NullPacket();
inline uint16_t PacketPid(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

}  // namespace orvane::tswriter
