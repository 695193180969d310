#pragma once
// TDiSEqCControl: how a channel's record and a device's settings become the
// DiSEqC messages sent before a tune, how often they are sent and how long
// the equipment is given afterwards; the Unicable transform of the record and
// the user band's power-off; whether the positioner command of a value
// depends on the band.
//
// One per device, built from the device's settings and the process-wide
// "DiSEqC.ini". Used on the thread that tunes the device (the main thread);
// the counters are that thread's.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "channels/tuning_record.h"
#include "devices/diseqc/diseqc_config.h"
#include "devices/diseqc/diseqc_message.h"
#include "devices/diseqc/diseqc_sender.h"
#include "devices/diseqc/unicable.h"

namespace orvane {

struct TDeviceEntry;

// A device's settings that shape its DiSEqC.
struct TDiSEqCDeviceSettings {
  int Count = 1;  // DiSEqCCount: transmissions of each message; 0 = none
  TUnicableSettings Unicable;
};
// From an entry: DiSEqCCount, Slot, SlotFrequency, UnicablePIN, the option
// UseUnicablePIN and the single-cable standard, each to its range.
TDiSEqCDeviceSettings DiSEqCSettingsOf(const TDeviceEntry& entry);

// Waits after a successful send.
constexpr int kSwitchSettleMs = 100;      // modes 1..8
constexpr int kUnicableSettleMs = 10;     // channel change
constexpr int kUnicablePowerOffMs = 50;   // user band off

class TDiSEqCControl {
 public:
  struct TStats {
    uint64_t Sent = 0;        // transmissions the device accepted
    uint64_t Failed = 0;      // transmissions the device refused (the rest of the command is dropped)
    uint64_t Unsendable = 0;  // channels whose command could not be built: nothing was sent
  };

  // config: null follows the process-wide "DiSEqC.ini" (DiSEqCConfig()), so
  // that a site chosen meanwhile applies to the next tune.
  explicit TDiSEqCControl(TDiSEqCDeviceSettings device = {},
                          std::shared_ptr<const TDiSEqCConfig> config = nullptr);

  const TDiSEqCDeviceSettings& Device() const { return device_; }
  bool IsUnicable() const { return device_.Unicable.Enabled(); }

  // The elements for a record, in order (delay elements included), before
  // repetition: empty for mode 0, nothing when no command can be built (an
  // unknown mode, USALS without a usable site, a missing or invalid sequence).
  std::optional<std::vector<TDiSEqCMessage>> ChannelMessages(const TTuningRecord& rec) const;

  // Builds and sends the record's DiSEqC (SendChannelDiSEqC): each message
  // through Repeat, each delay element as a wait, stopping at the first
  // failure. True when everything was sent (mode 0: nothing to send).
  bool SendChannelDiSEqC(const TTuningRecord& rec, IDiSEqCSender& out) const;
  // Sends one message Count times, flag 0x02 only on the last; false at the
  // first refusal, and for Count 0 (nothing sent). A single-cable command is
  // always sent at least once. Waits afterwards as its kind asks.
  bool Repeat(const TDiSEqCMessage& message, IDiSEqCSender& out) const;

  // The record a single-cable device tunes instead (mode 15); nothing when
  // the transponder cannot be reached through the user band.
  std::optional<TTuningRecord> UnicableRecord(const TTuningRecord& rec) const;
  // The user band's power-off command, then 50 ms.
  bool SendUnicablePowerOff(IDiSEqCSender& out) const;

  // Mode 9: whether the sequence for this value patches band or polarisation.
  bool PositionerNeedsBand(uint16_t value) const;

  const TStats& Stats() const { return stats_; }

 private:
  std::shared_ptr<const TDiSEqCConfig> ConfigSnapshot() const;

  TDiSEqCDeviceSettings device_;
  std::shared_ptr<const TDiSEqCConfig> config_;
  mutable TStats stats_;
};

// The satellite equipment before a tune: tone off, the record's voltage, the
// channel's DiSEqC when asked (through messages, the device's SendDiSEqC),
// then the record's tone. The tune goes on whatever happened here; false
// when a call failed (a tuner without tone or voltage control refuses those).
bool SwitchSatelliteEquipment(ITunerBackend& tuner, IDiSEqCSender& messages, const TDiSEqCControl& control,
                              const TTuningRecord& tuned, bool sendDiSEqC);

}  // namespace orvane
