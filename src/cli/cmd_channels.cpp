// orvane-cli channels FILE [--save OUT] [--json]: reads a channel list
// ("channels.dat" with its ".bak" fallback, or an INI channel import), lists
// its channels and audio tracks, and optionally writes it as a record file.
#include <cstdio>
#include <string>

#include "channels/channel_list.h"
#include "cli/cli_commands.h"

namespace orvane::cli {

namespace {

std::string TunerText(const TTuningRecord& r) {
  std::string_view name = TunerTypeName(r.TunerType, IsSecondGeneration(r));
  return name.empty() ? std::to_string(r.TunerType) : std::string(name);
}

std::string TuningText(const TTuningRecord& r) {
  if (r.TunerType == kTunerIPTV) return IPv4Text(r.Frequency) + ":" + std::to_string(r.Symbolrate);
  if (r.TunerType == kTunerStream || r.TunerType == kTunerTSStream) return LocationText(r);
  return FrequencyText(r);
}

void PrintJson(const TChannelList& list) {
  std::printf("[");
  for (int i = 0; i < list.Count(); ++i) {
    const TBaseChannel* ch = list.Get(i);
    const TTuningRecord& r = ch->Rec;
    std::printf("%s\n {\"number\": %d, \"name\": \"%s\", \"id\": \"%s\", \"root\": \"%s\", \"category\": \"%s\", "
                "\"tuner\": \"%s\", \"tuning\": \"%s\", \"frequency\": %u, \"sid\": %u, \"tid\": %u, \"nid\": %u, "
                "\"pmt_pid\": %u, \"vpid\": %u, \"kind\": %d, \"encrypted\": %s, \"tracks\": [",
                i ? "," : "", i, JsonEscape(ch->Name()).c_str(), JsonEscape(ch->ChannelIDString()).c_str(),
                JsonEscape(ch->Root()).c_str(), JsonEscape(ch->Category()).c_str(), JsonEscape(TunerText(r)).c_str(),
                JsonEscape(TuningText(r)).c_str(), r.Frequency, r.SID, r.StreamID, r.NetworkID, r.PMTPID, r.VPID,
                ch->ServiceKind(), ch->IsEncrypted() ? "true" : "false");
    for (int t = 0, n = ch->SubChannelCount(); t < n; ++t) {
      const TBaseChannel* track = ch->SubChannel(t);
      std::printf("%s{\"name\": \"%s\", \"apid\": %u, \"language\": \"%s\", \"audio_type\": %d}", t ? ", " : "",
                  JsonEscape(track->Name()).c_str(), track->Rec.APID, JsonEscape(LanguageText(track->Rec)).c_str(),
                  AudioType(track->Rec));
    }
    std::printf("]}");
  }
  std::printf("%s]\n", list.Count() ? "\n" : "");
}

void PrintTable(const TChannelList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    const TBaseChannel* ch = list.Get(i);
    std::printf("%4d  %-9s %-24s SID %-5u %s\n", i, TunerText(ch->Rec).c_str(), TuningText(ch->Rec).c_str(),
                ch->Rec.SID, ch->Name().c_str());
    for (int t = 1, n = ch->SubChannelCount(); t < n; ++t)
      std::printf("      track APID %-5u %s\n", ch->SubChannel(t)->Rec.APID, ch->SubChannel(t)->Name().c_str());
  }
}

int RunChannels(const Args& argsIn) {
  Args args = argsIn;
  std::string out;
  bool save = TakeOption(args, "--save", out);
  bool json = TakeFlag(args, "--json");
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: orvane-cli channels FILE [--save OUT.dat] [--json]\n");
    return 2;
  }
  TChannelList list;
  list.LoadFromFile(args[0]);
  if (!list.UnreadableSource().empty())
    std::fprintf(stderr, "orvane-cli channels: %s cannot be read\n", list.UnreadableSource().c_str());
  const TChannelFileStats& st = list.LastLoadStats();
  if (st.ClampedLengths || st.TrailingBytes || st.SkippedNoFrequency)
    std::fprintf(stderr, "orvane-cli channels: %d records without frequency skipped, %d text lengths clamped, %zu "
                 "trailing bytes ignored\n", st.SkippedNoFrequency, st.ClampedLengths, st.TrailingBytes);
  if (json)
    PrintJson(list);
  else
    PrintTable(list);
  if (save) {
    list.SetModified();
    TSaveResult r = list.Save(out);
    if (r != TSaveResult::Saved) {
      std::fprintf(stderr, "orvane-cli channels: %s not saved (%s)\n", out.c_str(),
                   r == TSaveResult::ReadOnly ? "read-only" : r == TSaveResult::NothingToSave ? "no channels" : "write failed");
      return 1;
    }
  }
  return list.Count() > 0 ? 0 : 1;
}

}  // namespace

extern const TCommand kChannelsCommand = {"channels", "FILE [--save OUT.dat] [--json]",
                                          "lists a channel list or import, optionally saves it", RunChannels};

}  // namespace orvane::cli
