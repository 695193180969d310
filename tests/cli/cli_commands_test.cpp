// orvane-cli as a child process: the same exit codes for every command, where
// -o and --save may write, where the configuration lives, and JSON that is
// valid UTF-8 whatever the stream or channel list holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "channels/channel_list.h"
#include "cli/cli_run.h"
#include "platform/sys/unique_fd.h"
#include "support/ts_builder.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
using test::TCliRun;

// Returns the names in dir sorted, so a listing can be compared with a fixed vector whatever order
// the directory iterator yields; it does not descend into subfolders.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two seconds of MPEG-2 video (PID 256) and MPEG audio (PID 257).
fs::path CleanStream() {
  // The fixture is named by its file name and made from these ffmpeg arguments: a 320x240, 25 fps
  // test pattern and a 440 Hz tone, both two seconds long, with a group of 12 pictures.
  const fs::path ts = test::FfmpegFixture(
      "cli_clean_mpeg2_mp2.ts", "-f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 "
                                "-c:v mpeg2video -g 12 -c:a mp2 -f mpegts");
  // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions returning
  // void; each caller asserts on the returned path itself.
  EXPECT_FALSE(ts.empty()) << "ffmpeg is needed to make the stream";
  return ts;
}

// Every wrong call must exit 2 with nothing on standard output and its reason on standard error,
// while help exits 0 and prints the exit statuses.
TEST(CliCommands, WrongArgumentsExitTwoWithOneLineAndHelpStatesTheExitCodes) {
  struct TCase {
    std::vector<std::string> Args;
    const char* Message;
  } cases[] = {
      {{}, "usage: orvane-cli"},
      {{"nosuch"}, "unknown command 'nosuch'"},
      {{"--config-dir"}, "--config-dir needs a value"},
      {{"probe"}, "orvane-cli probe: missing FILE (usage: orvane-cli probe FILE"},
      {{"probe", "a.ts", "b.ts"}, "orvane-cli probe: unexpected argument 'b.ts'"},
      {{"probe", "a.ts", "--config-dir", "x"}, "unknown option '--config-dir'"},  // probe reads no configuration
      {{"format", "a.ts"}, "orvane-cli format: missing --pid"},
      {{"format", "a.ts", "--pid", "8192"}, "invalid PID '8192'"},
      {{"demux", "a.ts", "--pid", "256"}, "orvane-cli demux: missing -o OUT"},
      {{"demux", "a.ts", "--pid", "0", "-o", "out"}, "a PID is a number from 1 to 8190"},
      {{"demux", "a.ts", "--pid", "256", "-o", "o", "--pid", "257"}, "--pid is given more than once"},
      {{"play"}, "orvane-cli play: missing FILE (or --live)"},
      {{"play", "a.ts", "--channel", "x"}, "--channel and --timeshift go with --live"},
      {{"play", "a.ts", "--seconds", "0"}, "--seconds takes a number of seconds above 0"},
      {{"play", "a.ts", "--json=1"}, "option --json takes no value"},
      {{"channels"}, "orvane-cli channels: missing FILE"},
      {{"devices", "extra"}, "orvane-cli devices: unexpected argument 'extra'"},
      {{"devices", "--seconds", "1"}, "--seconds and --unpaced go with --play"},
      {{"dvbtext"}, "orvane-cli dvbtext: missing HEX"},
      {{"dvbtext", "4"}, "expected the text as hex bytes"},
      {{"si"}, "orvane-cli si: missing FILE"},
      {{"si", "a.ts", "--pid", "8192"}, "invalid PID '8192'"},
      {{"version", "now"}, "unexpected argument 'now'"},
  };
  for (const TCase& c : cases) {
    const TCliRun r = RunCli(c.Args);
    SCOPED_TRACE(r.Command);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_TRUE(r.Out.empty()) << r.Out;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    // A call with no arguments prints the usage, which may take several lines, so the one-line
    // rule is checked only when arguments were given.
    if (!c.Args.empty()) {
      EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    }
  }
  // --help is tried alone, after a command that lacks its FILE, and after another option; in each
  // place it exits 0 instead of reporting the missing argument.
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"--help"}, {"demux", "--help"}, {"play", "--live", "--help"}}) {
    const TCliRun r = RunCli(help);
    SCOPED_TRACE(r.Command);
    EXPECT_EQ(r.Exit, 0);
    EXPECT_NE(r.Out.find("exit status: 0 done; 1 failed or found nothing"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("2 wrong arguments"), std::string::npos) << r.Out;
  }
}

TEST(CliCommands, DemuxWritesDevicesFifosAndStandardOutputDirectlyAndFilesWhole) {
  const fs::path ts = CleanStream();
  ASSERT_FALSE(ts.empty());
  test::TTempDir dir;
  // A plain file is written, and the summary on standard output gives its size as "bytes: N".
  const TCliRun file = RunCli({"demux", ts.string(), "--pid", "256", "-o", (dir / "video.es").string()});
  ASSERT_EQ(file.Exit, 0) << file.Err;
  const std::string video = test::ReadFile(dir / "video.es");
  ASSERT_GT(video.size(), 1000u);
  EXPECT_NE(file.Out.find("bytes: " + std::to_string(video.size()) + "\n"), std::string::npos) << file.Out;

  // Standard output: the stream alone; the summary goes to standard error.
  const TCliRun dash = RunCli({"demux", ts.string(), "--pid", "256", "-o", "-"});
  ASSERT_EQ(dash.Exit, 0) << dash.Err;
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch prints the two sizes instead of the
  // whole streams.
  EXPECT_TRUE(dash.Out == video) << dash.Out.size() << " bytes instead of " << video.size();
  EXPECT_NE(dash.Err.find("bytes: " + std::to_string(video.size())), std::string::npos) << dash.Err;

  // /dev/null stays the device it is, even for root.
  const TCliRun null = RunCli({"demux", ts.string(), "--pid", "256", "-o", "/dev/null"});
  EXPECT_EQ(null.Exit, 0) << null.Err;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  // A character device after the run shows the stream was written into /dev/null, not into a new
  // file put in its place.
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";

  // A FIFO gets the stream as it is made.
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // The reader's open blocks until a writer opens the FIFO, and read returns 0 once that writer
  // closes, so received ends up holding everything the CLI wrote.
  std::thread reader([&] {
    sys::TUniqueFd fd(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd.Get(), buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });
  const TCliRun piped = RunCli({"demux", ts.string(), "--pid", "256", "-o", fifo.string()});
  // If the CLI failed before opening the FIFO, the reader would wait in open forever and join
  // would hang; opening a writer here and closing it at the end of the if lets the reader see end
  // of file.
  if (piped.Exit != 0) sys::TUniqueFd release(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  reader.join();
  EXPECT_EQ(piped.Exit, 0) << piped.Err;
  EXPECT_TRUE(received == video) << received.size() << " bytes instead of " << video.size();
  // lstat, not stat, so the check sees the FIFO entry itself and would catch it being replaced by
  // a regular file.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A link is followed and the file it names keeps its mode.
  test::WriteFile(dir / "kept.es", "old");
  ::chmod((dir / "kept.es").c_str(), 0640);
  // A relative target, so the link resolves to kept.es in the same folder.
  fs::create_symlink("kept.es", dir / "link.es");
  const TCliRun linked = RunCli({"demux", ts.string(), "--pid", "256", "-o", (dir / "link.es").string()});
  EXPECT_EQ(linked.Exit, 0) << linked.Err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.es"));
  // The link is still a link and its target now holds the stream, so the CLI wrote through it.
  EXPECT_TRUE(test::ReadFile(dir / "kept.es") == video);
  ASSERT_EQ(::stat((dir / "kept.es").c_str(), &st), 0);
  // Only the permission bits are compared; the 0640 set above must survive the write.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Failures leave the old file as it was and nothing else behind.
  test::WriteFile(dir / "random.bin", std::string(512 * 1024, '\x5A'));
  // old.es is the output of the first two failures, and its content must still be "old"
  // afterwards.
  test::WriteFile(dir / "old.es", "old");
  struct TFailure {
    std::vector<std::string> Args;
    const char* Message;
  } failures[] = {
      {{"demux", ts.string(), "--pid", "300", "-o", (dir / "old.es").string()}, "no packets on PID 300"},
      {{"demux", (dir / "random.bin").string(), "--pid", "256", "-o", (dir / "old.es").string()},
       "not a transport stream"},
      {{"demux", ts.string(), "--pid", "256", "-o", dir.Path().string()}, "is a folder"},
  };
  for (const TFailure& f : failures) {
    const TCliRun r = RunCli(f.Args);
    SCOPED_TRACE(r.Command);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find(f.Message), std::string::npos) << r.Err;
    EXPECT_TRUE(test::OnlyCliMessages(r.Err)) << r.Err;
  }
  EXPECT_EQ(test::ReadFile(dir / "old.es"), "old");
  // The listing must hold exactly the files this test made, so no failing run left a partial or
  // temporary file in the folder.
  EXPECT_EQ(Entries(dir.Path()),
            (std::vector<std::string>{"fifo", "kept.es", "link.es", "old.es", "random.bin", "video.es"}));
}

// Two programs, each with a clock of its own; the first clock in the file is
// program 1's. A PID of program 2 is timed by program 2's clock.
TEST(CliCommands, DemuxTimesAPidByTheClockOfItsOwnProgram) {
  using test::Bytes;
  // PIDs 0x100 and 0x200 carry the PMTs that the PAT names for programs 1 and 2.
  test::TPacketiser pat(0), pmt1(0x100), pmt2(0x200);
  pat.Add(test::MakePat(1, 0, {{1, 0x100}, {2, 0x200}}));
  pmt1.Add(test::MakePmt(1, 0, 0x101, {}, {{0x02, 0x101, {}}}));
  pmt2.Add(test::MakePmt(2, 0, 0x201, {}, {{0x03, 0x201, {}}}));
  std::string ts;
  // The PAT and both PMTs lead the file, ahead of every payload packet.
  for (auto* pk : {&pat, &pmt1, &pmt2})
    for (const Bytes& p : pk->Packets()) ts.append(p.begin(), p.end());
  for (int i = 0; i < 50; ++i) {
    // 90 kHz units: i = 0 gives t = 90000, one second; each step adds 3600, up to 90000 + 49 ×
    // 3600 = 266400 at i = 49.
    const int64_t t = 90000 + int64_t{i} * 3600;  // 40 ms apart
    // Both PIDs get a packet with the same t in each round, so the two clocks run side by side and
    // only the PMTs tell which one times 0x201.
    for (uint16_t pid : {uint16_t{0x101}, uint16_t{0x201}}) {
      // A PES header with start code 00 00 01, stream id 0xE0 for 0x101 and 0xC0 for 0x201, and a
      // five-byte PTS holding the same t as the PCR, split into 3, 15 and 15 bits with marker bits
      // as MPEG-2 systems lays it out.
      Bytes pes = {0, 0, 1, uint8_t(pid == 0x101 ? 0xE0 : 0xC0), 0, 0, 0x80, 0x80, 5,
                   uint8_t(0x21 | ((t >> 29) & 0x0E)), uint8_t(t >> 22), uint8_t(((t >> 14) & 0xFE) | 1),
                   uint8_t(t >> 7), uint8_t(((t << 1) & 0xFE) | 1)};
      // Bytes 5 to 11 are written below, so 12 bytes precede the PES data and its 176 bytes fill
      // the 188-byte packet; using i as filler makes every round's payload differ.
      pes.resize(188 - 12, uint8_t(i));  // fills the packet after the adaptation field
      Bytes p = test::Packet(pid, true, uint8_t(i), pes, 7);
      p[5] = 0x10;  // PCR
      // Bytes 6 to 10 hold the 33-bit PCR base from t, its lowest bit at the top of byte 10 above
      // six reserved bits set to one; byte 11 makes the extension zero.
      p[6] = uint8_t(t >> 25);
      p[7] = uint8_t(t >> 17);
      p[8] = uint8_t(t >> 9);
      p[9] = uint8_t(t >> 1);
      p[10] = uint8_t((t & 1) << 7 | 0x7E);
      p[11] = 0;
      ts.append(p.begin(), p.end());
    }
  }
  test::TTempDir dir;
  test::WriteFile(dir / "two.ts", ts);
  // --pid accepts hex here: 0x201 is PID 513.
  const TCliRun r = RunCli({"demux", (dir / "two.ts").string(), "--pid", "0x201", "-o", (dir / "out.es").string()});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  // 513 is program 2's own clock; 0x101, whose PCR comes first in every round, must not be chosen.
  EXPECT_NE(r.Out.find("pcr pid: 513\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("pes packets: "), std::string::npos) << r.Out;
  EXPECT_GT(fs::file_size(dir / "out.es"), 0u);
}

TEST(CliCommands, ChannelsSaveNeverReplacesADeviceAndFollowsALink) {
  test::TTempDir dir;
  test::WriteFile(dir / "import.ini", "[Channel0]\nName=Eins\nFrequency=11494\nPolarity=H\nSID=1\nAPID=101\nVPID=100\n");
  // Saving to a device is refused with exit 1 and a "not saved" message.
  const TCliRun null = RunCli({"channels", (dir / "import.ini").string(), "--save", "/dev/null"});
  EXPECT_EQ(null.Exit, 1);
  EXPECT_NE(null.Err.find("/dev/null not saved"), std::string::npos) << null.Err;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";

  test::WriteFile(dir / "real.dat", "");
  // channels.dat is a link to the empty real.dat.
  fs::create_symlink("real.dat", dir / "channels.dat");
  const TCliRun linked = RunCli({"channels", (dir / "import.ini").string(), "--save", (dir / "channels.dat").string()});
  EXPECT_EQ(linked.Exit, 0) << linked.Err;
  EXPECT_TRUE(fs::is_symlink(dir / "channels.dat"));
  TChannelList list;
  // One channel loaded from real.dat shows the save went through the link into its target; the
  // imported file has one [Channel0] section.
  EXPECT_EQ(list.LoadFromFile(dir / "real.dat"), 1);
}

TEST(CliCommands, TheConfigurationFolderIsTheUsersOrTheOneNamed) {
  test::TTempDir dir;
  const std::string xdg = (dir / "xdg").string();
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    fs::path Folder;  // where hardware.ini is copied to
  } cases[] = {
      {"default: the user's folder", {"devices"}, {"XDG_CONFIG_HOME=" + xdg, "ORVANE_CONFIG_DIR="},
       dir / "xdg/Jorv/Orvane Player"},
      {"environment", {"devices"}, {"XDG_CONFIG_HOME=" + xdg, "ORVANE_CONFIG_DIR=" + (dir / "env").string()},
       dir / "env"},
      {"after the command", {"devices", "--config-dir", (dir / "opt").string()},
       {"XDG_CONFIG_HOME=" + xdg, "ORVANE_CONFIG_DIR=" + (dir / "env2").string()}, dir / "opt"},
      {"before the command", {"--config-dir=" + (dir / "global/deep").string(), "devices"},
       {"XDG_CONFIG_HOME=" + xdg, "ORVANE_CONFIG_DIR="}, dir / "global/deep"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removing the default folder before each case keeps a folder made by an earlier case from
    // passing the check below that it was not used.
    fs::remove_all(dir / "xdg");
    // The child runs with these variables; an empty ORVANE_CONFIG_DIR must count as unset, since
    // those cases expect the default folder.
    const TCliRun r = RunCli(c.Args, {c.Env});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Out.find("\"class\":\"TDVBStream\""), std::string::npos) << r.Out;
    // hardware.ini appearing shows which folder the devices command used.
    EXPECT_TRUE(fs::is_regular_file(c.Folder / "hardware.ini")) << c.Folder;
    if (c.Folder != dir / "xdg/Jorv/Orvane Player") {
      EXPECT_FALSE(fs::exists(dir / "xdg/Jorv")) << "the user's folder was used";
    }
    struct stat st {};
    ASSERT_EQ(::stat(c.Folder.c_str(), &st), 0);
    // Only the permission bits are compared; the folder must be 0700 even when, as with
    // global/deep, it lies two levels below dir.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a configuration folder is private";
  }
  // The "after the command" case set ORVANE_CONFIG_DIR to env2 and also passed --config-dir, so
  // env2 not existing shows the option took precedence.
  EXPECT_FALSE(fs::exists(dir / "env2")) << "--config-dir comes before ORVANE_CONFIG_DIR";
  // A folder that cannot be made is a failure, not a quiet fall-back.
  test::WriteFile(dir / "file", "x");
  // dir/file is a regular file, so file/sub can never become a folder, and the CLI must exit 1
  // instead of using another folder.
  const TCliRun bad = RunCli({"devices", "--config-dir", (dir / "file/sub").string()});
  EXPECT_EQ(bad.Exit, 1);
  EXPECT_NE(bad.Err.find("cannot use " + (dir / "file/sub").string()), std::string::npos) << bad.Err;
}

TEST(CliCommands, JsonIsValidUtf8WhateverTheStreamOrChannelListHolds) {
  using test::Bytes;
  using test::Descriptor;
  // 0x11 is the SDT's PID; the PMT lists one video stream and three tracks whose language bytes
  // come from outside.
  test::TPacketiser pat(0), pmt(0x100), sdt(0x11);
  pat.Add(test::MakePat(7, 0, {{1, 0x100}}));
  pmt.Add(test::MakePmt(1, 0, 0x101, {},
                        {{0x02, 0x101, {}},
                         {0x03, 0x102, Descriptor(0x0A, Bytes{0xE9, 'n', 'g', 0})},
                         {0x03, 0x103, Descriptor(0x0A, Bytes{'d', 'e', 'u', 0})},
                         {0x06, 0x104, Descriptor(0x59, Bytes{0xFF, 0x80, 'x', 0x10, 0, 1, 0, 1})}}));
  sdt.Add(test::MakeSdt(7, 1, 0, {{1, 1, "Prov", "Eins"}}));
  std::string bytes;
  for (auto* pk : {&pat, &pmt, &sdt})
    for (const Bytes& p : pk->Packets()) bytes.append(p.begin(), p.end());
  test::TTempDir dir;
  test::WriteFile(dir / "lang.ts", bytes);
  const TCliRun probe = RunCli({"probe", (dir / "lang.ts").string(), "--json"});
  ASSERT_EQ(probe.Exit, 0) << probe.Err;
  ASSERT_TRUE(test::IsValidJson(probe.Out)) << probe.Out;
  const auto j = nlohmann::json::parse(probe.Out);
  const auto& service = j["services"][0];
  // The raw byte comes out as the four ASCII characters \xE9 (the C++ literal doubles the
  // backslash), while deu passes unchanged.
  EXPECT_EQ(service["audio"][0]["language"], "\\xE9ng");
  EXPECT_EQ(service["audio"][1]["language"], "deu");
  EXPECT_EQ(service["subtitles"][0]["language"], "\\xFF\\x80x");
  const TCliRun table = RunCli({"probe", (dir / "lang.ts").string()});
  // The text table escapes such bytes the same way.
  EXPECT_NE(table.Out.find("\\xE9ng"), std::string::npos) << table.Out;

  // A channel list whose tracks carry raw language bytes and a name in no code page.
  TChannelList list;
  TTuningRecord rec;
  rec.TunerType = kTunerDVBS;
  rec.Frequency = 11494;
  rec.SID = 1;
  rec.APID = 101;
  // Raw language bytes in a saved record must reach the JSON escaped just like those from the
  // stream.
  rec.Language = {'\xE9', 'n', 'g'};
  list.Add(std::make_unique<TBaseChannel>(rec, "Root", "Cat", "Eins", nullptr));
  list.SetModified();
  ASSERT_EQ(list.Save(dir / "channels.dat"), TSaveResult::Saved);
  const TCliRun channels = RunCli({"channels", (dir / "channels.dat").string(), "--json"});
  ASSERT_EQ(channels.Exit, 0) << channels.Err;
  ASSERT_TRUE(test::IsValidJson(channels.Out)) << channels.Out;
  EXPECT_EQ(nlohmann::json::parse(channels.Out)[0]["tracks"][0]["language"], "\\xE9ng") << channels.Out;

  // Arguments are outside text too.
  const std::string odd = (dir / "na\xEFve.ts").string();
  fs::copy_file(dir / "lang.ts", odd);
  // devices --play plays the tables-only file for half a second, unpaced.
  const TCliRun played = RunCli({"devices", "--play", odd, "--seconds", "0.5", "--unpaced"});
  EXPECT_EQ(played.Exit, 0) << played.Err;
  ASSERT_TRUE(test::IsValidJson(played.Out)) << played.Out;
  EXPECT_NE(nlohmann::json::parse(played.Out)["file"].get<std::string>().find("na\\xEFve.ts"), std::string::npos);
}

}  // namespace
}  // namespace orvane
