// orvane-cli timers: the scheduled recordings of "recordings.ini" in the
// configuration folder, the file the program uses.
//   list [--json]
//   add --channel NAME --start "YYYY-MM-DD HH:MM" --end "YYYY-MM-DD HH:MM" [--name TEXT]
//   add --event SID:EVENT_ID          (from the saved guide)
//   remove ID
//   run [--for SECONDS] [--json]      the scheduler's tick on the configured
//                                     channels and devices, recording what falls due
// Ids are the timers' places in the file as list shows them.
//
// Exit status: 0 done; 1 failed, nothing listed, or nothing recorded (a
// recording cut short by a file or device error counts as failed); 2 wrong
// arguments.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "cli/live_source.h"
#include "common/clock.h"
#include "common/config_folder.h"
#include "common/main_queue.h"
#include "recording/vcr.h"

namespace orvane::cli {

extern const TCommand kTimersCommand;

namespace {

constexpr TOption kOptions[] = {
    {"--json", TOptionKind::Flag},   {"--channel", TOptionKind::Value}, {"--start", TOptionKind::Value},
    {"--end", TOptionKind::Value},   {"--name", TOptionKind::Value},    {"--event", TOptionKind::Value},
    {"--for", TOptionKind::Value},   kConfigDirOption,
};
const TSyntax kSyntax{kOptions, 1, 2, "list|add|remove ID|run"};

std::string TimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// "YYYY-MM-DD HH:MM" in local time.
std::optional<std::time_t> ParseWhen(const std::string& text) {
  if (text.size() != 16 || text[10] != ' ') return std::nullopt;
  const auto day = ParseVCRDate(text.substr(0, 10));
  const auto time = ParseVCRTime(text.substr(11));
  if (!day || !time || text[4] != '-') return std::nullopt;
  return LocalTime(*day, *time / 60);
}

std::string ResultText(const TRecordingResult& r) {
  if (!r.ErrorText.empty()) return std::string(RecordingEndName(r.End));
  if (r.DroppedPackets > 0 || r.FailedPackets > 0) return "incomplete";
  if (r.Packets == 0) return "empty";
  if (r.End == TRecordingEnd::Stopped) return "done";
  return std::string(RecordingEndName(r.End));
}

bool Succeeded(const TRecordingResult& r) { return ResultText(r) == "done"; }

const TBaseChannel* FindChannel(const TChannelList& list, const std::string& name) {
  for (int i = 0; i < list.Count(); ++i) {
    const TBaseChannel* c = list.Get(i);
    if (SameName(c->Name(), name)) return c;
    for (int t = 1; t < c->SubChannelCount(); ++t)
      if (SameName(c->SubChannel(t)->Name(), name)) return c->SubChannel(t);
  }
  return nullptr;
}

int List(TVCR& vcr, bool json) {
  TJson all = TJson::array();
  for (int i = 0; i < vcr.Count(); ++i) {
    const TVCRTimer& t = *vcr.Get(i);
    const TBaseChannel* ch = vcr.ChannelOf(t);
    const std::string channel = ch ? ch->Name() : ParseChannelIDString(t.ChannelId).Name;
    if (json) {
      TJson j;
      j["id"] = t.Id;
      j["name"] = ValidUtf8(t.Name());
      j["channel"] = ValidUtf8(channel);
      j["channel_id"] = ValidUtf8(t.ChannelId);
      j["start"] = TimeText(t.Start());
      j["end"] = TimeText(t.End());
      j["enabled"] = t.Enabled;
      j["shutdown"] = t.Shutdown;
      j["days"] = ValidUtf8(t.Days);
      j["planned"] = t.Planned;
      all.push_back(j);
    } else {
      std::printf("%d  %s  %s - %s  %s%s%s\n", t.Id, ValidUtf8(channel).c_str(), TimeText(t.Start()).c_str(),
                  TimeText(t.End()).c_str(), ValidUtf8(t.Name()).c_str(), t.Enabled ? "" : "  (disabled)",
                  t.Enabled && !t.Planned ? "  (no device)" : "");
    }
  }
  if (json) {
    TJson j;
    j["timers"] = all;
    std::printf("%s\n", JsonText(j, TJsonStyle::Spaced).c_str());
  }
  if (vcr.Count() == 0) return Failure("timers", "no timers");
  return kExitDone;
}

int Save(TVCR& vcr, const std::string& path) {
  std::string why;
  if (vcr.Save(path, &why) != TVCRSaveResult::Ok) return Failure("timers", why);
  return kExitDone;
}

int Add(const TParsedArgs& args, TVCR& vcr, const TChannelList& list, const std::string& path) {
  const auto event = args.Value("--event");
  const auto channel = args.Value("--channel");
  if (event) {
    if (channel || args.Has("--start") || args.Has("--end") || args.Has("--name"))
      return UsageError(kTimersCommand, "--event takes no --channel, --start, --end or --name");
    const size_t colon = event->find(':');
    uint16_t sid = 0, eventId = 0;
    if (colon == std::string::npos || !ParsePid(event->substr(0, colon), sid, 1, 65535) ||
        !ParsePid(event->substr(colon + 1), eventId, 0, 65535))
      return UsageError(kTimersCommand, "--event takes SID:EVENT_ID");
    // The guide store hands its events to the scheduler through IGuideEvents;
    // without a saved guide there is no event to take.
    return Failure("timers", "no saved programme guide holds event " + *event);
  }
  if (!channel || channel->empty()) return UsageError(kTimersCommand, "add needs --channel NAME or --event SID:EVENT_ID");
  const auto startText = args.Value("--start"), endText = args.Value("--end");
  if (!startText || !endText) return UsageError(kTimersCommand, "add needs --start and --end");
  const auto start = ParseWhen(*startText), end = ParseWhen(*endText);
  if (!start || !end) return UsageError(kTimersCommand, "times are \"YYYY-MM-DD HH:MM\"");
  if (*end <= *start) return UsageError(kTimersCommand, "the end must be after the start");
  const TBaseChannel* ch = FindChannel(list, *channel);
  if (!ch) return Failure("timers", "no channel named \"" + *channel + "\"");
  tVCREntry e;
  e.Name = args.Value("--name").value_or("");
  e.ChannelId = ch->ChannelIDString();
  e.Start = *start;
  e.End = *end;
  const int32_t id = vcr.AddEntry(e);
  if (id < 0) return Failure("timers", "the timer has ended already");
  if (const int rc = Save(vcr, path); rc != kExitDone) return rc;
  std::printf("%d\n", id);
  return kExitDone;
}

int Run(const TParsedArgs& args, TVCR& vcr, TPumpedMainQueue& queue, const std::string& path) {
  double seconds = 0;
  if (const auto f = args.Value("--for"); f && !ParseSeconds(*f, 366.0 * 86400, seconds))
    return UsageError(kTimersCommand, "--for takes a number of seconds above 0");
  const bool json = args.Has("--json");
  std::vector<TVCRFinished> done;
  vcr.OnFinished = [&](const TVCRFinished& f) { done.push_back(f); };
  vcr.OnStartFailed = [](const TVCRTimer& t, const std::string& why) {
    std::fprintf(stderr, "orvane-cli timers: timer %d could not start: %s\n", t.Id, ValidUtf8(why).c_str());
  };
  const int64_t until = seconds > 0 ? SteadyMs() + static_cast<int64_t>(seconds * 1000) : INT64_MAX;
  // One tick a second; the queue is pumped in between (the devices post to it).
  while (SteadyMs() < until && vcr.Count() > 0) {
    vcr.Tick();
    const int64_t next = std::min(until, SteadyMs() + 1000);
    queue.PumpUntil([] { return false; }, std::chrono::milliseconds(std::max<int64_t>(0, next - SteadyMs())));
  }
  vcr.StopRecording(-1);
  queue.Pump();
  const int saved = Save(vcr, path);

  TJson all = TJson::array();
  bool ok = !done.empty();
  for (const TVCRFinished& f : done) {
    ok = ok && Succeeded(f.Result);
    if (json) {
      TJson j;
      j["id"] = f.Id;
      j["name"] = ValidUtf8(f.Name);
      j["channel"] = ValidUtf8(f.Channel);
      j["file"] = ValidUtf8(f.Result.FileName);
      j["start"] = TimeText(f.Start);
      j["end"] = TimeText(f.End);
      j["result"] = ResultText(f.Result);
      all.push_back(j);
    } else {
      std::printf("%d  %s  %s - %s  %s  %s\n", f.Id, ValidUtf8(f.Channel).c_str(), TimeText(f.Start).c_str(),
                  TimeText(f.End).c_str(), ValidUtf8(f.Result.FileName).c_str(), ResultText(f.Result).c_str());
    }
  }
  if (json) {
    TJson j;
    j["recordings"] = all;
    std::printf("%s\n", JsonText(j, TJsonStyle::Spaced).c_str());
  }
  if (saved != kExitDone) return saved;
  if (done.empty()) return Failure("timers", "nothing was recorded");
  if (!ok) return Failure("timers", "a recording failed or is incomplete");
  return kExitDone;
}

int RunTimers(const TParsedArgs& args) {
  const std::string verb = args.Positional()[0];
  const bool takesId = verb == "remove";
  if (verb != "list" && verb != "add" && verb != "remove" && verb != "run")
    return UsageError(kTimersCommand, "unknown action \"" + verb + "\"");
  if (takesId != (args.Positional().size() == 2))
    return UsageError(kTimersCommand, takesId ? "remove needs an ID" : verb + " takes no further argument");
  int32_t removeId = -1;
  if (takesId) {
    uint16_t id = 0;
    if (!ParsePid(args.Positional()[1], id, 0, 65535)) return UsageError(kTimersCommand, "an ID is a number");
    removeId = id;
  }
  if (verb != "add" && (args.Has("--channel") || args.Has("--start") || args.Has("--end") || args.Has("--name") ||
                        args.Has("--event")))
    return UsageError(kTimersCommand, "only add takes --channel, --start, --end, --name and --event");
  if (verb != "run" && args.Has("--for")) return UsageError(kTimersCommand, "only run takes --for");
  if (args.Has("--json") && verb != "list" && verb != "run")
    return UsageError(kTimersCommand, "only list and run take --json");

  TPumpedMainQueue queue;
  TLiveSource source(queue);
  std::string error;
  if (!source.Open("", 0, "", "timers", error)) return Failure("timers", error);
  const std::string path = ConfigFilePath("recordings.ini", false);
  TSystemClock clock;
  TVCR vcr(source.Pool(), source.List(), clock, &queue);
  const TVCRLoadStats st = vcr.Load(path);
  if (st.Failed) return Failure("timers", "cannot read " + path);
  if (st.Skipped > 0)
    std::fprintf(stderr, "orvane-cli timers: %s: %d unusable line(s) skipped\n", path.c_str(), st.Skipped);

  if (verb == "list") return List(vcr, args.Has("--json"));
  if (verb == "add") return Add(args, vcr, source.List(), path);
  if (verb == "remove") {
    if (!vcr.Find(removeId)) return Failure("timers", "no timer " + std::to_string(removeId));
    vcr.RemoveById(removeId);
    return Save(vcr, path);
  }
  return Run(args, vcr, queue, path);
}

}  // namespace

extern const TCommand kTimersCommand = {
    "timers",
    "list [--json] | add --channel NAME --start \"YYYY-MM-DD HH:MM\" --end \"YYYY-MM-DD HH:MM\" [--name TEXT] | "
    "add --event SID:EVENT_ID | remove ID | run [--for SECONDS] [--json]",
    "lists, adds and removes scheduled recordings, and runs the scheduler to record what falls due", &kSyntax, true,
    RunTimers};

}  // namespace orvane::cli
