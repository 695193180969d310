#pragma once
// What a tuning record becomes on the Linux DVB API: the property list of one
// FE_SET_PROPERTY call (DTV_CLEAR ... DTV_TUNE) for every delivery system,
// and the signal statistics mapped to the percentages the device model
// reports. Pure functions: the tuner device composes them (through its
// virtual slots MapFEC, MapModulation, SetS2Parameters, SetT2Parameters),
// the backend sends the list.
//
// Units: the record keeps satellite frequencies in MHz (the tuner is given
// the intermediate frequency in kHz), the others in kHz (the tuner is given
// Hz; ATSC at its centre frequency, as the Linux API expects); symbol rates
// in kSym/s (the tuner is given Sym/s).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "channels/tuning_record.h"

namespace orvane {

struct TDtvProperty {
  uint32_t Cmd = 0;   // DTV_*
  uint32_t Data = 0;
  bool operator==(const TDtvProperty&) const = default;
};
using TDtvProperties = std::vector<TDtvProperty>;

// Which DVB-C annex a cable record is tuned with: A (Europe), B (North
// America, ITU J.83 annex B), C (Japan). Auto: the first the frontend offers
// of A, C, B.
enum class TCableAnnex { Auto, A, B, C };
// "A", "B", "C" (any case) or empty/other = Auto.
TCableAnnex CableAnnexFromText(const std::string& text);

// The delivery system (SYS_*) a record is tuned with on a frontend that
// offers the given systems (empty: any). 0 (SYS_UNDEFINED) for a record the
// frontend cannot take (a type without a tuner, or no matching system).
uint32_t DeliverySystemFor(const TTuningRecord& record, std::span<const uint32_t> offered,
                           TCableAnnex annex = TCableAnnex::Auto);

// Value mappings (enum values of <linux/dvb/frontend.h>).
// FEC index 0..9: FEC_AUTO, 1/2, 2/3, 3/4, 5/6, 7/8, 8/9, 3/5, 4/5, 9/10; above: FEC_AUTO.
uint32_t DvbFec(int fecIndex);
// Satellite modulation index 0..3 (Auto, QPSK, 8PSK, 16-QAM) by system:
// DVB-S: QPSK (its only modulation, also for Auto), QPSK, PSK_8, QAM_16;
// DVB-S2: QAM_AUTO, QPSK, PSK_8, APSK_16.
uint32_t DvbSatModulation(int index, bool secondGeneration);
// Cable QAM index 0..5: QAM_AUTO, QAM_16, 32, 64, 128, 256; above: QAM_AUTO.
uint32_t DvbQam(int index);
// Roll-off index 0..3: ROLLOFF_35, ROLLOFF_25, ROLLOFF_20, ROLLOFF_AUTO.
uint32_t DvbRollOff(int index);
uint32_t DvbPilot(bool on);  // PILOT_ON / PILOT_OFF
// SatModulation bits 5-6: 0 not defined and 1 automatic give INVERSION_AUTO,
// 2 normal INVERSION_OFF, 3 inverted INVERSION_ON.
uint32_t DvbInversion(int bits);
// The frequency DTV_FREQUENCY takes: satellite: intermediate frequency in
// kHz; cable, terrestrial, ATSC: Hz.
uint32_t DvbFrequency(const TTuningRecord& record);
// An ATSC record carried as US cable: byte 24 holds QAM index 3 (QAM 64) or
// 5 (QAM 256); anything else is 8VSB broadcast.
bool AtscCableQam(const TTuningRecord& record);

// The whole list for a record: DTV_CLEAR, DTV_DELIVERY_SYSTEM, the system's
// values, DTV_TUNE. fec and modulation are the mapped values (the device's
// MapFEC and MapModulation; used for satellite). The second-generation parts
// (roll-off and pilot, PLP) are added by AddS2Properties / AddT2Properties
// before DTV_TUNE. Empty when system is 0.
TDtvProperties TuneProperties(const TTuningRecord& record, uint32_t system, uint32_t fec, uint32_t modulation);
// DVB-S2: DTV_ROLLOFF and DTV_PILOT.
void AddS2Properties(const TTuningRecord& record, TDtvProperties& list);
// DVB-T2: DTV_STREAM_ID with the PLP (0 when above 255; not set when the
// record names none, so the frontend takes the first it finds).
void AddT2Properties(const TTuningRecord& record, TDtvProperties& list);
// The default composition (no vendor corrections).
TDtvProperties DefaultTuneProperties(const TTuningRecord& record, std::span<const uint32_t> offered,
                                     TCableAnnex annex = TCableAnnex::Auto);
// "DTV_FREQUENCY=1210000" ... for logs and tests.
std::string PropertyText(const TDtvProperty& p);

// Signal statistics as the frontend reports them (DTV_STAT_*; nothing where
// the driver reports no value) and as the device model shows them.
struct TDvbSignalStats {
  uint32_t Status = 0;                 // FE_HAS_* bits of FE_READ_STATUS
  std::optional<double> StrengthDbm;   // DTV_STAT_SIGNAL_STRENGTH in dBm
  std::optional<double> StrengthRelative;  // 0..1 (relative scale, or FE_READ_SIGNAL_STRENGTH)
  std::optional<double> CnrDb;         // DTV_STAT_CNR in dB
  std::optional<double> CnrRelative;   // 0..1 (relative scale, or FE_READ_SNR)
  std::optional<double> PreBer;        // bit errors / bits before the inner code
  std::optional<double> PostBer;       // after it
  std::optional<uint64_t> ErrorBlocks; // uncorrected blocks counted
  std::optional<uint64_t> TotalBlocks;
  bool Legacy = false;                 // values from FE_READ_SIGNAL_STRENGTH / FE_READ_SNR

  bool Locked() const;   // FE_HAS_LOCK
  bool Present() const;  // FE_HAS_SIGNAL or FE_HAS_CARRIER
  // Strength 0..100: dBm as the device model takes thousandths of a dB
  // (dBm + 100, so -60 dBm is 40), a relative value as its share of 100.
  int StrengthPercent() const;
  // Quality 0..100: carrier-to-noise at 4 per dB (25 dB and more is 100),
  // or a relative value as its share of 100; 0 when not reported.
  int QualityPercent() const;
  // The device model's level: the strength when it lies in 1..100, else the
  // quality.
  int LevelPercent() const;
};

}  // namespace orvane
