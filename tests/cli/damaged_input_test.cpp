// The damaged-input matrix: variants of two ffmpeg-made streams (bit flips,
// truncations, shuffled packets) and input that is no stream at all (random
// bytes, an empty file, 0x47 bytes, a folder) through every command. None may
// end by a signal or hang; each exit code must say what happened, with a
// message to match; every --json output must be valid UTF-8 JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/damage.h"
#include "support/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TCliRun;
using test::TDamage;
using test::TDamagedInput;

// Invalid text gives a null value instead of a parse exception, so checks such as is_object() or
// contains() simply come out false.
nlohmann::json Json(const std::string& text) {
  return test::IsValidJson(text) ? nlohmann::json::parse(text) : nlohmann::json();
}

// Each test rebuilds the clean streams and their damaged variants with a fixed seed, so every test
// sees the same inputs.
class DamagedInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without ffmpeg the tests fail rather than skip.
    ASSERT_TRUE(test::HaveProgram("ffmpeg")) << "ffmpeg makes the clean streams";
    // Two seconds of a 320x240, 25 fps test pattern with a 440 Hz tone, as MPEG-2 video with MP2
    // audio; the second fixture uses H.264 and AAC from the same sources.
    const fs::path mpeg2 = test::FfmpegFixture(
        "cli_damage_mpeg2_mp2.ts", "-f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 "
                                   "-c:v mpeg2video -g 12 -c:a mp2 -f mpegts");
    const fs::path h264 = test::FfmpegFixture(
        "cli_damage_h264_aac.ts", "-f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 "
                                  "-c:v libx264 -preset ultrafast -g 12 -pix_fmt yuv420p -c:a aac -f mpegts");
    ASSERT_FALSE(mpeg2.empty());
    ASSERT_FALSE(h264.empty());
    // The names "mpeg2" and "h264" begin every variant name made from these files.
    inputs_ = test::MakeDamagedInputs({{"mpeg2", mpeg2}, {"h264", h264}}, dir_.Path(), 20260601);
  }

  // Input with no usable stream at all: every command that reads a stream fails.
  static bool NoStream(const TDamagedInput& in) {
    // These four kinds are made without a clean stream, so none of them carries a stream.
    return in.Kind == TDamage::Random || in.Kind == TDamage::Empty || in.Kind == TDamage::AllSync ||
           in.Kind == TDamage::Folder;
  }
  // Damage light enough that the streams must still be found and played.
  static bool Light(const TDamagedInput& in) {
    // Only the 1e-4 flips (below 5e-4) and the two-thirds cut (0.667 > 0.5) qualify; the 1000-byte
    // cut keeps under half of any file longer than 2000 bytes.
    return (in.Kind == TDamage::BitFlips && in.Rate < 5e-4) || (in.Kind == TDamage::Truncated && in.Rate > 0.5);
  }
  // The message the first check of the input gives, where it is fixed.
  static const char* InputMessage(const TDamagedInput& in) {
    // Empty gives "is empty", Folder gives "is a folder", and every other kind gives null, which
    // means no fixed message.
    return in.Kind == TDamage::Empty ? "is empty" : in.Kind == TDamage::Folder ? "is a folder" : nullptr;
  }

  // Runs one command line per input (made by `args`) and checks what every
  // run must do; `check` adds what this command must do.
  void RunAll(const char* command, bool json, const std::function<std::vector<std::string>(const TDamagedInput&)>& args,
              const std::function<void(const TDamagedInput&, const TCliRun&)>& check, int parallel = 3) {
    // RunCliAll returns results in the order of its command lines, so runs[i] belongs to
    // inputs_[i].
    std::vector<std::vector<std::string>> lines;
    for (const TDamagedInput& in : inputs_) lines.push_back(args(in));
    const std::vector<TCliRun> runs = test::RunCliAll(lines, {}, parallel);
    for (size_t i = 0; i < inputs_.size(); ++i) {
      const TDamagedInput& in = inputs_[i];
      const TCliRun& r = runs[i];
      SCOPED_TRACE(in.Name + " (" + test::DamageName(in.Kind) + "): " + r.Command);
      // A timed-out run has Exit -1, which Signalled() does not catch, so this is checked first;
      // either ASSERT returns from RunAll and skips the remaining inputs.
      ASSERT_FALSE(r.TimedOut()) << "did not end within the deadline";
      ASSERT_FALSE(r.Signalled()) << "ended by signal " << r.Exit - 128 << "\n" << r.Err;
      // Exit 2 is kept for wrong arguments, so damaged input may only give 0 or 1.
      EXPECT_TRUE(r.Exit == 0 || r.Exit == 1) << "exit " << r.Exit << ": damaged input is no wrong argument\n"
                                              << r.Err;
      if (r.Exit == 1) {
        // For example, a failing probe must print "orvane-cli probe: " followed by its reason.
        EXPECT_NE(r.Err.find(std::string("orvane-cli ") + command + ": "), std::string::npos)
            << "a failure says why on standard error\n" << r.Err;
      }
      // Output starting with '[' is checked whole as one array; any other output is checked line
      // by line, one JSON document per line.
      if (json && !r.Out.empty()) {
        std::istringstream lines(r.Out);
        for (std::string line; std::getline(lines, line);)
          if (r.Out.front() != '[') {
            EXPECT_TRUE(test::IsValidJson(line)) << line;
          }
        if (r.Out.front() == '[') {
          EXPECT_TRUE(test::IsValidJson(r.Out)) << r.Out;
        }
      }
      // dvbtext never reads the file, and devices may still succeed on random or 0x47 bytes; its
      // own check covers empty and folder inputs.
      if (NoStream(in) && std::string(command) != "devices" && std::string(command) != "dvbtext") {
        EXPECT_EQ(r.Exit, 1) << "no stream in the input";
      }
      if (const char* m = InputMessage(in); m && std::string(command) != "dvbtext") {
        EXPECT_NE(r.Err.find(m), std::string::npos) << r.Err;
      }
      // The command's own checks run after the common ones.
      check(in, r);
    }
  }

  // Owns the damaged inputs for the life of the fixture.
  test::TTempDir dir_;
  std::vector<TDamagedInput> inputs_;
};

// Success must match a non-empty "services" list; shuffled input must still succeed, since whole
// packets carry the tables intact.
TEST_F(DamagedInput, Probe) {
  RunAll("probe", true, [](const TDamagedInput& in) { return std::vector<std::string>{"probe", in.Path.string(), "--json"}; },
         [](const TDamagedInput& in, const TCliRun& r) {
           const auto j = Json(r.Out);
           const bool services = j.is_object() && !j["services"].empty();
           EXPECT_EQ(r.Exit == 0, services) << r.Out << r.Err;
           if (Light(in) || in.Kind == TDamage::Shuffled) {
             EXPECT_EQ(r.Exit, 0) << "whole packets carry the tables\n" << r.Err;
           }
           if (in.Kind == TDamage::Random) {
             EXPECT_NE(r.Err.find("not a transport stream"), std::string::npos) << r.Err;
           }
           if (in.Kind == TDamage::AllSync) {
             EXPECT_NE(r.Err.find("no service found"), std::string::npos) << r.Err;
           }
         });
}

TEST_F(DamagedInput, Format) {
  RunAll("format", true,
         [](const TDamagedInput& in) { return std::vector<std::string>{"format", in.Path.string(), "--pid", "256", "--json"}; },
         [](const TDamagedInput& in, const TCliRun& r) {
           // Success must match a JSON result with a "kind" field for PID 256.
           EXPECT_EQ(r.Exit == 0, Json(r.Out).contains("kind")) << r.Out << r.Err;
           if (Light(in)) {
             EXPECT_EQ(r.Exit, 0) << r.Err;
           }
           if (in.Kind == TDamage::AllSync) {
             EXPECT_NE(r.Err.find("no PES data on PID 256"), std::string::npos) << r.Err;
           }
         });
}

TEST_F(DamagedInput, Demux) {
  // A separate folder, so the leftover check at the end sees only what demux wrote.
  test::TTempDir out;
  RunAll("demux", false,
         [&](const TDamagedInput& in) {
           return std::vector<std::string>{"demux", in.Path.string(), "--pid", "256", "-o",
                                           (out / (in.Name + ".es")).string()};
         },
         [&](const TDamagedInput& in, const TCliRun& r) {
           const fs::path es = out / (in.Name + ".es");
           // On success the file exists, is not empty, and standard output reports its exact size,
           // e.g. "bytes: 1234\n".
           if (r.Exit == 0) {
             ASSERT_TRUE(fs::exists(es));
             EXPECT_GT(fs::file_size(es), 0u);
             EXPECT_NE(r.Out.find("bytes: " + std::to_string(fs::file_size(es)) + "\n"), std::string::npos) << r.Out;
           } else {
             // A failed run must not leave a partial or empty output file behind.
             EXPECT_FALSE(fs::exists(es)) << "a failure leaves nothing behind";
           }
           if (Light(in)) {
             EXPECT_EQ(r.Exit, 0) << r.Err;
           }
           if (in.Kind == TDamage::Random) {
             EXPECT_NE(r.Err.find("not a transport stream"), std::string::npos) << r.Err;
           }
           if (in.Kind == TDamage::AllSync) {
             EXPECT_EQ(r.Exit, 1);
             // Either message is accepted for this input.
             EXPECT_TRUE(r.Err.find("no packets on PID 256") != std::string::npos ||
                         r.Err.find("PCR") != std::string::npos)
                 << r.Err;
           }
         });
  std::vector<std::string> left;
  // Any name without .es is a temporary file from an output save that was left behind.
  for (const auto& e : fs::directory_iterator(out.Path()))
    if (e.path().extension() != ".es") left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << "temporary files left: " << testing::PrintToString(left);
}

// Playing: done means something was decoded, and a failure is in "errors".
void CheckPlayed(const TDamagedInput& in, const TCliRun& r) {
  const auto j = Json(r.Out);
  if (r.Exit == 0) {
    ASSERT_TRUE(j.is_object()) << r.Out;
    EXPECT_TRUE(j["errors"].empty()) << r.Out;
    EXPECT_GT(j["video_frames"].get<int64_t>() + j["audio_buffers"].get<int64_t>(), 0) << r.Out;
  } else if (j.is_object()) {
    EXPECT_FALSE(j["errors"].empty()) << "a failure names its reason\n" << r.Out;
  }
}

TEST_F(DamagedInput, Play) {
  RunAll("play", true, [](const TDamagedInput& in) { return std::vector<std::string>{"play", in.Path.string(), "--json"}; },
         [](const TDamagedInput& in, const TCliRun& r) {
           CheckPlayed(in, r);
           if (Light(in)) {
             EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
           }
         });
}

TEST_F(DamagedInput, PlayLive) {
  RunAll("play", true,
         [](const TDamagedInput& in) {
           // Live playback of the same inputs, limited to 2 seconds.
           return std::vector<std::string>{"play", "--live", in.Path.string(), "--seconds", "2", "--json"};
         },
         [](const TDamagedInput& in, const TCliRun& r) {
           CheckPlayed(in, r);
           if (Light(in)) {
             EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
           }
           if (in.Kind == TDamage::Random) {
             EXPECT_NE(r.Err.find("not a transport stream"), std::string::npos) << r.Err;
           }
         });
}

TEST_F(DamagedInput, Channels) {
  RunAll("channels", true, [](const TDamagedInput& in) { return std::vector<std::string>{"channels", in.Path.string(), "--json"}; },
         [](const TDamagedInput&, const TCliRun& r) {
           // A stream given as a channel list must always fail, printing nothing or an empty
           // array.
           EXPECT_EQ(r.Exit, 1) << "a stream is no channel list\n" << r.Out;
           const auto j = Json(r.Out);
           EXPECT_TRUE(r.Out.empty() || (j.is_array() && j.empty())) << r.Out;
         });
}

TEST_F(DamagedInput, DevicesPlay) {
  RunAll("devices", true,
         [](const TDamagedInput& in) {
           // No --json flag is passed, yet the output is checked as JSON.
           return std::vector<std::string>{"devices", "--play", in.Path.string(), "--seconds", "0.5", "--unpaced"};
         },
         [](const TDamagedInput& in, const TCliRun& r) {
           const auto j = Json(r.Out);
           // A missing or non-object result counts as zero packets, so exit 0 then fails the
           // check.
           const int64_t packets = j.is_object() ? j["packets"].get<int64_t>() : 0;
           EXPECT_EQ(r.Exit == 0, packets > 0) << r.Out << r.Err;
           if (in.Kind == TDamage::Empty || in.Kind == TDamage::Folder) {
             EXPECT_EQ(r.Exit, 1);
           }
           if (Light(in)) {
             EXPECT_EQ(r.Exit, 0) << r.Err;
           }
         });
}

TEST_F(DamagedInput, Si) {
  RunAll("si", true, [](const TDamagedInput& in) { return std::vector<std::string>{"si", in.Path.string(), "--json"}; },
         [](const TDamagedInput& in, const TCliRun& r) {
           const auto j = Json(r.Out);
           size_t sections = 0;
           if (j.is_object())
             for (const char* kind : {"pat", "pmt", "sdt_actual"}) sections += j[kind].size();
           EXPECT_EQ(r.Exit == 0, sections > 0) << r.Out << r.Err;
           if (Light(in) || in.Kind == TDamage::Shuffled) {
             EXPECT_EQ(r.Exit, 0) << "whole packets carry the tables\n" << r.Err;
           }
           if (in.Kind == TDamage::AllSync || in.Kind == TDamage::Random) {
             EXPECT_NE(r.Err.find("no SI table found"), std::string::npos) << r.Err;
           }
         });
}

TEST_F(DamagedInput, DvbTextOfTheFirstBytes) {
  RunAll("dvbtext", true,
         [](const TDamagedInput& in) {
           // Each byte becomes two lowercase hex digits after the leading "00"; the all-sync input
           // gives "00" followed by "47" 48 times, 98 characters.
           std::string hex = "00";  // a folder or an empty file: no text
           if (in.Kind != TDamage::Folder) {
             const std::string bytes = test::ReadFile(in.Path).substr(0, 48);
             static const char kHex[] = "0123456789abcdef";
             for (unsigned char c : bytes) hex += std::string{kHex[c >> 4], kHex[c & 15]};
           }
           return std::vector<std::string>{"dvbtext", hex};
         },
         [](const TDamagedInput&, const TCliRun& r) {
           // Any bytes at all must decode to a result with a "text" field and exit 0.
           EXPECT_EQ(r.Exit, 0) << r.Err;
           EXPECT_TRUE(Json(r.Out).contains("text")) << r.Out;
         });
}

}  // namespace
}  // namespace orvane
