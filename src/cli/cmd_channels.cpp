// orvane-cli channels FILE [--save OUT] [--json]: reads a channel list
// ("channels.dat" with its ".bak" fallback, an INI channel import, or an
// M3U/M3U8 playlist of udp:// and rtp:// addresses as IPTV channels), lists
// its channels and audio tracks, and optionally writes it as a record file.
#include <cstdio>
#include <string>

#include "channels/channel_list.h"
#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "network/stream_address.h"

namespace orvane::cli {

namespace {

// --save is a Value option, so giving it twice is a usage error.
constexpr TOption kOptions[] = {{"--save", TOptionKind::Value}, {"--json", TOptionKind::Flag}};
// Exactly one positional argument, the channel file.
const TSyntax kSyntax{kOptions, 1, 1, "FILE"};

// A tuner type without a name prints as its number.
std::string TunerText(const TTuningRecord& r) {
  std::string_view name = TunerTypeName(r.TunerType, IsSecondGeneration(r));
  return name.empty() ? std::to_string(r.TunerType) : std::string(name);
}

std::string TuningText(const TTuningRecord& r) {
  // For IPTV the frequency field holds the IPv4 address and the symbol rate field the port, shown
  // as address:port.
  if (r.TunerType == kTunerIPTV) return IPv4Text(r.Frequency) + ":" + std::to_string(r.Symbolrate);
  if (r.TunerType == kTunerStream || r.TunerType == kTunerTSStream) return LocationText(r);
  return FrequencyText(r);
}

// Every text field passes through ValidUtf8 so that the JSON stays UTF-8; "number" is the index in
// the list, counting from 0.
void PrintChannelsJson(const TChannelList& list) {
  TJson all = TJson::array();
  for (int i = 0; i < list.Count(); ++i) {
    const TBaseChannel* ch = list.Get(i);
    const TTuningRecord& r = ch->Rec;
    TJson j;
    j["number"] = i;
    j["name"] = ValidUtf8(ch->Name());
    j["id"] = ValidUtf8(ch->ChannelIDString());
    j["root"] = ValidUtf8(ch->Root());
    j["category"] = ValidUtf8(ch->Category());
    j["tuner"] = ValidUtf8(TunerText(r));
    j["tuning"] = ValidUtf8(TuningText(r));
    j["frequency"] = r.Frequency;
    j["sid"] = r.SID;
    j["tid"] = r.StreamID;
    j["nid"] = r.NetworkID;
    j["pmt_pid"] = r.PMTPID;
    j["vpid"] = r.VPID;
    j["kind"] = ch->ServiceKind();
    j["encrypted"] = ch->IsEncrypted();
    j["tracks"] = TJson::array();
    // The JSON lists the sub-channels from index 0, while the table below starts its track lines
    // at index 1.
    for (int t = 0, n = ch->SubChannelCount(); t < n; ++t) {
      const TBaseChannel* track = ch->SubChannel(t);
      TJson k;
      k["name"] = ValidUtf8(track->Name());
      k["apid"] = track->Rec.APID;
      // Three bytes straight from the file: shown escaped unless they are letters.
      k["language"] = LanguageText(orvane::LanguageText(track->Rec));
      k["audio_type"] = AudioType(track->Rec);
      j["tracks"].push_back(std::move(k));
    }
    all.push_back(std::move(j));
  }
  // One channel per line.
  PrintJson(all, TJsonStyle::ItemPerLine);
}

void PrintTable(const TChannelList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    const TBaseChannel* ch = list.Get(i);
    // printf widths are minimums, so longer tuner or tuning texts push the columns along instead
    // of being cut.
    std::printf("%4d  %-9s %-24s SID %-5u %s\n", i, TunerText(ch->Rec).c_str(), TuningText(ch->Rec).c_str(),
                ch->Rec.SID, ValidUtf8(ch->Name()).c_str());
    for (int t = 1, n = ch->SubChannelCount(); t < n; ++t)
      std::printf("      track APID %-5u %s\n", ch->SubChannel(t)->Rec.APID,
                  ValidUtf8(ch->SubChannel(t)->Name()).c_str());
  }
}

int RunChannels(const TParsedArgs& args) {
  const std::string& file = args.Positional()[0];
  std::string error;
  // Missing, folder or empty inputs fail before anything is loaded.
  if (!CheckInputFile(file, error)) return Failure("channels", error);
  TChannelList list;
  if (IsPlaylistFile(file)) {
    int skipped = 0;
    // A negative return means the import failed; skipped entries are only counted.
    if (ImportPlaylist(list, file, &skipped, &error) < 0) return Failure("channels", error);
    if (skipped)
      std::fprintf(stderr, "orvane-cli channels: %d playlist entries skipped (not a udp:// or rtp:// address)\n",
                   skipped);
  } else {
    // The result of loading shows up only through UnreadableSource and LastLoadStats below.
    list.LoadFromFile(file);
  }
  if (!list.UnreadableSource().empty())
    Failure("channels", list.UnreadableSource().string() + " cannot be read");
  const TChannelFileStats& st = list.LastLoadStats();
  // Printed only when at least one counter is non-zero.
  if (st.ClampedLengths || st.TrailingBytes || st.SkippedNoFrequency)
    std::fprintf(stderr, "orvane-cli channels: %d records without frequency skipped, %d text lengths clamped, %zu "
                 "trailing bytes ignored\n", st.SkippedNoFrequency, st.ClampedLengths, st.TrailingBytes);
  if (args.Has("--json"))
    PrintChannelsJson(list);
  else
    PrintTable(list);
  // The save is attempted after the listing, so the channels are shown even when saving fails.
  if (auto out = args.Value("--save")) {
    list.SetModified();
    TSaveResult r = list.Save(*out);
    if (r != TSaveResult::Saved)
      return Failure("channels", *out + " not saved (" +
                                     (r == TSaveResult::ReadOnly        ? "read-only"
                                      : r == TSaveResult::NothingToSave ? "no channels"
                                                                        : "not a file that can be replaced, or a write failed") +
                                     ")");
  }
  // An empty list fails after the listing and after any save attempt; a requested save of it has
  // already failed with "no channels".
  if (list.Count() == 0) return Failure("channels", "no channels in " + file);
  return kExitDone;
}

}  // namespace

extern const TCommand kChannelsCommand = {"channels", "FILE [--save OUT.dat] [--json]",
                                          "lists a channel list or import, optionally saves it", &kSyntax, false,
                                          RunChannels};

}  // namespace orvane::cli
