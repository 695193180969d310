#pragma once
// The 52-byte tuning record: everything a device needs to receive a service
// and everything playback needs to select it. In memory it is a plain struct
// with named fields; on disk (and wherever the 52 bytes travel) it is written
// and read field by field, little-endian (ReadTuningRecord/WriteTuningRecord).
//
// Stream (5) and TS Stream (6) records carry their location text (URL or file
// name) in `Location`; the Frequency slot then holds a non-zero 32-bit key
// derived from that text (SetLocation keeps both in step), so the slot never
// reads as "no frequency" and equal locations give equal slot values.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// Tuner types (byte 0).
enum : uint8_t {
  kTunerDVBC = 0,
  kTunerDVBS = 1,
  kTunerDVBT = 2,
  kTunerATSC = 3,
  kTunerIPTV = 4,
  kTunerStream = 5,
  kTunerTSStream = 6,
};
constexpr int kTunerTypeCount = 7;

// Flags byte (offset 3).
enum : uint8_t {
  kFlagEncrypted = 0x01,
  kFlagRDS = 0x04,
  kFlagVideo = 0x08,
  kFlagAudio = 0x10,
  kFlagSubChannel = 0x80,
};

// SatModulation bit field (offset 18).
enum : uint8_t {
  kSatModMask = 0x03,
  kSatModSecondGen = 0x04,
  kSatModRollOffMask = 0x18,
  kSatModRollOffShift = 3,
  kSatModExtraMask = 0x60,  // two bits passed on to devices that take them
  kSatModExtraShift = 5,
  kSatModPilot = 0x80,      // DVB-S2 pilot; DVB-T2 variant flag
};

// DiSEqC modes (offset 32).
enum : uint8_t {
  kDiSEqCNone = 0,
  kDiSEqCSimpleA = 1,
  kDiSEqCSimpleB = 2,
  kDiSEqCPosAOptA = 3,
  kDiSEqCPosBOptA = 4,
  kDiSEqCPosAOptB = 5,
  kDiSEqCPosBOptB = 6,
  kDiSEqCPresetPos = 7,
  kDiSEqCGotoAngular = 8,
  kDiSEqCOwnAngular = 9,
};
constexpr int kDiSEqCModeCount = 10;

// Codec types (offset 19): low nibble audio, high nibble video.
enum : uint8_t {
  kAudioMPEG = 0,
  kAudioAC3 = 1,
  kAudioAAC = 2,
  kAudioSMPTE302M = 3,
  kVideoMPEG2 = 0,
  kVideoH264 = 1,
  kVideoHEVC = 2,
};

constexpr size_t kTuningRecordSize = 52;

struct TTuningRecord {
  uint8_t TunerType = 0;
  uint8_t Group = 0;          // 0..7
  uint8_t Reserved2 = 0;
  uint8_t Flags = 0;          // kFlag*
  uint32_t Frequency = 0;     // MHz (satellite), kHz (others); IPTV group; stream location key
  uint32_t Symbolrate = 0;    // kSym/s; IPTV: UDP port
  uint16_t LNB = 0;           // LNB local oscillator, MHz
  uint16_t PMTPID = 0;
  uint8_t Volume = 0;         // per track
  uint8_t Reserved17 = 0;
  uint8_t SatModulation = 0;  // kSatMod*
  uint8_t AC3 = 0;            // codec types, see above
  uint8_t FEC = 0;            // FEC index (0 Auto .. 9 "9/10")
  uint8_t Audiochannel = 0;   // per track
  uint16_t Reserved22 = 0;
  uint8_t Polarity = 0;       // satellite polarisation / cable QAM / terrestrial bandwidth / IPTV source top octet
  uint8_t Reserved25 = 0;
  uint16_t OrbitalPos = 0;    // tenths of a degree, 0..3599, or the type's pseudo position
  uint8_t LNBSelection = 0;   // 22 kHz tone, non-zero = on
  uint8_t EPGFlag = 0;        // guide sources whose events are dropped
  uint16_t DiSEqCValue = 0;
  uint8_t DiSEqC = 0;         // kDiSEqC*
  std::array<char, 3> Language{};  // zero-padded
  uint16_t APID = 0;
  uint16_t SubStreamID = 0;   // DVB-T2 PLP + 1, 0 = none
  uint16_t VPID = 0;
  uint16_t StreamID = 0;      // transport stream id
  uint16_t TelePID = 0;
  uint16_t NetworkID = 0;     // original network id
  uint16_t SID = 0;
  uint16_t PCRPID = 0;

  // Stream / TS Stream location (not part of the 52 bytes). Shared by copies
  // of the record; set through SetLocation.
  std::shared_ptr<const std::string> Location;

  // The 52 stored bytes compare equal (Location is compared as text).
  friend bool operator==(const TTuningRecord& a, const TTuningRecord& b);
};

// Serialisation, field by field, little-endian.
void WriteTuningRecord(const TTuningRecord& rec, std::span<uint8_t, kTuningRecordSize> out);
std::array<uint8_t, kTuningRecordSize> TuningRecordBytes(const TTuningRecord& rec);
TTuningRecord ReadTuningRecord(std::span<const uint8_t, kTuningRecordSize> in);

// Record helpers.
void Clear(TTuningRecord& rec);  // 52 zero bytes, no location
constexpr bool IsValidPID(uint32_t pid) { return pid >= 1 && pid <= 8190; }
void SetAVFlags(TTuningRecord& rec);  // sets (never clears) kFlagVideo / kFlagAudio
bool IsSecondGeneration(const TTuningRecord& rec);
int SatModulationIndex(const TTuningRecord& rec);  // 0 unless satellite
int RollOffIndex(const TTuningRecord& rec);        // 0 unless DVB-S2
bool PilotOn(const TTuningRecord& rec);            // false unless DVB-S2
int ExtraModulationBits(const TTuningRecord& rec); // bits 5-6
int PLP(const TTuningRecord& rec);                 // SubStreamID - 1 for DVB-T2, else -1
void SetPLP(TTuningRecord& rec, int64_t plp);      // p + 1 for DVB-T2 and 0 <= p < 65535, else 0
int BandwidthKHz(const TTuningRecord& rec);
int BandwidthMHz(const TTuningRecord& rec);
int VendorBandwidthCode(const TTuningRecord& rec); // index 1..5 -> 3..7, else -1
bool IsVertical(const TTuningRecord& rec);         // satellite polarisation bit 0
bool ToneOn(const TTuningRecord& rec);
int AudioType(const TTuningRecord& rec);           // low nibble of AC3
int VideoType(const TTuningRecord& rec);           // high nibble of AC3
int ServiceKind(const TTuningRecord& rec);         // 1 TV, 2 radio, 3 other
bool IsEncrypted(const TTuningRecord& rec);
bool IsSubChannelRecord(const TTuningRecord& rec); // flags bit 7

// DVB IPTV: group address (Frequency), port (Symbolrate), source address.
uint32_t IPTVSourceAddress(const TTuningRecord& rec);
void SetIPTVSourceAddress(TTuningRecord& rec, uint32_t source);

// Stream / TS Stream location.
void SetLocation(TTuningRecord& rec, std::string location);
const std::string& LocationText(const TTuningRecord& rec);  // empty when none
uint32_t LocationKey(std::string_view location);            // never 0

// Texts.
std::string FrequencyText(const TTuningRecord& rec);
std::string OrbitalPosText(int pos);                 // "19.2" (east/west folded)
int OrbitalPosFromText(std::string_view text, bool east);
std::array<char, 3> LanguageFromText(std::string_view text);
std::string LanguageText(const TTuningRecord& rec);  // up to the first zero
std::string IPv4Text(uint32_t n);

// Vocabulary. Each returns "" for a value without a name.
std::string_view TunerTypeName(int type, bool secondGeneration = false);
std::string_view FECName(int index);
std::string_view SatModulationName(int index);
std::string_view RollOffName(int index);
std::string_view QAMName(int index);
std::string_view PolarityName(int index);      // bit 0: "H"/"V"
std::string_view BandwidthName(int index);     // 0..5
std::string_view DiSEqCModeName(int mode);     // 0..8
std::string_view AudioTypeName(int type);
std::string_view VideoTypeName(int type);

// Tuner-type table (one entry per type 0..6).
struct TDVBNetData {
  uint16_t DefaultPosition;
  uint8_t TunerType;
  const char* TransponderFile;  // "" when the type has none
  const char* Name;
  uint16_t LOF1;                // universal LNB (satellite only)
  uint16_t LOF2;
  uint16_t SwitchFrequency;
};
// Entry for a type; nullptr for a type above 6.
const TDVBNetData* NetData(int type);
uint16_t DefaultOrbitalPos(int type);  // 0 for satellite and unknown types

// Comparison predicates.
bool SameTransponder(const TTuningRecord& a, const TTuningRecord& b);
bool SameChannel(const TTuningRecord& a, const TTuningRecord& b);
bool SameTuning(const TTuningRecord& a, const TTuningRecord& b);
bool SameDiSEqC(const TTuningRecord& a, const TTuningRecord& b);
bool SameTunerSetup(const TTuningRecord& a, const TTuningRecord& b);
bool ReceivableTogether(const TTuningRecord& a, const TTuningRecord& b);
bool SameLNBBand(const TTuningRecord& a, const TTuningRecord& b);

}  // namespace orvane
