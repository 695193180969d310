// orvane-cli record [FILE | ADDRESS] (--service SID | --channel NAME) --seconds N [--interface NAME] [-o PATH] [--json]:
// records a service the way the program does: a device from the pool (an
// owner of kind 4), tuned, the recorder and its writer. With FILE that file
// is the file device's transponder; without it the configured channel list
// and hardware are used (out of the box the demo multiplex). Without -o the
// file is named as the program names recordings, in the configured recording
// folder; -o PATH makes exactly that file (an existing file is never written
// over; a device or a pipe is written as a shell redirection would), and -o -
// writes the recording to standard output once it is complete.
//
// Exit status: 0 when the recording is complete (every packet on disk),
// 1 when it failed, was cut short or lost packets (the reason on standard
// error), 2 on wrong arguments.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "cli/live_source.h"
#include "common/main_queue.h"
#include "recording/recording.h"

namespace orvane::cli {

extern const TCommand kRecordCommand;

namespace {

constexpr TOption kOptions[] = {
    {"--service", TOptionKind::Value}, {"--channel", TOptionKind::Value},    {"--seconds", TOptionKind::Value},
    {"--output", TOptionKind::Value, "-o"}, {"--json", TOptionKind::Flag}, {"--interface", TOptionKind::Value},
    kConfigDirOption,
};
const TSyntax kSyntax{kOptions, 0, 1, "FILE"};

struct TEnd : IRecordingListener {
  void RecordingEnded(TRecording&, const TRecordingResult& r) override { Result = r; }
  std::optional<TRecordingResult> Result;
};

// Copies a finished recording to standard output.
bool CopyToStdout(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0)
    if (std::fwrite(buf, 1, static_cast<size_t>(in.gcount()), stdout) != static_cast<size_t>(in.gcount())) {
      error = std::string("cannot write to standard output: ") + std::strerror(errno);
      return false;
    }
  return true;
}

void Report(FILE* out, const TRecordingResult& r, bool json) {
  if (json) {
    TJson j;
    j["file"] = ValidUtf8(r.FileName);
    j["channel"] = ValidUtf8(r.Channel);
    j["bytes"] = r.Bytes;
    j["packets"] = r.Packets;
    j["pids"] = TJson::array();
    for (const auto& p : r.Pids) {
      TJson e;
      e["pid"] = p.Pid.Pid;
      e["kind"] = p.Pid.Kind;
      e["kind_name"] = std::string(PidKindName(p.Pid.Kind));
      e["packets"] = p.Packets;
      j["pids"].push_back(e);
    }
    j["cc_errors"] = r.CcErrors;
    j["dropped_packets"] = r.DroppedPackets;
    j["write_errors"] = r.FailedPackets;
    j["scrambled_packets"] = r.ScrambledPackets;
    j["seconds"] = static_cast<double>(static_cast<int64_t>(r.Seconds * 1000)) / 1000.0;
    j["end"] = std::string(RecordingEndName(r.End));
    j["error"] = TextOrNull(r.ErrorText);
    const std::string text = JsonText(j, TJsonStyle::Spaced);
    std::fprintf(out, "%s\n", text.c_str());
    return;
  }
  std::fprintf(out, "file: %s\n", ValidUtf8(r.FileName).c_str());
  std::fprintf(out, "channel: %s\n", ValidUtf8(r.Channel).c_str());
  std::fprintf(out, "bytes: %llu\n", static_cast<unsigned long long>(r.Bytes));
  std::fprintf(out, "packets: %llu\n", static_cast<unsigned long long>(r.Packets));
  for (const auto& p : r.Pids)
    std::fprintf(out, "pid %u (%s): %llu packets\n", unsigned(p.Pid.Pid), std::string(PidKindName(p.Pid.Kind)).c_str(),
                 static_cast<unsigned long long>(p.Packets));
  std::fprintf(out, "continuity errors: %llu\n", static_cast<unsigned long long>(r.CcErrors));
  std::fprintf(out, "dropped packets: %llu\n", static_cast<unsigned long long>(r.DroppedPackets));
  std::fprintf(out, "write errors: %llu packets\n", static_cast<unsigned long long>(r.FailedPackets));
  std::fprintf(out, "scrambled packets: %llu\n", static_cast<unsigned long long>(r.ScrambledPackets));
  std::fprintf(out, "seconds: %.3f\n", r.Seconds);
}

// Why a recording is not complete; empty when it is.
std::string Incomplete(const TRecordingResult& r) {
  if (!r.ErrorText.empty()) return r.ErrorText;
  if (r.DroppedPackets > 0)
    return std::to_string(r.DroppedPackets) + " packets were dropped: the disk did not keep up with " + r.FileName;
  if (r.FailedPackets > 0) return std::to_string(r.FailedPackets) + " packets could not be written to " + r.FileName;
  if (r.Packets == 0) return "nothing was recorded from " + r.Channel;
  return {};
}

int RunRecord(const TParsedArgs& args) {
  const auto service = args.Value("--service");
  const auto channelName = args.Value("--channel");
  if (service.has_value() == channelName.has_value())
    return UsageError(kRecordCommand, "name the service with --service SID or the channel with --channel NAME");
  uint16_t sid = 0;
  if (service && !ParsePid(*service, sid, 1, 65535))
    return UsageError(kRecordCommand, "a service id is a number from 1 to 65535");
  if (channelName && channelName->empty()) return UsageError(kRecordCommand, "--channel needs a name");
  const auto secondsText = args.Value("--seconds");
  double seconds = 0;
  if (!secondsText) return UsageError(kRecordCommand, "missing --seconds N");
  if (!ParseSeconds(*secondsText, 86400, seconds))
    return UsageError(kRecordCommand, "--seconds takes a number of seconds above 0, at most 86400");
  const std::string file = args.Positional().empty() ? std::string() : args.Positional()[0];
  if (!args.Positional().empty() && file.empty()) return UsageError(kRecordCommand, "FILE is empty");
  const auto output = args.Value("--output");
  if (output && output->empty()) return UsageError(kRecordCommand, "-o needs a path");
  const bool json = args.Has("--json");
  const bool toStdout = output && *output == "-";

  // A file size limit makes writes fail (EFBIG) instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);

  TPumpedMainQueue queue;
  TLiveSource source(queue);
  std::string error;
  if (!source.Open(file, sid, channelName.value_or(""), "record", error, args.Value("--interface").value_or("")))
    return Failure("record", error);

  TRecordingStart how;
  if (toStdout) {
    if (source.ScratchPath().empty()) return Failure("record", "cannot make a scratch folder");
    how.FileName = source.ScratchPath() + "/record.ts";
  } else if (output) {
    struct stat st {};
    if (::stat(output->c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return Failure("record", *output + " exists; a recording never writes over a file");
      how.Direct = true;  // a device or a pipe
    }
    how.FileName = *output;
  } else if (file.empty() && !ConfigFolderUsable(error)) {
    return Failure("record", error);
  }

  TEnd end;
  TRecording recording(source.Pool(), &queue, &end);
  if (!recording.Start(*source.Channel(), how)) return Failure("record", recording.LastError());
  queue.PumpUntil([&] { return end.Result.has_value(); },
                  std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  recording.Stop();  // nothing when it ended by itself
  queue.Pump();
  const TRecordingResult r = end.Result.value_or(recording.Result());

  FILE* out = toStdout ? stderr : stdout;
  if (toStdout && !CopyToStdout(r.FileName, error)) return Failure("record", error);
  TRecordingResult shown = r;
  if (toStdout) shown.FileName.assign(1, '-');  // (assign: GCC 12 warns wrongly on = "-")
  Report(out, shown, json);
  const std::string why = Incomplete(r);
  if (!why.empty()) return Failure("record", ValidUtf8(why));
  return kExitDone;
}

}  // namespace

extern const TCommand kRecordCommand = {
    "record", "[FILE | ADDRESS] (--service SID | --channel NAME) --seconds N [--interface NAME] [-o PATH] [--json]",
    "records a service to a transport stream file through the device pool, as the program does", &kSyntax, true,
    RunRecord};

}  // namespace orvane::cli
