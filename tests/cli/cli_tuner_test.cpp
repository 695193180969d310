// The tuner commands: `devices --adapters` on this machine (no DVB hardware:
// it says so, exit 1) and on a scripted kernel, and `signal` tuning a
// hardware-list entry of a simulated adapter to a channel of the list.
#include <gtest/gtest.h>

#include <linux/dvb/frontend.h>

#include <filesystem>

#include "channels/base_channel.h"
#include "channels/channel_list.h"
#include "cli/cli_run.h"
#include "cli/cmd_tuner.h"
#include "common/config_folder.h"
#include "common/ini_file.h"
#include "devices/bda_devices_db.h"
#include "devices/dvb_device.h"
#include "devices/linuxdvb/bda_device.h"
#include "support/dvbsim/dvb_sim.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
using test::TCliRun;

// Needs a machine without /dev/dvb. Exit 1 means a run failed, and exit 2 means its arguments were
// wrong.
TEST(CliTuner, WithoutDvbHardwareAdaptersSaysSoAndArgumentsAreChecked) {
  ASSERT_FALSE(fs::exists("/dev/dvb")) << "this test expects a machine without DVB adapters";
  const TCliRun plain = RunCli({"devices", "--adapters"});
  EXPECT_EQ(plain.Exit, 1);
  EXPECT_TRUE(plain.Out.empty()) << plain.Out;
  EXPECT_NE(plain.Err.find("no DVB adapter is present"), std::string::npos) << plain.Err;
  const TCliRun json = RunCli({"devices", "--adapters", "--json"});
  EXPECT_EQ(json.Exit, 1);
  EXPECT_TRUE(test::IsValidJson(json.Out)) << json.Out;
  // Even with no adapter, --json prints an empty array, and the exit status is still 1.
  EXPECT_EQ(json.Out, "[]\n");
  struct TCase {
    std::vector<std::string> Args;
    const char* Message;
  } cases[] = {
      {{"devices", "--adapters", "--hardware", "x.ini"}, "--adapters goes alone"},
      {{"devices", "--json"}, "--json goes with --adapters"},
      {{"signal"}, "missing ENTRY"},
      {{"signal", "1"}, "missing --channel NAME"},
      {{"signal", "1", "--channel", "x", "--seconds", "0.2"}, "--seconds takes a number of seconds from 1"},
  };
  // Each misuse must exit 2 and name its mistake on standard error.
  for (const TCase& c : cases) {
    const TCliRun r = RunCli(c.Args);
    SCOPED_TRACE(r.Command);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  // A tuner entry whose adapter is absent: a clear failure.
  test::TTempDir dir;
  // The entry names a USB serial that no adapter has, so the tuner it describes is absent.
  test::WriteFile(dir / "hardware.ini",
                  "[@dvb:usb:2040:8268:serial=gone:0]\nDeviceType=1\nTunerType=1\nStatus=1\nName=Stick\n"
                  "InstID=Stick 0\nDeviceNr=1\n");
  TChannelList list;
  TTuningRecord rec;
  rec.TunerType = kTunerDVBS;
  rec.Frequency = 11778;
  rec.LNB = 10600;
  list.Add(std::make_unique<TBaseChannel>(rec, "Sat", "Standard", "Sim One", nullptr));
  list.SetModified();
  list.Save(dir / "channels.dat");
  // ORVANE_CONFIG_DIR points the child at this folder, so it reads this hardware.ini and
  // channels.dat; the entry is picked by its name "Stick".
  const TCliRun absent = RunCli({"signal", "Stick", "--channel", "Sim One"}, {{"ORVANE_CONFIG_DIR=" + dir.Path().string()}});
  EXPECT_EQ(absent.Exit, 1);
  EXPECT_NE(absent.Err.find("Stick: its adapter is not present"), std::string::npos) << absent.Err;
}

// Result of an in-process command: its return code and what it printed to each stream.
struct TCaptured {
  int Exit;
  std::string Out, Err;
};
// Both captures use gtest's internal API; they start before run() and are collected after it, so
// only what run printed is returned.
template <typename F>
TCaptured Capture(F&& run) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int rc = run();
  TCaptured c{rc, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return c;
}

// Calls the command functions in-process against a simulated kernel with a manual clock, rather
// than running the program.
TEST(CliTuner, AdaptersAndSignalOnASimulatedAdapter) {
  TManualClock clock(1000);
  test::TSimDvbKernel sim(&clock);
  sim.SetPaced(false);
  test::TSimFrontendSpec sat;
  sat.Serial = "A1";
  sim.AddFrontend(sat);
  test::TSimFrontendSpec cable;
  cable.Adapter = 1;
  cable.Name = "Sim DVB-C";
  cable.Type = FE_QAM;
  cable.Systems = {SYS_DVBC_ANNEX_A};
  cable.FrequencyMin = 47000000;
  cable.FrequencyMax = 862000000;
  // With an empty Bus the second frontend is listed by its adapter path (@dvb:adapter1.frontend0),
  // while the first, with serial A1, gets a USB-style identifier.
  cable.Bus = "";
  sim.AddFrontend(cable);

  const TCaptured text = Capture([&] { return cli::ListAdapters(sim, false); });
  EXPECT_EQ(text.Exit, 0);
  // The text listing gives ranges in MHz; cable's 47000000 appears as 47.000.
  EXPECT_EQ(text.Out,
            "adapter0/frontend0  Sim DVB-S/S2  [DVB-S, DVB-S2]  950.000-2150.000 MHz  @dvb:usb:2040:8268:serial=A1:0\n"
            "adapter1/frontend0  Sim DVB-C  [DVB-C]  47.000-862.000 MHz  @dvb:adapter1.frontend0\n");
  const TCaptured json = Capture([&] { return cli::ListAdapters(sim, true); });
  EXPECT_EQ(json.Exit, 0);
  ASSERT_TRUE(test::IsValidJson(json.Out)) << json.Out;
  EXPECT_NE(json.Out.find("\"delivery_systems\": [\"DVB-S\", \"DVB-S2\"]"), std::string::npos) << json.Out;
  // The JSON listing keeps hertz, so the satellite minimum that the text shows as 950.000 MHz
  // appears here as 950000000.
  EXPECT_NE(json.Out.find("\"frequency_min_hz\": 950000000"), std::string::npos) << json.Out;
  EXPECT_NE(json.Out.find("\"ids\": \"2040:8268\""), std::string::npos) << json.Out;

  // A configuration with the simulated tuner's entries and one channel.
  test::TTempDir dir;
  TConfigFolderSetup setup;
  setup.ConfigFolder = dir.Path().string();
  // Points the configuration folder at the temporary one; the test's last line calls
  // InitConfigFolder() again with no setup.
  InitConfigFolder(setup);
  TBDADeviceClass cls(sim, &clock);
  // One entry per simulated frontend, so two.
  std::vector<TDeviceEntry> entries = MakeDvbEntries(cls.Refresh(), TBDADevicesDb{}, cls);
  ASSERT_EQ(entries.size(), 2u);
  TIniFile ini;
  std::vector<const TDeviceEntry*> list;
  for (const auto& e : entries) list.push_back(&e);
  WriteHardwareList(ini, list);
  // The hardware list and channels.dat written here are what SignalMeter reads for Entry and
  // Channel.
  ASSERT_TRUE(ini.SaveToFile((dir / "hardware.ini").string()));
  TTuningRecord rec;
  rec.TunerType = kTunerDVBS;
  rec.Frequency = 11778;
  rec.LNB = 10600;
  rec.LNBSelection = 1;
  rec.Symbolrate = 27500;
  rec.SID = 1;
  TChannelList channels;
  channels.Add(std::make_unique<TBaseChannel>(rec, "Sat", "Standard", "Sim One", nullptr));
  channels.SetModified();
  channels.Save(dir / "channels.dat");
  // The value given is 1000 × (11778 − 10600), the channel frequency minus its LNB value.
  sim.SetTransponder(0, 0, 1178000);
  // These figures appear in the expected lines: −58000 as −58.0 dBm, 11000 as C/N 11.0 dB, and 2
  // errors in 1,000,000 bits as BER 2.0e-06.
  sim.SetStats(0, 0, {.StrengthMilliDbm = -58000, .CnrMilliDb = 11000, .PostErrorBits = 2, .PostTotalBits = 1000000,
                      .ErrorBlocks = 0, .TotalBlocks = 10});

  cli::TSignalRun run;
  // The entry is chosen by its number; "sim one" still finds "Sim One", so the channel name
  // matches regardless of case.
  run.Entry = "1";
  run.Channel = "sim one";
  run.Samples = 3;
  run.Kernel = &sim;
  run.Clock = &clock;
  int waits = 0;
  // The injected wait replaces real sleeping: each of the 3 samples asks for one 1000 ms wait.
  run.Wait = [&](int ms) {
    EXPECT_EQ(ms, 1000);
    ++waits;
  };
  const TCaptured meter = Capture([&] { return cli::SignalMeter(run); });
  EXPECT_EQ(meter.Exit, 0) << meter.Err;
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(meter.Out,
            "1s  lock yes  strength 42%  quality 44%  -58.0 dBm  C/N 11.0 dB  BER 2.0e-06  0 blocks uncorrected\n"
            "2s  lock yes  strength 42%  quality 44%  -58.0 dBm  C/N 11.0 dB  BER 2.0e-06  0 blocks uncorrected\n"
            "3s  lock yes  strength 42%  quality 44%  -58.0 dBm  C/N 11.0 dB  BER 2.0e-06  0 blocks uncorrected\n");
  EXPECT_EQ(sim.OpenDescriptors(), 0u);  // released at the end

  // With --json, each sample is one compact JSON object on its own line.
  run.Json = true;
  run.Samples = 1;
  const TCaptured j = Capture([&] { return cli::SignalMeter(run); });
  EXPECT_EQ(j.Exit, 0);
  EXPECT_EQ(j.Out,
            "{\"second\":1,\"lock\":true,\"strength\":42,\"quality\":44,\"strength_dbm\":-58.0,\"cnr_db\":11.0,"
            "\"post_ber\":2e-06,\"error_blocks\":0}\n");

  // Nothing on air: the samples say so and the exit status is 1.
  sim.SetTransponder(0, 0, 1);
  // With the transponder moved away, a channel at 12000 cannot lock: each sample reports lock no,
  // and the exit status is 1.
  run.Json = false;
  run.Samples = 2;
  TTuningRecord away = rec;
  away.Frequency = 12000;
  channels.Add(std::make_unique<TBaseChannel>(away, "Sat", "Standard", "Nowhere", nullptr));
  channels.SetModified();
  channels.Save(dir / "channels.dat");
  run.Channel = "Nowhere";
  const TCaptured dark = Capture([&] { return cli::SignalMeter(run); });
  EXPECT_EQ(dark.Exit, 1);
  EXPECT_NE(dark.Out.find("2s  lock no   strength 0%  quality 0%"), std::string::npos) << dark.Out;
  EXPECT_NE(dark.Err.find("did not lock on \"Nowhere\""), std::string::npos) << dark.Err;
  // A channel of another delivery system: refused.
  TTuningRecord c = rec;
  c.TunerType = kTunerDVBC;
  c.Frequency = 346000;
  channels.Add(std::make_unique<TBaseChannel>(c, "Cable", "Standard", "Cable One", nullptr));
  channels.SetModified();
  channels.Save(dir / "channels.dat");
  run.Channel = "Cable One";
  const TCaptured wrong = Capture([&] { return cli::SignalMeter(run); });
  EXPECT_EQ(wrong.Exit, 1);
  EXPECT_NE(wrong.Err.find("receives"), std::string::npos) << wrong.Err;
  // Called with no setup after the last check; the calls above used the temporary folder.
  InitConfigFolder();
}

}  // namespace
}  // namespace orvane
