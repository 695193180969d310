/*
 * Turns a tuning record into the DiSEqC traffic for one device and pushes it through an
 * IDiSEqCSender. ChannelMessages picks a builder by the record's DiSEqC mode. SendChannelDiSEqC
 * walks the result, giving each message to Repeat for Count transmissions and each delay element
 * to Wait, then waits as the mode needs. The site and sequences are fetched through ConfigSnapshot
 * on each call. SwitchSatelliteEquipment places all this between the tone and voltage calls.
 * Counters live in a mutable stats_ so that const methods can update them.
 */
#include "devices/diseqc/diseqc_control.h"

#include <algorithm>

#include "devices/device_entry.h"
#include "devices/diseqc/command_sequence.h"
#include "devices/diseqc/usals.h"

namespace orvane {

namespace {
constexpr int kMaxDiSEqCCount = 16;
}  // namespace

TDiSEqCDeviceSettings DiSEqCSettingsOf(const TDeviceEntry& e) {
  TDiSEqCDeviceSettings s;
  // The count is held to 0..16 transmissions per message.
  s.Count = std::clamp(e.DiSEqCCount, 0, kMaxDiSEqCCount);
  s.Unicable.Standard = static_cast<TUnicableStandard>(e.UnicableStandard);
  s.Unicable.Slot = e.Slot;
  s.Unicable.SlotFrequency = e.SlotFrequency;
  s.Unicable.UsePin = e.HasOption(THardwareOption::UseUnicablePIN);
  s.Unicable.Pin = e.UnicablePIN;
  s.Unicable = ClampUnicable(s.Unicable);
  return s;
}

TDiSEqCControl::TDiSEqCControl(TDiSEqCDeviceSettings device, std::shared_ptr<const TDiSEqCConfig> config)
    : device_(device), config_(std::move(config)) {
  // Clamping here again covers settings built by hand rather than by DiSEqCSettingsOf.
  device_.Count = std::clamp(device_.Count, 0, kMaxDiSEqCCount);
  device_.Unicable = ClampUnicable(device_.Unicable);
}

std::shared_ptr<const TDiSEqCConfig> TDiSEqCControl::ConfigSnapshot() const {
  // The snapshot is kept for the rest of the call, so a concurrent SetDiSEqCConfig cannot free it
  // mid-use.
  return config_ ? config_ : DiSEqCConfig();
}

std::optional<std::vector<TDiSEqCMessage>> TDiSEqCControl::ChannelMessages(const TTuningRecord& rec) const {
  const uint8_t mode = rec.DiSEqC;
  if (mode == kDiSEqCNone) return std::vector<TDiSEqCMessage>{};
  if (mode >= kDiSEqCSimpleA && mode <= kDiSEqCPosBOptB) {
    // One entry per mode from kDiSEqCSimpleA on, supplying bits 2 and 3 of the data byte. Entry 4
    // with tone on and vertical gives F0+4+1 = F5; entry 12 with horizontal and tone off gives
    // F0+12+2 = FE.
    static constexpr uint8_t kPositionBits[] = {0, 4, 0, 4, 8, 12};
    TDiSEqCMessage m = CommittedTemplate();
    m.Data[3] = static_cast<uint8_t>(0xF0 + kPositionBits[mode - 1] + (ToneOn(rec) ? 1 : 0) +
                                     (IsVertical(rec) ? 0 : 2));
    // A tone burst accompanies only the modes up to kDiSEqCSimpleB.
    if (mode <= kDiSEqCSimpleB) m.Flags |= kDiSEqCFlagBurst;
    if (m.Data[3] & 4) m.Flags |= kDiSEqCFlagBurstB;
    m.Flags |= kDiSEqCFlagCommitted;
    return std::vector<TDiSEqCMessage>{m};
  }
  // Only the low byte of the value selects the stored position: 0x0105 drives to position 05.
  if (mode == kDiSEqCPresetPos) return std::vector<TDiSEqCMessage>{StoredPositionTemplate(rec.DiSEqCValue & 0xFF)};
  if (mode == kDiSEqCGotoAngular) {
    const auto angle = UsalsAngle(ConfigSnapshot()->Site, rec.DiSEqCValue);
    if (!angle) return std::nullopt;
    return std::vector<TDiSEqCMessage>{AngleTemplate(angle->Hh, angle->Ll)};
  }
  if (mode == kDiSEqCOwnAngular) {
    const auto config = ConfigSnapshot();
    const std::string* text = config->Sequence(rec.DiSEqCValue);
    if (!text) return std::nullopt;
    auto elements = ParseCommandSequence(*text);
    if (!elements) return std::nullopt;
    return FitSequence(std::move(*elements), rec, config->Site);
  }
  if (mode == kDiSEqCModeUnicable) {
    if (!IsUnicable()) return std::nullopt;  // no router to speak to
    auto m = UnicableCommand(rec, device_.Unicable);
    if (!m) return std::nullopt;
    return std::vector<TDiSEqCMessage>{*m};
  }
  return std::nullopt;
}

bool TDiSEqCControl::Repeat(const TDiSEqCMessage& message, IDiSEqCSender& out) const {
  const bool unicable = message.Flags & kDiSEqCFlagUnicable;
  // Without its command a single-cable device tunes someone else's band.
  const int count = unicable ? std::max(1, device_.Count) : device_.Count;
  // A count of 0 sends nothing and reports false, except for single-cable commands.
  if (count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    TDiSEqCMessage m = message;
    // Every copy except the last loses the final flag. With Count 3, only the third copy keeps it
    // (if the message had it).
    if (i + 1 < count) m.Flags &= ~kDiSEqCFlagFinal;
    if (!out.SendDiSEqC(m)) {
      // A refusal is counted once, and the remaining copies are not sent.
      ++stats_.Failed;
      return false;
    }
    ++stats_.Sent;
  }
  return true;
}

bool TDiSEqCControl::SendChannelDiSEqC(const TTuningRecord& rec, IDiSEqCSender& out) const {
  const auto elements = ChannelMessages(rec);
  if (!elements) {
    ++stats_.Unsendable;
    return false;
  }
  const uint8_t mode = rec.DiSEqC;
  for (const TDiSEqCMessage& m : *elements) {
    if (m.IsDelay()) {
      out.Wait(static_cast<int>(m.DelayMs()));
      continue;
    }
    if (!Repeat(m, out)) return false;
    // The settle wait follows each message. Modes outside these two branches wait only through the
    // delay elements they carry.
    if (mode >= kDiSEqCSimpleA && mode <= kDiSEqCGotoAngular) out.Wait(kSwitchSettleMs);
    else if (mode == kDiSEqCModeUnicable) out.Wait(kUnicableSettleMs);
  }
  return true;
}

std::optional<TTuningRecord> TDiSEqCControl::UnicableRecord(const TTuningRecord& rec) const {
  auto r = UnicableTransform(rec, device_.Unicable);
  // An unreachable transponder counts as unsendable here, just as in SendChannelDiSEqC.
  if (!r) ++stats_.Unsendable;
  return r;
}

bool TDiSEqCControl::SendUnicablePowerOff(IDiSEqCSender& out) const {
  if (!Repeat(UnicablePowerOff(device_.Unicable), out)) return false;
  // A refused power-off returns before this wait.
  out.Wait(kUnicablePowerOffMs);
  return true;
}

bool TDiSEqCControl::PositionerNeedsBand(uint16_t value) const {
  const auto config = ConfigSnapshot();
  const std::string* text = config->Sequence(value);
  // No sequence for the value means no band dependence.
  return text && SequenceNeedsBand(*text);
}

bool SwitchSatelliteEquipment(ITunerBackend& tuner, IDiSEqCSender& messages, const TDiSEqCControl& control,
                              const TTuningRecord& tuned, bool sendDiSEqC) {
  // Each later step calls first and combines "&& ok" afterwards, so every step runs even when an
  // earlier one failed.
  bool ok = tuner.SetTone(false);
  ok = tuner.SetVoltage(VoltageFor(tuned)) && ok;
  if (sendDiSEqC && tuned.DiSEqC != kDiSEqCNone) {
    // A quiet gap follows the voltage change, before any DiSEqC goes out.
    messages.Wait(kDiSEqCQuietMs);
    ok = control.SendChannelDiSEqC(tuned, messages) && ok;
  }
  // The record's tone is set last, after all DiSEqC traffic.
  return tuner.SetTone(ToneOn(tuned)) && ok;
}

}  // namespace orvane
