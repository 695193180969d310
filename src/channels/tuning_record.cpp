/*
 * Implements the tuning record's serialisation, its field accessors, text conversions, name tables
 * and comparison predicates. WriteTuningRecord and ReadTuningRecord walk the same field sequence
 * through a byte writer and reader, so the two orders must stay identical. Many accessors read a
 * shared byte according to the tuner type, such as Polarity or the SatModulation bits. The
 * predicates build on one another: SameChannel extends SameTransponder, and ReceivableTogether
 * requires SameTunerSetup, SameTuning and SameDiSEqC together.
 */
#include "channels/tuning_record.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_reader.h"

namespace orvane {

namespace {

bool IsSatellite(const TTuningRecord& r) { return r.TunerType == kTunerDVBS; }
// Bit 2 counts as DVB-S2 only on a satellite record, so the roll-off and pilot accessors return
// their defaults for every other type.
bool IsDVBS2(const TTuningRecord& r) { return IsSatellite(r) && (r.SatModulation & kSatModSecondGen); }
// DVB-T2 variant flag: bit 7 together with bit 2.
uint8_t T2Variant(const TTuningRecord& r) { return r.SatModulation & (kSatModPilot | kSatModSecondGen); }

bool SameLocationText(const TTuningRecord& a, const TTuningRecord& b) {
  return LocationText(a) == LocationText(b);
}

// Absolute difference without unsigned wraparound: 11494 and 11496 give 2 in either order.
uint32_t FreqDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Comparing the serialised bytes means the reserved fields also count. Location is compared by
// text, not by pointer, so two records holding separate copies of the same text are equal.
bool operator==(const TTuningRecord& a, const TTuningRecord& b) {
  return TuningRecordBytes(a) == TuningRecordBytes(b) && LocationText(a) == LocationText(b);
}

// The sizes add up to 52 bytes, ending with PCRPID at offset 50. Location is not written, so a
// record read back has no location text until SetLocation is called.
void WriteTuningRecord(const TTuningRecord& r, std::span<uint8_t, kTuningRecordSize> out) {
  // Little-endian fields filling the fixed 52 bytes exactly.
  TByteWriter w(out);
  w.U8(r.TunerType);
  w.U8(r.Group);
  w.U8(r.Reserved2);
  w.U8(r.Flags);
  w.U32Le(r.Frequency);
  w.U32Le(r.Symbolrate);
  w.U16Le(r.LNB);
  w.U16Le(r.PMTPID);
  w.U8(r.Volume);
  w.U8(r.Reserved17);
  w.U8(r.SatModulation);
  w.U8(r.AC3);
  w.U8(r.FEC);
  w.U8(r.Audiochannel);
  w.U16Le(r.Reserved22);
  w.U8(r.Polarity);
  w.U8(r.Reserved25);
  w.U16Le(r.OrbitalPos);
  w.U8(r.LNBSelection);
  w.U8(r.EPGFlag);
  w.U16Le(r.DiSEqCValue);
  w.U8(r.DiSEqC);
  // Language is written as three raw bytes with no terminator.
  for (char c : r.Language) w.U8(uint8_t(c));
  w.U16Le(r.APID);
  w.U16Le(r.SubStreamID);
  w.U16Le(r.VPID);
  w.U16Le(r.StreamID);
  w.U16Le(r.TelePID);
  w.U16Le(r.NetworkID);
  w.U16Le(r.SID);
  w.U16Le(r.PCRPID);
}

std::array<uint8_t, kTuningRecordSize> TuningRecordBytes(const TTuningRecord& rec) {
  std::array<uint8_t, kTuningRecordSize> out{};
  WriteTuningRecord(rec, out);
  return out;
}

TTuningRecord ReadTuningRecord(std::span<const uint8_t, kTuningRecordSize> in) {
  // The fixed extent holds every field: the reader cannot fail here.
  TByteReader rd(in);
  TTuningRecord r;
  r.TunerType = rd.U8();
  r.Group = rd.U8();
  r.Reserved2 = rd.U8();
  r.Flags = rd.U8();
  r.Frequency = rd.U32Le();
  r.Symbolrate = rd.U32Le();
  r.LNB = rd.U16Le();
  r.PMTPID = rd.U16Le();
  r.Volume = rd.U8();
  r.Reserved17 = rd.U8();
  r.SatModulation = rd.U8();
  r.AC3 = rd.U8();
  r.FEC = rd.U8();
  r.Audiochannel = rd.U8();
  r.Reserved22 = rd.U16Le();
  r.Polarity = rd.U8();
  r.Reserved25 = rd.U8();
  r.OrbitalPos = rd.U16Le();
  r.LNBSelection = rd.U8();
  r.EPGFlag = rd.U8();
  r.DiSEqCValue = rd.U16Le();
  r.DiSEqC = rd.U8();
  for (char& c : r.Language) c = char(rd.U8());
  r.APID = rd.U16Le();
  r.SubStreamID = rd.U16Le();
  r.VPID = rd.U16Le();
  r.StreamID = rd.U16Le();
  r.TelePID = rd.U16Le();
  r.NetworkID = rd.U16Le();
  r.SID = rd.U16Le();
  r.PCRPID = rd.U16Le();
  return r;
}

// Assigning a default record also drops the shared Location.
void Clear(TTuningRecord& rec) { rec = TTuningRecord{}; }

// Flags are only OR'd in, so a record that later loses its VPID keeps kFlagVideo.
void SetAVFlags(TTuningRecord& rec) {
  if (IsValidPID(rec.VPID)) rec.Flags |= kFlagVideo;
  if (IsValidPID(rec.APID)) rec.Flags |= kFlagAudio;
}

bool IsSecondGeneration(const TTuningRecord& rec) {
  // Bit 2 is honoured for satellite and terrestrial records only; on any other type it is ignored.
  return (rec.TunerType == kTunerDVBS || rec.TunerType == kTunerDVBT) && (rec.SatModulation & kSatModSecondGen);
}

int SatModulationIndex(const TTuningRecord& rec) { return IsSatellite(rec) ? rec.SatModulation & kSatModMask : 0; }
int RollOffIndex(const TTuningRecord& rec) {
  // Bits 3-4 are shifted down to an index. For example, SatModulation 0x14 gives (0x10 >> 3) = 2,
  // which RollOffName turns into "0.20".
  return IsDVBS2(rec) ? (rec.SatModulation & kSatModRollOffMask) >> kSatModRollOffShift : 0;
}
bool PilotOn(const TTuningRecord& rec) { return IsDVBS2(rec) && (rec.SatModulation & kSatModPilot); }
// This accessor has no tuner-type check, unlike the other SatModulation accessors.
int ExtraModulationBits(const TTuningRecord& rec) { return (rec.SatModulation & kSatModExtraMask) >> kSatModExtraShift; }

// A DVB-T SubStreamID of 0 yields -1, the same value as "not DVB-T". A SubStreamID of 3 yields PLP
// 2.
int PLP(const TTuningRecord& rec) { return rec.TunerType == kTunerDVBT ? int(rec.SubStreamID) - 1 : -1; }

void SetPLP(TTuningRecord& rec, int64_t plp) {
  // The upper bound keeps plp + 1 within uint16_t. Any value outside the range, or a record of
  // another type, resets the field to 0 (no PLP).
  if (rec.TunerType == kTunerDVBT && plp >= 0 && plp < 65535)
    rec.SubStreamID = uint16_t(plp + 1);
  else
    rec.SubStreamID = 0;
}

int BandwidthKHz(const TTuningRecord& rec) {
  static constexpr int kTable[9] = {6000, 7000, 8000, 5000, 10000, 1712, 6000, 7000, 8000};
  if (rec.TunerType == kTunerATSC) return 6000;
  // Polarity values 0..8 index the table, where 6..8 repeat 6, 7 and 8 MHz. Above 8, the frequency
  // decides: 226500 kHz gives 7000 and 474000 kHz gives 8000.
  if (rec.Polarity <= 8) return kTable[rec.Polarity];
  return rec.Frequency <= 227000 ? 7000 : 8000;
}

// Integer division truncates, so 1712 kHz reports 1 MHz.
int BandwidthMHz(const TTuningRecord& rec) { return BandwidthKHz(rec) / 1000; }

int VendorBandwidthCode(const TTuningRecord& rec) {
  // Polarity 1..5 maps to 3..7; for example, 2 gives 4. Polarity 0 and values above 5 give -1.
  return rec.Polarity >= 1 && rec.Polarity <= 5 ? rec.Polarity + 2 : -1;
}

bool IsVertical(const TTuningRecord& rec) { return rec.Polarity & 1; }
bool ToneOn(const TTuningRecord& rec) { return rec.LNBSelection != 0; }
int AudioType(const TTuningRecord& rec) { return rec.AC3 & 0x0F; }
int VideoType(const TTuningRecord& rec) { return rec.AC3 >> 4; }

// Video wins over audio, so a record with both flags reports 1.
int ServiceKind(const TTuningRecord& rec) {
  if (rec.Flags & kFlagVideo) return 1;
  if (rec.Flags & kFlagAudio) return 2;
  return 3;
}

bool IsEncrypted(const TTuningRecord& rec) { return rec.Flags & kFlagEncrypted; }
bool IsSubChannelRecord(const TTuningRecord& rec) { return rec.Flags & kFlagSubChannel; }

uint32_t IPTVSourceAddress(const TTuningRecord& rec) {
  return (uint32_t(rec.Polarity) << 24) | (uint32_t(rec.FEC) << 16) | rec.LNB;
}

void SetIPTVSourceAddress(TTuningRecord& rec, uint32_t source) {
  rec.Polarity = uint8_t(source >> 24);
  rec.FEC = uint8_t(source >> 16);
  rec.LNB = uint16_t(source);
}

// Equal texts always give equal keys, but different texts can collide, which is why the
// comparisons also check the text itself.
uint32_t LocationKey(std::string_view location) {
  // FNV-1a; 0 is reserved for "no frequency", so it maps to 1.
  uint32_t h = 2166136261u;
  for (unsigned char c : location) {
    h ^= c;
    h *= 16777619u;
  }
  return h ? h : 1;
}

void SetLocation(TTuningRecord& rec, std::string location) {
  // The key is hashed before the string is moved into the shared pointer; reversing these two
  // lines would hash a moved-from string.
  rec.Frequency = LocationKey(location);
  rec.Location = std::make_shared<const std::string>(std::move(location));
}

const std::string& LocationText(const TTuningRecord& rec) {
  // A static empty string lets the function return a reference even when the record has no
  // location.
  static const std::string kEmpty;
  return rec.Location ? *rec.Location : kEmpty;
}

std::string FrequencyText(const TTuningRecord& rec) {
  char buf[32];
  switch (rec.TunerType) {
    case kTunerDVBC:
    case kTunerDVBT:
    case kTunerATSC: {
      // kHz -> MHz with as many decimals as needed ("474", "113.5", "1.712").
      uint32_t whole = rec.Frequency / 1000, frac = rec.Frequency % 1000;
      if (frac == 0) {
        std::snprintf(buf, sizeof buf, "%u", whole);
      } else {
        std::snprintf(buf, sizeof buf, "%u.%03u", whole, frac);
        std::string s = buf;
        while (s.back() == '0') s.pop_back();
        return s;
      }
      return buf;
    }
    case kTunerDVBS:
      // Satellite frequencies are in MHz with a polarity letter, for example "11494 V".
      std::snprintf(buf, sizeof buf, "%u %s", rec.Frequency, IsVertical(rec) ? "V" : "H");
      return buf;
    default:
      return {};
  }
}

std::string OrbitalPosText(int pos) {
  // Western positions are folded onto 0..180: 3300 becomes 300, printed as "30.0". Negative inputs
  // lose their sign.
  if (pos > 1800) pos = 3600 - pos;
  if (pos < 0) pos = -pos;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%d.%d", pos / 10, pos % 10);
  return buf;
}

// A comma is accepted as the decimal separator. East keeps the tenths and west stores 3600 minus
// them, so "19,2" west gives 3408. Any failure returns 0.
int OrbitalPosFromText(std::string_view text, bool east) {
  std::string s(text);
  for (char& c : s)
    if (c == ',') c = '.';
  // Trim blanks; the number must be the whole text.
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  // Text that is empty or all blanks returns 0.
  if (b == std::string::npos) return 0;
  s = s.substr(b, e - b + 1);
  double x = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  // The negated test also rejects NaN; 0 and values above 180 return 0.
  if (!(x > 0 && x <= 180)) return 0;
  int v = int(std::lround(x * 10));
  return east ? v : 3600 - v;
}

std::array<char, 3> LanguageFromText(std::string_view text) {
  std::array<char, 3> out{};
  // Text longer than three characters is cut off, and shorter text leaves zero padding.
  for (size_t i = 0; i < 3 && i < text.size(); ++i) out[i] = text[i];
  return out;
}

std::string LanguageText(const TTuningRecord& rec) {
  std::string s;
  for (char c : rec.Language) {
    if (!c) break;
    s += c;
  }
  return s;
}

std::string IPv4Text(uint32_t n) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", n >> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255);
  return buf;
}

namespace {
template <size_t N>
std::string_view Pick(const std::string_view (&table)[N], int i) {
  // Negative and too-large indices both give an empty view, never an out-of-bounds read.
  return i >= 0 && size_t(i) < N ? table[i] : std::string_view{};
}
}  // namespace

std::string_view TunerTypeName(int type, bool secondGeneration) {
  static constexpr std::string_view kFirst[] = {"DVB-C", "DVB-S", "DVB-T", "ATSC", "DVB IPTV", "Stream", "TS Stream"};
  static constexpr std::string_view kSecond[] = {"DVB-C2", "DVB-S2", "DVB-T2"};
  // Second-generation names exist only for types 0..2; for any other type the flag is ignored.
  if (secondGeneration && type >= 0 && type <= 2) return kSecond[type];
  return Pick(kFirst, type);
}

std::string_view FECName(int index) {
  static constexpr std::string_view k[] = {"Auto", "1/2", "2/3", "3/4", "5/6", "7/8", "8/9", "3/5", "4/5", "9/10"};
  return Pick(k, index);
}
std::string_view SatModulationName(int index) {
  static constexpr std::string_view k[] = {"Auto", "QPSK", "8PSK", "16-QAM"};
  return Pick(k, index);
}
std::string_view RollOffName(int index) {
  static constexpr std::string_view k[] = {"0.35", "0.25", "0.20", "None"};
  return Pick(k, index);
}
std::string_view QAMName(int index) {
  static constexpr std::string_view k[] = {"Auto", "QAM 16", "QAM 32", "QAM 64", "QAM 128", "QAM 256"};
  return Pick(k, index);
}
// Only bit 0 matters, so any integer gets a name.
std::string_view PolarityName(int index) { return (index & 1) ? "V" : "H"; }
std::string_view BandwidthName(int index) {
  static constexpr std::string_view k[] = {"6", "7", "8", "5", "10", "1.712"};
  return Pick(k, index);
}
std::string_view DiSEqCModeName(int mode) {
  static constexpr std::string_view k[] = {"None",        "SimpleA",     "SimpleB",     "Pos A/Opt A", "Pos B/Opt A",
                                           "Pos A/Opt B", "Pos B/Opt B", "Preset Pos.", "Goto Angular"};
  return Pick(k, mode);
}
std::string_view AudioTypeName(int type) {
  static constexpr std::string_view k[] = {"MPEG", "AC3", "AAC"};
  return Pick(k, type);
}
std::string_view VideoTypeName(int type) {
  static constexpr std::string_view k[] = {"MPEG2", "H.264"};
  return Pick(k, type);
}

const TDVBNetData* NetData(int type) {
  // Entries are indexed by tuner type, so their order must follow the kTuner* values. The
  // satellite entry's position of 0 makes DefaultOrbitalPos return 0 for satellite.
  static constexpr TDVBNetData kTable[kTunerTypeCount] = {
      {4000, kTunerDVBC, "DVB-C_All.ini", "DVB-C", 0, 0, 0},
      {0, kTunerDVBS, "", "DVB-S", 9750, 10600, 11700},
      {5000, kTunerDVBT, "DVB-T_Europe.ini", "DVB-T", 0, 0, 0},
      {6000, kTunerATSC, "ATSC_America.ini", "ATSC", 0, 0, 0},
      {7000, kTunerIPTV, "", "DVB IPTV", 0, 0, 0},
      {8000, kTunerStream, "", "Stream", 0, 0, 0},
      {6500, kTunerTSStream, "", "TS Stream", 0, 0, 0},
  };
  return type >= 0 && type < kTunerTypeCount ? &kTable[type] : nullptr;
}

uint16_t DefaultOrbitalPos(int type) {
  const TDVBNetData* d = NetData(type);
  return d ? d->DefaultPosition : 0;
}

bool SameTransponder(const TTuningRecord& a, const TTuningRecord& b) {
  if (a.TunerType != b.TunerType) return false;
  // An OrbitalPos of 0 on either side acts as a wildcard that matches any position.
  if (a.OrbitalPos != b.OrbitalPos && a.OrbitalPos != 0 && b.OrbitalPos != 0) return false;
  if (a.Polarity != b.Polarity) return false;
  bool same = false;
  switch (a.TunerType) {
    case kTunerDVBS:
      // Satellite frequencies allow ±2 MHz: 11494 and 11496 match, but 11494 and 11497 do not.
      same = FreqDiff(a.Frequency, b.Frequency) <= 2 && a.Symbolrate == b.Symbolrate &&
             ToneOn(a) == ToneOn(b) && a.LNB == b.LNB;
      break;
    case kTunerDVBT:
      same = a.Frequency == b.Frequency && T2Variant(a) == T2Variant(b);
      break;
    case kTunerIPTV:
      same = a.Frequency == b.Frequency && a.Symbolrate == b.Symbolrate && a.LNB == b.LNB && a.FEC == b.FEC;
      break;
    case kTunerTSStream:
      same = SameLocationText(a, b);
      break;
    default:  // cable, ATSC, Stream: the frequency slot
      same = a.Frequency == b.Frequency;
      break;
  }
  // PLP is compared for every type, but it is -1 on both sides except for DVB-T, so only
  // terrestrial records are affected.
  return same && PLP(a) == PLP(b);
}

bool SameChannel(const TTuningRecord& a, const TTuningRecord& b) {
  return SameTransponder(a, b) && a.VPID == b.VPID && a.SID == b.SID;
}

bool SameTuning(const TTuningRecord& a, const TTuningRecord& b) {
  switch (a.TunerType) {
    case kTunerDVBC:
      return a.Polarity == b.Polarity && a.Symbolrate == b.Symbolrate;
    case kTunerDVBS: {
      bool gen = (a.SatModulation & kSatModSecondGen) == (b.SatModulation & kSatModSecondGen);
      int ma = a.SatModulation & kSatModMask, mb = b.SatModulation & kSatModMask;
      // FEC 0 and modulation index 0 (Auto) match any value on the other side.
      return a.Symbolrate == b.Symbolrate && a.LNB == b.LNB && ToneOn(a) == ToneOn(b) &&
             (a.FEC == 0 || b.FEC == 0 || a.FEC == b.FEC) && (ma == 0 || mb == 0 || ma == mb) && gen;
    }
    case kTunerDVBT:
      return a.Polarity == b.Polarity && (a.SatModulation & kSatModSecondGen) == (b.SatModulation & kSatModSecondGen);
    default:
      return true;
  }
}

bool SameDiSEqC(const TTuningRecord& a, const TTuningRecord& b) {
  if (a.TunerType != kTunerDVBS) return true;
  // Modes up to PosBOptB compare only the mode; preset and angular modes must also have the same
  // DiSEqCValue.
  return a.DiSEqC == b.DiSEqC && (a.DiSEqC <= kDiSEqCPosBOptB || a.DiSEqCValue == b.DiSEqCValue);
}

bool SameTunerSetup(const TTuningRecord& a, const TTuningRecord& b) {
  if (a.TunerType != b.TunerType) return false;
  // When both positions are known, they decide on their own; only when either is 0 must the tuning
  // parameters match instead.
  if (a.OrbitalPos != 0 && b.OrbitalPos != 0) {
    if (a.OrbitalPos != b.OrbitalPos) return false;
  } else if (!SameTuning(a, b)) {
    return false;
  }
  switch (a.TunerType) {
    case kTunerDVBC:
    case kTunerATSC:
      return a.Frequency == b.Frequency;
    case kTunerDVBS:
      // Only the vertical bit is compared here, whereas SameTransponder compares the whole
      // Polarity byte.
      return FreqDiff(a.Frequency, b.Frequency) <= 2 && IsVertical(a) == IsVertical(b);
    case kTunerDVBT:
      return a.Frequency == b.Frequency && a.SubStreamID == b.SubStreamID && T2Variant(a) == T2Variant(b);
    case kTunerIPTV:
      return a.Frequency == b.Frequency && a.Symbolrate == b.Symbolrate && IPTVSourceAddress(a) == IPTVSourceAddress(b);
    case kTunerStream:
    case kTunerTSStream:
      return SameLocationText(a, b);
    default:
      return true;
  }
}

bool ReceivableTogether(const TTuningRecord& a, const TTuningRecord& b) {
  return SameTunerSetup(a, b) && SameTuning(a, b) && SameDiSEqC(a, b);
}

bool SameLNBBand(const TTuningRecord& a, const TTuningRecord& b) {
  // Any pair that is not satellite on both sides counts as the same band.
  if (!(a.TunerType == kTunerDVBS && b.TunerType == kTunerDVBS)) return true;
  if (uint16_t(a.PCRPID | b.PCRPID) == 0xFFFF) return false;
  return IsVertical(a) == IsVertical(b) && ToneOn(a) == ToneOn(b) && a.LNB == b.LNB && a.DiSEqC == b.DiSEqC &&
         a.DiSEqCValue == b.DiSEqCValue;
}

}  // namespace orvane
