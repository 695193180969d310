// The tuner device on the Linux DVB API, against the scripted kernel
// (tests/support/dvbsim): what each delivery system is tuned with, the order
// of the satellite equipment's signals, lock waits, statistics, a frontend
// held by another program, the data thread, PID filters, and adapters that
// are absent at start or come and go while a device is in use.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <linux/dvb/frontend.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>

#include "common/ini_file.h"
#include "devices/bda_devices_db.h"
#include "devices/device_log.h"
#include "devices/dvb_device.h"
#include "devices/linuxdvb/bda_device.h"
#include "devices/linuxdvb/dvb_hotplug.h"
#include "devices/recording_lnb.h"
#include "support/dvbsim/dvb_sim.h"
#include "support/test_support.h"
#include "support/ts_builder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::TSimDvbKernel;
using test::TSimFrontendSpec;
using H = THardwareOption;

// ---------------------------------------------------------------- rig

TSimFrontendSpec Sat(int adapter) {
  // Only the adapter and a USB-style path are set; the port is adapter+1, so Sat(1) gives
  // ".../usb1/1-2", as the identity test expects.
  TSimFrontendSpec s;
  s.Adapter = adapter;
  s.DevicePath = "pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(adapter + 1);
  return s;
}
TSimFrontendSpec Cable(int adapter, std::vector<uint32_t> systems) {
  TSimFrontendSpec s;
  s.Adapter = adapter;
  s.Name = "Sim DVB-C";
  s.Type = FE_QAM;
  s.Systems = std::move(systems);
  s.Bus = "pci";
  s.Vendor = 0x18c3;
  s.Product = 0x0720;
  s.Subsystem = 0xdd000001;
  // The adapter becomes the PCI bus number, so Cable(2, ...) gives ".../0000:02:00.0".
  s.DevicePath = "pci0000:00/0000:00:1c.0/0000:0" + std::to_string(adapter) + ":00.0";
  return s;
}
TSimFrontendSpec Terrestrial(int adapter) {
  TSimFrontendSpec s;
  s.Adapter = adapter;
  s.Name = "Sim DVB-T2";
  s.Type = FE_OFDM;
  s.Systems = {SYS_DVBT, SYS_DVBT2};
  // The only spec with a serial; the identity test shows the serial standing in for the device
  // path in this frontend's identity.
  s.Serial = "T2-0042";
  s.DevicePath = "pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(adapter + 1);
  return s;
}
TSimFrontendSpec Atsc(int adapter) {
  TSimFrontendSpec s;
  s.Adapter = adapter;
  s.Name = "Sim ATSC";
  s.Type = FE_ATSC;
  s.Systems = {SYS_ATSC, SYS_DVBC_ANNEX_B};
  s.DevicePath = "pci0000:00/0000:00:14.0/usb2/2-" + std::to_string(adapter);
  return s;
}

// Counts the packets a device delivers, by PID.
struct TCounter {
  std::atomic<uint64_t> Total{0};
  // One counter per 13-bit PID value, 0 to 8191; atomic because the test thread reads them while
  // packets are delivered.
  std::array<std::atomic<uint64_t>, 8192> Pids{};
  static void On(void* ctx, const uint8_t* p, size_t) {
    auto* c = static_cast<TCounter*>(ctx);
    ++c->Total;
    ++c->Pids[TsPid(p)];
  }
};

// A stream of PAT packets and two PIDs.
std::vector<uint8_t> SmallStream(int packets = 300) {
  std::vector<uint8_t> ts;
  const auto pat = test::MakePat(1, 0, {{1, 0x1000}});
  for (int i = 0; i < packets; ++i) {
    // Packets cycle through PIDs 0, 0x100 and 0x101, so the default 300 packets give 100 of each.
    const uint16_t pid = i % 3 == 0 ? 0 : i % 3 == 1 ? 0x100 : 0x101;
    // PAT packets get a leading 0 as the section's pointer field and are marked as starting a
    // unit; the other payloads are filled with the packet index.
    test::Bytes payload = pid == 0 ? test::Cat({{0}, pat}) : test::Bytes(184, uint8_t(i));
    // The continuity counter is i/3, so each PID's counter rises by one per packet of that PID.
    const auto p = test::Packet(pid, pid == 0, uint8_t(i / 3), payload);
    ts.insert(ts.end(), p.begin(), p.end());
  }
  return ts;
}

struct TRig {
  // A manual clock starting at 1000 ms; the lock test shows tuning waits move it rather than
  // sleeping.
  TManualClock clock{1000};
  // Built in declaration order: clock before sim, which takes its address, and sim before cls,
  // which uses both.
  TSimDvbKernel sim{&clock};
  TBDADeviceClass cls{sim, &clock};
  TPumpedMainQueue queue;
  TBDADevicesDb noDb;

  TRig() { sim.SetPaced(false); }
  // The class's entry for a frontend of an adapter and a tuner type.
  TDeviceEntry Entry(int adapter, uint8_t tunerType) {
    // Entries are rebuilt from a fresh Refresh on each call, so frontends added after the rig was
    // made are found; noDb is never filled, so no detection record applies.
    const auto frontends = cls.Refresh();
    for (TDeviceEntry& e : MakeDvbEntries(frontends, noDb, cls)) {
      auto fe = cls.Adapters().Find(e.SectionName);
      // A combined frontend yields one entry per tuner type, so the type is matched as well as the
      // adapter.
      if (fe && fe->Adapter == adapter && e.TunerType == tunerType) return std::move(e);
    }
    // ADD_FAILURE rather than an ASSERT lets the helper still return; the caller then gets a
    // default-constructed entry.
    ADD_FAILURE() << "no entry for adapter " << adapter << " type " << int(tunerType);
    return {};
  }
};

// Frequency and LNB are in MHz and the tune goes to their difference in kHz: 11778 − 10600 = 1178
// MHz, giving DTV_FREQUENCY 1178000; tone sets LNBSelection 1 and vertical sets Polarity 1.
TTuningRecord SatRec(uint32_t mhz, uint16_t lnb, bool tone, bool vertical, uint32_t sr, uint8_t fec, uint8_t satMod) {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = mhz;
  r.LNB = lnb;
  r.LNBSelection = tone ? 1 : 0;
  r.Polarity = vertical ? 1 : 0;
  r.Symbolrate = sr;
  r.FEC = fec;
  r.SatModulation = satMod;
  r.SID = 1;
  return r;
}
// byte24 goes into Polarity, which carries the modulation or bandwidth code in the cases (DVB-T 2
// gives 8 MHz, 1 gives 7 MHz; DVB-C 5 gives QAM 256, 0 QAM auto); plp1 is the PLP plus one, so 4
// gives stream id 3 and 0 adds no stream id.
TTuningRecord Rec(uint8_t type, uint32_t khz, uint8_t byte24, uint32_t sr = 0, uint8_t satMod = 0, uint16_t plp1 = 0) {
  TTuningRecord r;
  r.TunerType = type;
  r.Frequency = khz;
  r.Polarity = byte24;
  r.Symbolrate = sr;
  r.SatModulation = satMod;
  r.SubStreamID = plp1;
  r.SID = 1;
  return r;
}

// Lists are compared as text so a mismatch prints readable properties instead of raw numbers.
std::vector<std::string> Texts(const TDtvProperties& list) {
  std::vector<std::string> out;
  for (const TDtvProperty& p : list) out.push_back(PropertyText(p));
  return out;
}

// ---------------------------------------------------------------- tuning

TEST(LinuxTuner, EveryDeliverySystemIsTunedWithItsExactPropertyList) {
  TRig rig;
  rig.sim.AddFrontend(Sat(0));
  rig.sim.AddFrontend(Cable(1, {SYS_DVBC_ANNEX_A, SYS_DVBC_ANNEX_C}));
  rig.sim.AddFrontend(Terrestrial(2));
  rig.sim.AddFrontend(Atsc(3));
  // Adapter 4 lacks annex A, which shows which annex DVB-C falls back to.
  rig.sim.AddFrontend(Cable(4, {SYS_DVBC_ANNEX_C, SYS_DVBC_ANNEX_B}));
  struct TCase {
    const char* Name;
    int Adapter;
    TTuningRecord Record;
    TDtvProperties Expected;
  };
  const uint8_t s2 = kSatModSecondGen;
  // FEC codes map 2→2/3, 3→3/4, 4→5/6, 5→7/8, 9→9/10; low band 10744 − 9750 = 994 MHz; cable,
  // terrestrial and ATSC kHz are tuned in Hz, e.g. 346000 → 346000000; a PLP of 300 exceeds 255
  // and becomes 0.
  const TCase cases[] = {
      {"DVB-S QPSK 2/3, high band: the intermediate frequency in kHz", 0,
       SatRec(11778, 10600, true, true, 27500, 2, 1),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBS}, {DTV_FREQUENCY, 1178000}, {DTV_SYMBOL_RATE, 27500000},
        {DTV_INNER_FEC, FEC_2_3}, {DTV_MODULATION, QPSK}, {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"8PSK without the second-generation bit stays DVB-S, low band", 0,
       SatRec(10744, 9750, false, false, 22000, 5, 2),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBS}, {DTV_FREQUENCY, 994000}, {DTV_SYMBOL_RATE, 22000000},
        {DTV_INNER_FEC, FEC_7_8}, {DTV_MODULATION, PSK_8}, {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"DVB-S2 8PSK 3/4, roll-off 0.20, pilot on, inverted spectrum", 0,
       SatRec(11494, 10600, true, false, 22000, 3, uint8_t(2 | s2 | (2 << 3) | (3 << 5) | 0x80)),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBS2}, {DTV_FREQUENCY, 894000}, {DTV_SYMBOL_RATE, 22000000},
        {DTV_INNER_FEC, FEC_3_4}, {DTV_MODULATION, PSK_8}, {DTV_INVERSION, INVERSION_ON}, {DTV_ROLLOFF, ROLLOFF_20},
        {DTV_PILOT, PILOT_ON}, {DTV_TUNE, 0}}},
      {"DVB-S2 auto modulation 9/10, no roll-off, pilot off, normal spectrum", 0,
       SatRec(12188, 10600, true, true, 27500, 9, uint8_t(0 | s2 | (3 << 3) | (2 << 5))),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBS2}, {DTV_FREQUENCY, 1588000}, {DTV_SYMBOL_RATE, 27500000},
        {DTV_INNER_FEC, FEC_9_10}, {DTV_MODULATION, QAM_AUTO}, {DTV_INVERSION, INVERSION_OFF},
        {DTV_ROLLOFF, ROLLOFF_AUTO}, {DTV_PILOT, PILOT_OFF}, {DTV_TUNE, 0}}},
      {"DVB-S2 16-QAM is 16APSK", 0, SatRec(11000, 10600, true, false, 30000, 4, uint8_t(3 | s2)),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBS2}, {DTV_FREQUENCY, 400000}, {DTV_SYMBOL_RATE, 30000000},
        {DTV_INNER_FEC, FEC_5_6}, {DTV_MODULATION, APSK_16}, {DTV_INVERSION, INVERSION_AUTO},
        {DTV_ROLLOFF, ROLLOFF_35}, {DTV_PILOT, PILOT_OFF}, {DTV_TUNE, 0}}},
      {"DVB-C annex A, QAM 256, in Hz", 1, Rec(kTunerDVBC, 346000, 5, 6900),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBC_ANNEX_A}, {DTV_FREQUENCY, 346000000},
        {DTV_SYMBOL_RATE, 6900000}, {DTV_MODULATION, QAM_256}, {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"DVB-C on a frontend of annexes C and B takes C; QAM auto", 4, Rec(kTunerDVBC, 573000, 0, 5274),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBC_ANNEX_C}, {DTV_FREQUENCY, 573000000},
        {DTV_SYMBOL_RATE, 5274000}, {DTV_MODULATION, QAM_AUTO}, {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"DVB-T, 8 MHz", 2, Rec(kTunerDVBT, 506000, 2),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBT}, {DTV_FREQUENCY, 506000000},
        {DTV_BANDWIDTH_HZ, 8000000}, {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"DVB-T2, 7 MHz, PLP 3", 2, Rec(kTunerDVBT, 226500, 1, 0, s2, 4),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBT2}, {DTV_FREQUENCY, 226500000},
        {DTV_BANDWIDTH_HZ, 7000000}, {DTV_INVERSION, INVERSION_AUTO}, {DTV_STREAM_ID, 3}, {DTV_TUNE, 0}}},
      {"DVB-T2, a PLP above 255 is 0", 2, Rec(kTunerDVBT, 474000, 2, 0, s2, 301),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBT2}, {DTV_FREQUENCY, 474000000},
        {DTV_BANDWIDTH_HZ, 8000000}, {DTV_INVERSION, INVERSION_AUTO}, {DTV_STREAM_ID, 0}, {DTV_TUNE, 0}}},
      {"DVB-T2 naming no PLP leaves the choice to the frontend", 2, Rec(kTunerDVBT, 482000, 2, 0, s2, 0),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBT2}, {DTV_FREQUENCY, 482000000},
        {DTV_BANDWIDTH_HZ, 8000000}, {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"ATSC 8VSB at its centre frequency in Hz (no 1750 kHz off)", 3, Rec(kTunerATSC, 57028, 0),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_ATSC}, {DTV_FREQUENCY, 57028000}, {DTV_MODULATION, VSB_8},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"ATSC QAM 256 (US cable) is annex B", 3, Rec(kTunerATSC, 615000, 5),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBC_ANNEX_B}, {DTV_FREQUENCY, 615000000},
        {DTV_MODULATION, QAM_256}, {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"ATSC QAM 64 (US cable)", 3, Rec(kTunerATSC, 93000, 3),
       {{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBC_ANNEX_B}, {DTV_FREQUENCY, 93000000},
        {DTV_MODULATION, QAM_64}, {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDeviceEntry e = rig.Entry(c.Adapter, c.Record.TunerType);
    uint32_t frequency = 0;
    for (const TDtvProperty& p : c.Expected)
      if (p.Cmd == DTV_FREQUENCY) frequency = p.Data;
    // The transponder is put on air at exactly the expected frequency, so the lock checked below
    // also shows the device computed that frequency.
    rig.sim.SetTransponder(c.Adapter, 0, frequency);
    TBDADevice dev(e, &rig.queue, rig.cls);
    ASSERT_TRUE(dev.Open());
    // Cleared after Open so Tunes holds only the tune made by SetTuner.
    rig.sim.ClearCalls();
    // The second argument asks for no guide parser, as in the guide tests.
    EXPECT_TRUE(dev.SetTuner(c.Record, true));
    const auto tunes = rig.sim.Tunes();
    ASSERT_EQ(tunes.size(), 1u);
    EXPECT_EQ(Texts(tunes[0]), Texts(c.Expected));
    EXPECT_TRUE(dev.SignalLocked());
  }
}

// A vendor subclass changes what the tuner is given through its slots.
class TVendorDevice : public TBDADevice {
 public:
  using TBDADevice::TBDADevice;
  // Turns the record's FEC 2 (2/3) into FEC_AUTO in the list.
  uint32_t MapFEC(const TTuningRecord&) override { return FEC_AUTO; }
  void SetS2Parameters(const TTuningRecord& r, TDtvProperties& list) override {
    TBDADevice::SetS2Parameters(r, list);
    // The expected list puts the stream id just before DTV_TUNE, so inserting before the last
    // element places it ahead of the tune command.
    list.insert(list.end() - 1, {DTV_STREAM_ID, 7});
  }
  int Starts = 0;
  // Counts starts; the test expects exactly one after Open.
  void AfterStart() override { ++Starts; }
};

TEST(LinuxTuner, VendorSlotsShapeThePropertyList) {
  TRig rig;
  rig.sim.AddFrontend(Sat(0));
  rig.sim.SetTransponder(0, 0, 1178000);
  TVendorDevice dev(rig.Entry(0, kTunerDVBS), &rig.queue, rig.cls);
  ASSERT_TRUE(dev.Open());
  EXPECT_EQ(dev.Starts, 1);
  // The second-generation bit with modulation 1 makes this DVB-S2 QPSK, so SetS2Parameters runs
  // and adds roll-off, pilot and the vendor's stream id.
  ASSERT_TRUE(dev.SetTuner(SatRec(11778, 10600, true, true, 27500, 2, 1 | kSatModSecondGen), true));
  const TDtvProperties list = rig.sim.Tunes().back();
  EXPECT_EQ(Texts(list), Texts({{DTV_CLEAR, 0}, {DTV_DELIVERY_SYSTEM, SYS_DVBS2}, {DTV_FREQUENCY, 1178000},
                                {DTV_SYMBOL_RATE, 27500000}, {DTV_INNER_FEC, FEC_AUTO}, {DTV_MODULATION, QPSK},
                                {DTV_INVERSION, INVERSION_AUTO}, {DTV_ROLLOFF, ROLLOFF_35}, {DTV_PILOT, PILOT_OFF},
                                {DTV_STREAM_ID, 7}, {DTV_TUNE, 0}}));
}

// Tone off and the voltage, the command, the burst, the tone: in that order,
// before the tune.
TEST(LinuxTuner, SatelliteEquipmentIsSwitchedInOrderBeforeTheTune) {
  TRig rig;
  rig.sim.AddFrontend(Sat(0));
  struct TCase {
    const char* Name;
    uint8_t Mode;
    bool Vertical, Tone;
    std::vector<std::string> Expected;
  } cases[] = {
      {"committed switch, position B, vertical, high band", kDiSEqCPosBOptA, true, true,
       {"tone off", "voltage 13", "switch option A position B high V", "tone on", "tune"}},
      {"committed switch, option B position A, horizontal, low band", kDiSEqCPosAOptB, false, false,
       {"tone off", "voltage 18", "switch option B position A low H", "tone off", "tune"}},
      {"tone burst B: the command, then the burst", kDiSEqCSimpleB, false, true,
       {"tone off", "voltage 18", "switch option A position B high H", "burst B", "tone on", "tune"}},
      {"no DiSEqC", kDiSEqCNone, true, false, {"tone off", "voltage 13", "tone off", "tune"}},
  };
  // Vertical gives voltage 13 and horizontal 18; high band ends with tone on, low band with tone
  // off.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Tone picks the high-band pair 11778/10600 or the low-band pair 10744/9750, and the
    // transponder goes on air at the matching intermediate frequency so the tune locks.
    TTuningRecord r = SatRec(c.Tone ? 11778 : 10744, c.Tone ? 10600 : 9750, c.Tone, c.Vertical, 27500, 2, 1);
    r.DiSEqC = c.Mode;
    rig.sim.SetTransponder(0, 0, c.Tone ? 1178000 : 994000);
    TBDADevice dev(rig.Entry(0, kTunerDVBS), &rig.queue, rig.cls);
    ASSERT_TRUE(dev.Open());
    rig.sim.ClearCalls();
    ASSERT_TRUE(dev.SetTuner(r, true));
    std::vector<std::string> seen;
    for (const std::string& call : rig.sim.Calls()) {
      if (call.rfind("diseqc ", 0) == 0) {
        std::vector<uint8_t> bytes;
        // A DiSEqC call is logged as "diseqc " and then two hex digits plus a separator per byte,
        // so bytes are read from offset 7 in steps of 3.
        for (size_t i = 7; i + 2 <= call.size(); i += 3) bytes.push_back(uint8_t(std::stoi(call.substr(i, 2), nullptr, 16)));
        seen.push_back(test::DecodeDiSEqC(bytes));
      } else if (call.rfind("tone", 0) == 0 || call.rfind("voltage", 0) == 0 || call.rfind("burst", 0) == 0 ||
                 call == "tune") {
        // Every other frontend call is dropped, so only the switching order and the tune are
        // compared.
        seen.push_back(call);
      }
    }
    EXPECT_EQ(seen, c.Expected);
  }
}

TEST(LinuxTuner, LockIsAwaitedOnTheInjectedClockUpToTheTimeout) {
  struct TCase {
    const char* Name;
    bool OnAir;
    int LockDelayMs;
    const char* LockTimeout;  // class setting; null = default 3000
    bool Locks;
    int64_t ClockMovedMs;
  } cases[] = {
      {"locks after 700 ms", true, 700, nullptr, true, 700},
      {"locks at once", true, 0, nullptr, true, 0},
      {"locks after the default timeout", true, 5000, nullptr, false, 3000},
      {"a shorter timeout from the entry", true, 1500, "1000", false, 1000},
      {"nothing on air", false, 0, nullptr, false, 3000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig;
    rig.sim.AddFrontend(Sat(0));
    if (c.OnAir) rig.sim.SetTransponder(0, 0, 1178000);
    rig.sim.SetLockDelay(0, 0, c.LockDelayMs);
    TDeviceEntry e = rig.Entry(0, kTunerDVBS);
    // The timeout is read from the entry's class settings as text, in milliseconds.
    if (c.LockTimeout) e.ClassSettings["LockTimeout"] = c.LockTimeout;
    TBDADevice dev(e, &rig.queue, rig.cls);
    ASSERT_TRUE(dev.Open());
    const int64_t before = rig.clock.NowMs();
    EXPECT_EQ(dev.SetTuner(SatRec(11778, 10600, true, true, 27500, 2, 1), true), c.Locks);
    // A lock after 700 ms moves the clock exactly 700; a miss moves it by the full timeout (3000
    // by default, 1000 from the setting), never by the longer lock delay of 5000 or 1500.
    EXPECT_EQ(rig.clock.NowMs() - before, c.ClockMovedMs);
    EXPECT_EQ(dev.SignalLocked(), c.Locks);
    if (!c.Locks) {
      EXPECT_NE(dev.Tuner().LastError().find("no lock"), std::string::npos);
    }
  }
}

TEST(LinuxTuner, StatisticsScalesMapToTheModelsPercentages) {
  using S = test::TSimStats;
  struct TCase {
    const char* Name;
    S Stats;
    int Strength, Quality, Level;
    bool Legacy;
  } cases[] = {
      {"dBm and dB", S{.StrengthMilliDbm = -60000, .CnrMilliDb = 12500}, 40, 50, 40, false},
      {"relative scales", S{.StrengthRelative = 0x8000, .CnrRelative = 0xFFFF}, 50, 100, 50, false},
      {"a strength too low to show gives the quality", S{.StrengthMilliDbm = -120000, .CnrMilliDb = 30000}, 0, 100,
       100, false},
      {"a strength above 0 dBm is full", S{.StrengthMilliDbm = 5000}, 100, 0, 100, false},
      {"old drivers: FE_READ_SIGNAL_STRENGTH and FE_READ_SNR", S{.LegacyStrength = 0xC000, .LegacySnr = 0x4000}, 75,
       25, 75, true},
      {"nothing reported", S{}, 0, 0, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig;
    rig.sim.AddFrontend(Sat(0));
    rig.sim.SetTransponder(0, 0, 1178000);
    rig.sim.SetStats(0, 0, c.Stats);
    TBDADevice dev(rig.Entry(0, kTunerDVBS), &rig.queue, rig.cls);
    ASSERT_TRUE(dev.Open());
    ASSERT_TRUE(dev.SetTuner(SatRec(11778, 10600, true, true, 27500, 2, 1), true));
    const TDvbSignalStats s = dev.Tuner().ReadStats();
    // Examples: −60 dBm gives strength 40 and 12.5 dB quality 50; relative 0x8000 gives 50 and
    // 0xFFFF 100; −120 dBm gives 0; +5 dBm is capped at 100; legacy 0xC000 and 0x4000 give 75 and
    // 25.
    EXPECT_EQ(s.StrengthPercent(), c.Strength);
    EXPECT_EQ(s.QualityPercent(), c.Quality);
    // The level follows strength, but falls back to quality when strength is 0: the −120 dBm case
    // gives level 100 from quality 100, while nothing reported gives 0.
    EXPECT_EQ(dev.SignalLevel(), c.Level);
    EXPECT_EQ(s.Legacy, c.Legacy);
    EXPECT_TRUE(dev.SignalLocked());
    EXPECT_TRUE(dev.SignalPresent());
  }
  // Error counters become rates.
  TRig rig;
  rig.sim.AddFrontend(Sat(0));
  rig.sim.SetTransponder(0, 0, 1178000);
  rig.sim.SetStats(0, 0, S{.StrengthMilliDbm = -50000, .PreErrorBits = 25, .PreTotalBits = 1000000,
                           .PostErrorBits = 0, .PostTotalBits = 1000000, .ErrorBlocks = 3, .TotalBlocks = 900});
  TBDADevice dev(rig.Entry(0, kTunerDVBS), &rig.queue, rig.cls);
  ASSERT_TRUE(dev.Open());
  ASSERT_TRUE(dev.SetTuner(SatRec(11778, 10600, true, true, 27500, 2, 1), true));
  const TDvbSignalStats s = dev.Tuner().ReadStats();
  // Each rate and count is optional, so all four are checked before being dereferenced.
  ASSERT_TRUE(s.PreBer && s.PostBer && s.ErrorBlocks && s.TotalBlocks);
  // The rate is error bits over total bits: 25 / 1,000,000 = 25e-6, and 0 post-FEC errors give 0.
  EXPECT_DOUBLE_EQ(*s.PreBer, 25e-6);
  EXPECT_DOUBLE_EQ(*s.PostBer, 0);
  // Block counts are passed on as counted, not turned into a rate.
  EXPECT_EQ(*s.ErrorBlocks, 3u);
  EXPECT_EQ(*s.TotalBlocks, 900u);
}

// ---------------------------------------------------------------- the pool

struct TLog {
  std::vector<std::string> Lines;
  TLog() {
    SetDeviceLogSink([this](int, std::string_view tag, const std::string& text) {
      // Each line is kept as "tag: text", so Has finds a part in either the tag or the text.
      Lines.push_back(std::string(tag) + ": " + text);
    });
  }
  // The sink captures this, so it is removed before TLog is destroyed.
  ~TLog() { SetDeviceLogSink(nullptr); }
  bool Has(const std::string& part) const {
    for (const auto& l : Lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(LinuxTuner, AFrontendInUseElsewhereIsSkippedWithoutRetrying) {
  TLog log;
  TRig rig;
  rig.sim.AddFrontend(Sat(0));
  rig.sim.AddFrontend(Sat(1));
  rig.sim.SetTransponder(0, 0, 1178000);
  rig.sim.SetTransponder(1, 0, 1178000);
  // Adapter 0's frontend is held elsewhere, so the pool must skip it and take adapter 1.
  rig.sim.SetBusy(0, 0, true);
  TDVBDevice pool(nullptr, &rig.queue);
  pool.SetDeviceClass(1, &rig.cls);
  pool.Add(rig.Entry(0, kTunerDVBS));
  pool.Add(rig.Entry(1, kTunerDVBS));
  TDeviceOwner live;
  live.Kind = kOwnerLiveView;
  live.Name = "Live";
  const TTuningRecord r = SatRec(11778, 10600, true, true, 27500, 2, 1);
  // The first (busy) device is tried once; the pool moves on to the second.
  TDVBHardware* hw = pool.Allocate(r, &live);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(pool.IndexOfHardware(hw), 1);
  // Exactly one write-mode open of the busy node shows the pool tried it once and did not retry.
  EXPECT_EQ(rig.sim.WriteOpensOf("/dev/dvb/adapter0/frontend0"), 1);
  EXPECT_TRUE(log.Has("is in use by another program"));
  EXPECT_TRUE(hw->SetTuner(r, true));
  pool.Release(hw, &live);
  // Both busy: no device, each tried once more.
  rig.sim.SetBusy(1, 0, true);
  EXPECT_EQ(pool.Allocate(r, &live), nullptr);
  EXPECT_EQ(rig.sim.WriteOpensOf("/dev/dvb/adapter0/frontend0"), 2);
  // Each device is tried once more in the failed allocation, giving two opens per node, and no
  // descriptor is left open after the failures.
  EXPECT_EQ(rig.sim.WriteOpensOf("/dev/dvb/adapter1/frontend0"), 2);
  EXPECT_EQ(rig.sim.OpenDescriptors(), 0u);
}

// ---------------------------------------------------------------- data path

TEST(LinuxTuner, TheDataThreadCountsReadErrorsGoesOnAndStopsPromptly) {
  TRig rig;
  rig.sim.AddFrontend(Sat(0));
  rig.sim.SetTransponderData(0, 0, 1178000, SmallStream());
  TBDADevice dev(rig.Entry(0, kTunerDVBS), &rig.queue, rig.cls);
  TCounter counter;
  dev.AddPacketReceiver(TCounter::On, &counter);
  ASSERT_TRUE(dev.Open());
  ASSERT_TRUE(dev.SetTuner(SatRec(11778, 10600, true, true, 27500, 2, 1), true));
  // Waits up to 10 s of real time for more than 1000 packets beyond the given count and reports
  // whether they came, so a stalled stream fails the test instead of hanging it.
  auto waitMore = [&](uint64_t than) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (counter.Total.load() <= than + 1000 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return counter.Total.load() > than + 1000;
  };
  ASSERT_TRUE(waitMore(0));
  // A lost buffer and a failed read: counted, and the stream goes on.
  rig.sim.FailNextRead(0, 0, EOVERFLOW);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (dev.Tuner().Overflows() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(dev.Tuner().Overflows(), 1u);
  rig.sim.FailNextRead(0, 0, EIO);
  while (dev.Tuner().ReadErrors() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(dev.Tuner().ReadErrors(), 1u);
  EXPECT_TRUE(waitMore(counter.Total.load()));
  // Neither failure marks the device as lost, and packets keep arriving after both.
  EXPECT_FALSE(dev.Tuner().Lost());
  // Packets arrive whole and in order: nothing skipped to find the grid.
  EXPECT_EQ(dev.SkippedBytes(), 0u);
  EXPECT_GT(counter.Pids[0x100].load(), 0u);
  // Close stops the thread (through its eventfd); nothing is delivered after.
  dev.Close();
  EXPECT_FALSE(dev.Tuner().ThreadRunning());
  const uint64_t after = counter.Total.load();
  rig.sim.SetTransponderData(0, 0, 1178000, SmallStream());
  // New data fed after Close leaves the count unchanged, and no descriptor stays open.
  EXPECT_EQ(counter.Total.load(), after);
  EXPECT_EQ(rig.sim.OpenDescriptors(), 0u);
}

TEST(LinuxTuner, WantedPidsAreFilteredByTheDemuxUntilThereAreTooMany) {
  TRig rig;
  rig.sim.AddFrontend(Sat(0));
  rig.sim.SetTransponderData(0, 0, 1178000, SmallStream(3000));
  TDeviceEntry e = rig.Entry(0, kTunerDVBS);
  // With UseHardwareFilter cleared the device asks the demux for single PIDs; the default entry,
  // which has it set, gets the whole transponder, as the end of this test shows.
  e.Options.Set(H::UseHardwareFilter, false);
  e.MaxPIDs = 3;
  TBDADevice dev(e, &rig.queue, rig.cls);
  TCounter counter;
  ASSERT_TRUE(dev.Open());
  ASSERT_TRUE(dev.SetTuner(SatRec(11778, 10600, true, true, 27500, 2, 1), true));
  auto cb = [](void* ctx, const uint8_t* p) { TCounter::On(ctx, p, 188); };
  rig.sim.ClearCalls();
  ASSERT_TRUE(dev.AddPIDFilter(0x100, 0, cb, &counter));
  const auto calls = rig.sim.Calls();
  // The call carries the PID in decimal: 0x100 is 256.
  EXPECT_EQ(calls, (std::vector<std::string>{"add 256"}));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (counter.Pids[0x100].load() < 500 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_GE(counter.Pids[0x100].load(), 500u);
  // 0x101 is on air but never delivered while only 0x100 is filtered.
  EXPECT_EQ(counter.Pids[0x101].load(), 0u);
  EXPECT_FALSE(dev.Tuner().DeliversWholeTransponder());
  // A fourth PID (with the PAT) is more than the demux takes: the whole
  // transponder instead.
  rig.sim.ClearCalls();
  ASSERT_TRUE(dev.AddPIDFilter(0x101, 0, cb, &counter));
  // PAT, 0x100, 0x101 and 0x102 make four PIDs, one more than MaxPIDs of 3, so the device falls
  // back once to the "filter 8192" call the default device makes on Open.
  ASSERT_TRUE(dev.AddPIDFilter(0x102, 0, cb, &counter));
  EXPECT_TRUE(dev.Tuner().DeliversWholeTransponder());
  EXPECT_EQ(dev.Tuner().FilterFallbacks(), 1u);
  const auto more = rig.sim.Calls();
  EXPECT_NE(std::find(more.begin(), more.end(), "filter 8192"), more.end());
  while (counter.Pids[0x101].load() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_GE(counter.Pids[0x101].load(), 100u);
  // The whole transponder by default.
  TRig whole;
  whole.sim.AddFrontend(Sat(0));
  TBDADevice dev2(whole.Entry(0, kTunerDVBS), &whole.queue, whole.cls);
  ASSERT_TRUE(dev2.Open());
  const auto opened = whole.sim.Calls();
  EXPECT_NE(std::find(opened.begin(), opened.end(), "filter 8192"), opened.end());
  // The default device also asks for an 8 MiB buffer, 8 × 1024 × 1024 bytes.
  EXPECT_NE(std::find(opened.begin(), opened.end(), "buffer 8388608"), opened.end());
}

// ---------------------------------------------------------------- adapters

TEST(LinuxTuner, EntriesCarryIdentityNumberingAndDetectionCorrections) {
  TRig rig;
  TSimFrontendSpec combo = Terrestrial(0);
  combo.Name = "Sim Combo";
  // One frontend with cable and terrestrial systems, which becomes two entries sharing a name,
  // number and instance id.
  combo.Systems = {SYS_DVBC_ANNEX_A, SYS_DVBT, SYS_DVBT2};
  rig.sim.AddFrontend(combo);
  rig.sim.AddFrontend(Sat(1));
  TSimFrontendSpec old = Cable(2, {});
  old.AnswersEnumDelsys = false;  // FE_GET_INFO's type only
  rig.sim.AddFrontend(old);
  TSimFrontendSpec second = Sat(1);
  second.Adapter = 3;  // the second adapter of the first tuner's card
  second.Frontend = 0;
  // Same device path as Sat(1) on another adapter: its identity ends in ":1" where Sat(1)'s ends
  // in ":0".
  second.DevicePath = Sat(1).DevicePath;
  rig.sim.AddFrontend(second);
  // Detection: the satellite stick is a vendor 13 device that stops the stream while tuning.
  TBDADevicesDb db;
  // The USB specs keep the default ids, which the identities show as 2040:8268, so all three USB
  // frontends match this record and get vendor 13 and StopStream; the PCI cable card gets neither.
  ASSERT_TRUE(db.Parse(BuildBDADevicesDb({}, {{13, 0x20, 0x2040, 0x8268}}, {})));
  const auto frontends = rig.cls.Refresh();
  ASSERT_EQ(frontends.size(), 4u);
  // Colons in the device path become underscores, and a serial, when present, takes the place of
  // the path.
  EXPECT_EQ(frontends[0].Identity, "@dvb:usb:2040:8268:serial=T2-0042:0");
  EXPECT_EQ(frontends[1].Identity, "@dvb:usb:2040:8268:pci0000_00/0000_00_14.0/usb1/1-2:0");
  EXPECT_EQ(frontends[2].Identity, "@dvb:pci:18c3:0720:pci0000_00/0000_00_1c.0/0000_02_00.0:0");
  EXPECT_EQ(frontends[3].Identity, "@dvb:usb:2040:8268:pci0000_00/0000_00_14.0/usb1/1-2:1");
  // The old frontend that does not answer the delivery-system query gets its system from FE_QAM
  // alone: annex A.
  EXPECT_EQ(frontends[2].DeliverySystems, (std::vector<uint32_t>{SYS_DVBC_ANNEX_A}));
  const auto entries = MakeDvbEntries(frontends, db, rig.cls);
  struct TWant {
    const char* Name;
    uint8_t Type;
    int32_t Nr;
    const char* InstID;
    THardwareOptions Options;
    int32_t Vendor;
  } want[] = {
      {"Sim Combo (1)", kTunerDVBT, 1, "Sim Combo 0", {H::HasCI, H::UseHardwareFilter, H::NoStandard, H::DVBS2, H::StopStream}, 13},
      {"Sim Combo (1)", kTunerDVBC, 1, "Sim Combo 0", {H::HasCI, H::UseHardwareFilter, H::NoStandard, H::StopStream}, 13},
      {"Sim DVB-S/S2 (2)", kTunerDVBS, 2, "Sim DVB-S/S2 1", {H::HasCI, H::UseHardwareFilter, H::NoStandard, H::DVBS2, H::StopStream}, 13},
      {"Sim DVB-C (3)", kTunerDVBC, 3, "Sim DVB-C 2", {H::HasCI, H::UseHardwareFilter, H::NoStandard}, 0},
      {"Sim DVB-S/S2 (4)", kTunerDVBS, 4, "Sim DVB-S/S2 3", {H::HasCI, H::UseHardwareFilter, H::NoStandard, H::DVBS2, H::StopStream}, 13},
  };
  // Numbers are adapter+1 both in DeviceNr and in the name's "(n)", while InstID ends in the
  // adapter itself: adapter 3 gives "(4)" and "Sim DVB-S/S2 3".
  ASSERT_EQ(entries.size(), std::size(want));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].Name, want[i].Name);
    EXPECT_EQ(entries[i].TunerType, want[i].Type);
    EXPECT_EQ(entries[i].DeviceNr, want[i].Nr);
    EXPECT_EQ(entries[i].InstID, want[i].InstID);
    EXPECT_EQ(entries[i].Options, want[i].Options);
    EXPECT_EQ(entries[i].Vendor, want[i].Vendor);
    EXPECT_EQ(entries[i].DeviceType, 1);
    EXPECT_EQ(entries[i].Status, 1);
  }
  // A combined frontend's entries are siblings in "hardware.ini": the second
  // section is written with "2" and read back under the same identity.
  TDVBDevice pool(nullptr, &rig.queue);
  pool.SetDeviceClass(1, &rig.cls);
  TIniFile ini;
  std::vector<const TDeviceEntry*> list;
  for (const auto& e : entries) list.push_back(&e);
  WriteHardwareList(ini, list);
  const auto back = ReadHardwareList(ini, pool);
  ASSERT_EQ(back.size(), entries.size());
  // The combo's second entry, written with "2" in its section, reads back under the first entry's
  // section name with tuner type DVB-C.
  EXPECT_EQ(back[1].SectionName, entries[0].SectionName);
  EXPECT_EQ(back[1].TunerType, kTunerDVBC);
}

// The whole hot-plug story with a device in use: unplugged (udev and the
// data thread both notice), the owner is told once and releases, the entry
// stays disabled; plugged in again, it is matched by identity and works.
TEST(LinuxTuner, AnAdapterUnpluggedInUseTellsItsOwnerAndComesBackToItsEntry) {
  TRig rig;
  rig.sim.AddFrontend(Sat(0));
  rig.sim.AddFrontend(Cable(1, {SYS_DVBC_ANNEX_A}));
  rig.sim.SetTransponderData(0, 0, 1178000, SmallStream());
  TDVBDevice pool(nullptr, &rig.queue);
  pool.SetDeviceClass(1, &rig.cls);
  pool.Add(rig.Entry(0, kTunerDVBS));
  pool.Add(rig.Entry(1, kTunerDVBC));
  // Refresh is run before Start so the hotplug watcher begins from the adapters now present.
  TDvbHotplug hotplug(pool, rig.cls, rig.queue);
  hotplug.Refresh();
  ASSERT_TRUE(hotplug.Start());
  TDVBHardware* hw = nullptr;
  int told = 0;
  TDeviceOwner live;
  live.Kind = kOwnerLiveView;
  live.Name = "Live";
  // On a release notice the owner releases at once through the pool; hw is expected null
  // afterwards, so the test sees the release through it.
  live.OnNotify = [&](int code) {
    EXPECT_EQ(code, kNotifyRelease);
    ++told;
    pool.Release(hw, &live);
    return true;
  };
  const TTuningRecord r = SatRec(11778, 10600, true, true, 27500, 2, 1);
  hw = pool.Allocate(r, &live);
  ASSERT_NE(hw, nullptr);
  ASSERT_TRUE(hw->SetTuner(r, true));
  ASSERT_TRUE(hw->WaitForData(5000));

  rig.sim.Unplug(0);
  // PumpUntil runs queued work on this thread until the owner was told and a loss was counted, for
  // up to 10 s.
  ASSERT_TRUE(rig.queue.PumpUntil([&] { return told > 0 && hotplug.Losses() > 0; }, 10s));
  rig.queue.PumpFor(50ms);  // the second report (udev or data thread) changes nothing
  EXPECT_EQ(told, 1);
  EXPECT_EQ(hw, nullptr);
  EXPECT_EQ(pool.Get(0)->Hardware, nullptr);
  EXPECT_EQ(pool.Get(0)->Present, 0);
  EXPECT_EQ(pool.Get(1)->Present, 1);
  EXPECT_EQ(pool.Count(), 2);
  EXPECT_EQ(rig.sim.OpenDescriptors(), 0u);
  // The unplugged entry stays in the pool (Count 2) marked absent and cannot be allocated; the
  // cable entry stays present.
  EXPECT_EQ(pool.Allocate(r, &live), nullptr);

  rig.sim.Plug(0);
  // The same frontend returning is matched back to entry 0, counted as one return.
  ASSERT_TRUE(rig.queue.PumpUntil([&] { return pool.Get(0)->Present == 1; }, 10s));
  EXPECT_EQ(hotplug.Returns(), 1u);
  rig.sim.SetTransponderData(0, 0, 1178000, SmallStream());
  hw = pool.Allocate(r, &live);
  ASSERT_NE(hw, nullptr);
  EXPECT_TRUE(hw->SetTuner(r, true));
  EXPECT_TRUE(hw->WaitForData(5000));

  // The device fails (ENODEV) while its node stays: the owner is told, the
  // entry stays enabled and can be had again.
  rig.sim.FailNextRead(0, 0, ENODEV);
  ASSERT_TRUE(rig.queue.PumpUntil([&] { return told == 2; }, 10s));
  EXPECT_EQ(hw, nullptr);
  EXPECT_EQ(pool.Get(0)->Present, 1);
  hw = pool.Allocate(r, &live);
  ASSERT_NE(hw, nullptr);
  EXPECT_TRUE(hw->SetTuner(r, true));
  pool.Release(hw, &live);
  // Losses stays at 1: the ENODEV failure told the owner but was not counted as an unplug.
  EXPECT_EQ(hotplug.Losses(), 1u);
  hotplug.Stop();
}

// Entries of adapters absent at start stay (disabled) and nothing of them
// leaves "hardware.ini"; a tuner that returns in another USB port under
// another adapter number finds its entry by its ids.
TEST(LinuxTuner, AbsentAdaptersKeepTheirEntriesAndAMovedTunerFindsItsOwn) {
  test::TTempDir dir;
  const std::string path = (dir / "hardware.ini").string();
  std::string gone, moved;
  {
    TRig rig;
    rig.sim.AddFrontend(Sat(0));
    rig.sim.AddFrontend(Terrestrial(1));
    TDVBDevice pool(nullptr, &rig.queue);
    pool.SetDeviceClass(1, &rig.cls);
    TDeviceEntry a = rig.Entry(0, kTunerDVBS);
    a.Name = "My dish tuner";
    a.DiSEqCCount = 2;
    // Section names are kept from this first run to find both entries after the next load.
    moved = a.SectionName;
    TDeviceEntry b = rig.Entry(1, kTunerDVBT);
    gone = b.SectionName;
    pool.Add(std::move(a));
    pool.Add(std::move(b));
    // Saved with the user's changes, a new name and DiSEqCCount 2, so the next run can show they
    // survive.
    ASSERT_TRUE(pool.Save(path));
  }
  // Next start: the terrestrial stick is away; the satellite stick is in
  // another port and is adapter 2 now.
  TRig rig;
  TSimFrontendSpec sat = Sat(2);
  sat.DevicePath = "pci0000:00/0000:00:14.0/usb1/1-7";
  rig.sim.AddFrontend(sat);
  rig.sim.SetTransponder(2, 0, 1178000);
  TDVBDevice pool(nullptr, &rig.queue);
  pool.SetDeviceClass(1, &rig.cls);
  pool.Load(path);
  ASSERT_EQ(pool.Count(), 2);
  TDvbHotplug hotplug(pool, rig.cls, rig.queue);
  // Refresh marks which loaded entries have a frontend present now.
  hotplug.Refresh();
  const int s = pool.IndexOfSection(moved), t = pool.IndexOfSection(gone);
  ASSERT_GE(s, 0);
  ASSERT_GE(t, 0);
  EXPECT_EQ(pool.Get(s)->Present, 1);
  EXPECT_EQ(pool.Get(t)->Present, 0);
  EXPECT_EQ(pool.Get(t)->Status, 1);  // the user's setting is untouched
  TDeviceOwner live;
  live.Kind = kOwnerLiveView;
  TDVBHardware* hw = pool.Allocate(Rec(kTunerDVBT, 506000, 2), &live);
  // The terrestrial entry is absent, so a DVB-T record gets no device.
  EXPECT_EQ(hw, nullptr);
  hw = pool.Allocate(SatRec(11778, 10600, true, true, 27500, 2, 1), &live);
  ASSERT_NE(hw, nullptr);
  // The user's name shows the moved tuner was matched to its saved entry rather than given a new
  // one.
  EXPECT_EQ(hw->Name(), "My dish tuner");
  EXPECT_TRUE(hw->SetTuner(SatRec(11778, 10600, true, true, 27500, 2, 1), true));
  // The allocated device opened adapter 2's node, the tuner's new adapter number.
  EXPECT_EQ(rig.sim.WriteOpensOf("/dev/dvb/adapter2/frontend0"), 1);
  pool.Release(hw, &live);
  // A rescan keeps the absent entry as well; saving keeps both sections.
  pool.ScanDevices();
  EXPECT_GE(pool.IndexOfSection(gone), 0);
  ASSERT_TRUE(pool.Save(path));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFromFile(path), TIniFile::TLoadResult::Ok);
  EXPECT_TRUE(ini.SectionExists(gone));
  EXPECT_TRUE(ini.SectionExists(moved));
  // The saved file still holds the user's DiSEqCCount for the moved tuner.
  EXPECT_EQ(ini.ReadInteger(moved, "DiSEqCCount", 0), 2);
}

}  // namespace
}  // namespace orvane
