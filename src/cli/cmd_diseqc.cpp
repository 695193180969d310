// orvane-cli diseqc: what Orvane sends to the satellite equipment for one
// channel, computed without hardware. Prints the DiSEqC messages in order
// (bytes, flags, the wait after each), the tone, the LNB voltage and the
// frequency the tuner is set to; with --position also the USALS motor angle.
//
// --latitude and --longitude are read as "DiSEqC.ini" holds them: north
// positive, longitude west positive. The user band (--unicable-slot) counts
// from 0, as "Slot" in "hardware.ini".
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "common/ini_file.h"
#include "devices/diseqc/command_sequence.h"
#include "devices/diseqc/diseqc_control.h"
#include "devices/diseqc/lnb.h"
#include "devices/diseqc/usals.h"

namespace orvane::cli {

// Declared ahead so ParseRequest errors can be reported against the command.
extern const TCommand kDiSEqCCommand;

namespace {

constexpr const char* kUsage =
    "--frequency MHZ --polarisation h|v [--lof1 9750 --lof2 10600 --switch 11700] [--mode N --value V] "
    "[--repeat N] [--latitude L --longitude L] [--position TENTHS] [--unicable-slot S --unicable-frequency MHZ "
    "[--pin P]] [--jess] [--commands \"SEQUENCE\"] [--json]";

constexpr TOption kOptions[] = {
    {"--frequency", TOptionKind::Value},     {"--polarisation", TOptionKind::Value},
    {"--lof1", TOptionKind::Value},          {"--lof2", TOptionKind::Value},
    {"--switch", TOptionKind::Value},        {"--mode", TOptionKind::Value},
    {"--value", TOptionKind::Value},         {"--repeat", TOptionKind::Value},
    {"--latitude", TOptionKind::Value},      {"--longitude", TOptionKind::Value},
    {"--position", TOptionKind::Value},      {"--unicable-slot", TOptionKind::Value},
    {"--unicable-frequency", TOptionKind::Value}, {"--pin", TOptionKind::Value},
    {"--jess", TOptionKind::Flag},           {"--commands", TOptionKind::Value},
    {"--json", TOptionKind::Flag},
};
const TSyntax kSyntax{kOptions, 0, 0, ""};

// Every transmission and wait, in order: a wait belongs to the message
// before it (an entry without bytes for a wait before the first message).
class TTranscript final : public IDiSEqCSender {
 public:
  // An entry without a message holds only a wait that came before the first message.
  struct TEntry {
    std::optional<TDiSEqCMessage> Message;
    int64_t DelayMs = 0;
  };
  // Records the message with no wait yet and always reports success, so the control's sequence is
  // never cut short by a failed send.
  bool SendDiSEqC(const TDiSEqCMessage& message) override {
    Entries.push_back({message, 0});
    return true;
  }
  // Waits add up on the latest entry, e.g. Wait(15), a message, Wait(100), Wait(20) give a
  // bytes-less entry of 15 ms followed by the message with 120 ms.
  void Wait(int ms) override {
    if (Entries.empty()) Entries.push_back({std::nullopt, 0});
    Entries.back().DelayMs += ms;
  }
  std::vector<TEntry> Entries;
};

// Thrown by the option helpers and ParseRequest, and caught once in RunDiSEqC, which turns the
// text into a usage error.
class TArgError {
 public:
  explicit TArgError(std::string text) : Text(std::move(text)) {}
  std::string Text;
};

// An integer option within lo..hi; def when the option is absent.
int64_t IntOption(const TParsedArgs& args, const std::string& name, int64_t def, int64_t lo, int64_t hi,
                  bool* given = nullptr) {
  // Cleared first, so given reads false both when the option is absent and when parsing throws.
  if (given) *given = false;
  const auto text = args.Value(name);
  if (!text) return def;
  const auto v = ParseInteger(*text);
  // Both bounds are inclusive; text that is not an integer gets the same message as a value out of
  // range.
  if (!v || *v < lo || *v > hi)
    throw TArgError(name + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
  if (given) *given = true;
  return *v;
}

// Degrees with "." or "," as the decimal separator, as "DiSEqC.ini" holds them.
double DegreesOption(const TParsedArgs& args, const std::string& name, double limit) {
  const auto text = args.Value(name);
  // An absent option gives 0 degrees, which for latitude leaves the site without a USALS angle
  // according to WhyNothing.
  if (!text) return 0;
  const auto v = ParseFloat(*text, ',');
  // The limit is inclusive on both signs, e.g. --latitude -90 passes and 90.5 throws.
  if (!v || std::fabs(*v) > limit)
    throw TArgError(name + " must be a number of degrees from " + FormatFloat(-limit) + " to " + FormatFloat(limit));
  return *v;
}

struct TRequest {
  TTuningRecord Record;
  TDiSEqCConfig Config;
  TDiSEqCDeviceSettings Device;
  std::optional<int> Position;
  bool Json = false;
};

// Reads and checks every option into a tuning record, a DiSEqC configuration and device settings.
// Throws TArgError on the first bad or missing value.
TRequest ParseRequest(const TParsedArgs& args) {
  TRequest q;
  q.Json = args.Has("--json");
  const bool jess = args.Has("--jess");

  bool haveFrequency = false;
  const int64_t mhz = IntOption(args, "--frequency", 0, 1, 99999, &haveFrequency);
  if (!haveFrequency) throw TArgError("missing --frequency");
  const auto polText = args.Value("--polarisation");
  if (!polText) throw TArgError("missing --polarisation");
  const std::string& pol = *polText;
  // Polarisation accepts h or v in either case; v sets Polarity 1 and h sets 0.
  if (pol != "h" && pol != "H" && pol != "v" && pol != "V") throw TArgError("--polarisation must be h or v");

  TLnbBand band;
  // The LNB band defaults to 9750, 10600 and 11700 MHz and is normalised before ApplyLnbBand sets
  // the record.
  band.LOF1 = static_cast<uint16_t>(IntOption(args, "--lof1", 9750, 0, 65535));
  band.LOF2 = static_cast<uint16_t>(IntOption(args, "--lof2", 10600, 0, 65535));
  band.Switch = static_cast<uint16_t>(IntOption(args, "--switch", 11700, 0, 65535));

  bool haveMode = false, haveValue = false, havePosition = false;
  const int64_t mode = IntOption(args, "--mode", 0, 0, 9, &haveMode);
  const int64_t value = IntOption(args, "--value", 0, 0, 65535, &haveValue);
  const int64_t position = IntOption(args, "--position", 0, 0, 3599, &havePosition);
  // --repeat defaults to 1 and may be 0, which sends no DiSEqC messages outside user-band mode.
  q.Device.Count = static_cast<int>(IntOption(args, "--repeat", 1, 0, 16));
  q.Config.Site.Latitude = DegreesOption(args, "--latitude", 90);
  q.Config.Site.Longitude = DegreesOption(args, "--longitude", 180);

  bool haveSlot = false, haveSlotFrequency = false, havePin = false;
  const int slots = UnicableSlotCount(jess ? TUnicableStandard::EN50607 : TUnicableStandard::EN50494);
  // The highest slot depends on the standard, so --jess must be read before --unicable-slot is
  // checked.
  const int64_t slot = IntOption(args, "--unicable-slot", 0, 0, slots - 1, &haveSlot);
  const int64_t slotFrequency = IntOption(args, "--unicable-frequency", 0, kUnicableMinSlotFrequency,
                                          kUnicableMaxSlotFrequency, &haveSlotFrequency);
  const int64_t pin = IntOption(args, "--pin", 0, 0, 255, &havePin);
  // A user band needs both its slot and its frequency; giving only one of them is an error.
  if (haveSlot != haveSlotFrequency) throw TArgError("--unicable-slot and --unicable-frequency go together");
  if ((jess || havePin) && !haveSlot) throw TArgError("--jess and --pin need --unicable-slot and --unicable-frequency");

  const auto commandsText = args.Value("--commands");
  const bool haveCommands = commandsText.has_value();
  const std::string commands = commandsText.value_or("");

  TTuningRecord& r = q.Record;
  r.TunerType = kTunerDVBS;
  r.Frequency = static_cast<uint32_t>(mhz);
  r.Polarity = (pol == "v" || pol == "V") ? 1 : 0;
  ApplyLnbBand(r, NormalisedBand(band));
  // --position drives the positioner by angle unless another mode is named;
  // --commands is the sequence of mode 9.
  uint8_t m = static_cast<uint8_t>(mode);
  if (!haveMode && havePosition) m = kDiSEqCGotoAngular;
  // Applied after the position rule, so with both --position and --commands and no --mode, the
  // sequence mode wins.
  if (!haveMode && haveCommands) m = kDiSEqCOwnAngular;
  r.DiSEqC = m;
  if (havePosition) {
    r.OrbitalPos = static_cast<uint16_t>(position);
    // The position also becomes the DiSEqC value, unless --value overrides it below.
    r.DiSEqCValue = static_cast<uint16_t>(position);
    q.Position = static_cast<int>(position);
  }
  if (haveValue) r.DiSEqCValue = static_cast<uint16_t>(value);
  // Stored after any --value override, so the sequence sits under the value the record finally
  // carries.
  if (haveCommands) q.Config.SetSequence(r.DiSEqCValue, commands);

  // User-band settings are filled only when a slot was given; otherwise the device keeps its
  // defaults.
  if (haveSlot) {
    q.Device.Unicable.Standard = jess ? TUnicableStandard::EN50607 : TUnicableStandard::EN50494;
    q.Device.Unicable.Slot = static_cast<int>(slot);
    q.Device.Unicable.SlotFrequency = static_cast<int>(slotFrequency);
    q.Device.Unicable.UsePin = havePin;
    q.Device.Unicable.Pin = static_cast<int>(pin);
  }
  return q;
}

// Why nothing (or not everything) would be sent.
std::string WhyNothing(const TRequest& q, const TTuningRecord& tuned) {
  // With --repeat 0 nothing is sent unless the mode is user band, so that reason is given before
  // any mode-specific one.
  if (q.Device.Count == 0 && tuned.DiSEqC != kDiSEqCModeUnicable) return "--repeat 0 sends nothing";
  switch (tuned.DiSEqC) {
    case kDiSEqCGotoAngular:
      return "no USALS angle: the site needs a latitude other than 0 and the satellite above its horizon";
    case kDiSEqCOwnAngular: {
      // Looks up the sequence under the record's value and then checks that it parses before
      // blaming the site position.
      const std::string* text = q.Config.Sequence(tuned.DiSEqCValue);
      if (!text) return "no command sequence for value " + std::to_string(tuned.DiSEqCValue);
      if (!ParseCommandSequence(*text)) return "the command sequence is invalid: nothing is sent";
      return "the sequence drives the positioner by angle, but the site has no USALS angle";
    }
    default:
      return "nothing is sent";
  }
}

void PrintResultJson(const TTranscript& t, const TTuningRecord& tuned, const TRequest& q,
                     const std::optional<TUsalsAngle>& usals) {
  TJson j;
  j["messages"] = TJson::array();
  for (const auto& e : t.Entries) {
    TJson m;
    // A wait-only entry gets empty bytes and flags 0 but keeps its delay.
    m["bytes"] = e.Message ? DiSEqCHex(*e.Message) : std::string();
    m["flags"] = e.Message ? e.Message->Flags : 0;
    m["delay_ms"] = e.DelayMs;
    j["messages"].push_back(std::move(m));
  }
  j["tone"] = ToneOn(tuned);
  j["voltage"] = VoltageVolts(VoltageFor(tuned));
  j["tune_mhz"] = tuned.Frequency;
  j["if_mhz"] = IntermediateFrequency(tuned);
  // usals_degrees is present only with --position, and is null when no angle could be computed.
  if (q.Position) j["usals_degrees"] = usals ? TJson(usals->Degrees()) : TJson(nullptr);
  PrintJson(j, TJsonStyle::Spaced);
}

void PrintText(const TTranscript& t, const TTuningRecord& tuned, const TRequest& q,
               const std::optional<TUsalsAngle>& usals) {
  for (const auto& e : t.Entries) {
    if (e.Message)
      std::printf("message %-17s flags 0x%02X  delay %lld ms\n", DiSEqCHex(*e.Message).c_str(), e.Message->Flags,
                  static_cast<long long>(e.DelayMs));
    else
      std::printf("wait %lld ms\n", static_cast<long long>(e.DelayMs));
  }
  std::printf("tone %s\nvoltage %d V\ntune %u MHz (IF %u MHz)\n", ToneOn(tuned) ? "on" : "off",
              VoltageVolts(VoltageFor(tuned)), tuned.Frequency, IntermediateFrequency(tuned));
  if (q.Position) {
    if (usals)
      std::printf("usals %s degrees (%s)\n", FormatFloat(usals->Degrees()).c_str(),
                  usals->MotorRadians < 0 ? "east" : "west");
    else
      std::printf("usals none\n");
  }
}

int RunDiSEqC(const TParsedArgs& args) {
  TRequest q;
  try {
    q = ParseRequest(args);
  } catch (const TArgError& e) {
    return UsageError(kDiSEqCCommand, e.Text);
  }
  // The control gets a shared copy of the parsed configuration, including any --commands sequence
  // and site.
  const TDiSEqCControl control(q.Device, std::make_shared<const TDiSEqCConfig>(q.Config));
  TTuningRecord tuned = q.Record;
  bool ok = true;
  std::string failure;
  if (control.IsUnicable()) {
    // In user-band mode the record is replaced by the one the control derives for the user band;
    // when there is none, nothing is sent.
    if (auto u = control.UnicableRecord(q.Record)) {
      tuned = *u;
    } else {
      ok = false;
      failure = "the transponder cannot be reached through the user band";
    }
  }
  TTranscript transcript;
  if (ok && !control.SendChannelDiSEqC(tuned, transcript)) {
    ok = false;
    // Only a failed send asks WhyNothing; a failed user-band record keeps its own reason.
    failure = WhyNothing(q, tuned);
  }
  std::optional<TUsalsAngle> usals;
  // The USALS angle depends only on the site and position, so it is computed even when sending
  // failed.
  if (q.Position) usals = UsalsAngle(q.Config.Site, *q.Position);
  if (q.Json)
    PrintResultJson(transcript, tuned, q, usals);
  else
    PrintText(transcript, tuned, q, usals);
  // The result is printed and flushed in every case, before Failure reports why the run failed.
  std::fflush(stdout);
  return ok ? kExitDone : cli::Failure("diseqc", failure);
}

}  // namespace

extern const TCommand kDiSEqCCommand = {"diseqc", kUsage,
                                        "what Orvane sends to the dish for a channel (--latitude north and "
                                        "--longitude west positive, --unicable-slot from 0)",
                                        &kSyntax,
                                        false, RunDiSEqC};

}  // namespace orvane::cli
