/*
 * Describes each demo service twice, once as the stream loop of its PMT and once as a channel
 * record for one of its audio tracks. PmtStreams lists the video, then every audio track, then
 * teletext, and adds the subtitle stream only for kSubtitleService. Each stream except the
 * subtitle stream gets a stream identifier descriptor whose tag counts up from 1 in that order.
 * DemoRecord fills a satellite record for the file device and marks every track after the first as
 * a sub-channel.
 */
#include "mkdemo/demo_layout.h"

#include "mkdemo/demo_subtitles.h"
#include "tswriter/dvbsub_writer.h"
#include "mkdemo/demo_teletext.h"

namespace orvane::demo {

using namespace tswriter;

std::vector<TPmtStream> PmtStreams(const TDemoService& s) {
  std::vector<TPmtStream> out;
  uint8_t tag = 1;
  // H.264 video gets stream type 0x1B and anything else 0x02. Radio services have VideoPid 0 and
  // so start their tags at 1 with the first audio track.
  if (s.VideoPid) out.push_back({static_cast<uint8_t>(s.VideoType == kVideoH264 ? 0x1B : 0x02), s.VideoPid,
                                 StreamIdentifierDescriptor(tag++)});
  for (size_t a = 0; a < s.AudioCount; ++a) {
    const TDemoAudio& au = s.Audio[a];
    TBytes d = StreamIdentifierDescriptor(tag++);
    TBytes lang = LanguageDescriptor(au.Language);
    d.insert(d.end(), lang.begin(), lang.end());
    // MP2 keeps 0x03. AC3 is carried as 0x06 and needs the AC3 descriptor after the language
    // descriptor. AAC is 0x0F with no extra descriptor.
    uint8_t type = 0x03;
    if (au.Codec == TAudioCodec::AC3) {
      type = 0x06;
      TBytes ac3 = AC3Descriptor();
      d.insert(d.end(), ac3.begin(), ac3.end());
    } else if (au.Codec == TAudioCodec::AAC) {
      type = 0x0F;
    }
    out.push_back({type, au.Pid, d});
  }
  if (s.TeletextPid) {
    TBytes d = StreamIdentifierDescriptor(tag++);
    TBytes t = DemoTeletextDescriptor();
    d.insert(d.end(), t.begin(), t.end());
    out.push_back({0x06, s.TeletextPid, d});
  }
  if (s.Sid == kSubtitleService)
    out.push_back({0x06, kSubtitlePid, SubtitlingDescriptor(kSubtitleLanguage, 0x10, kSubtitlePage, kSubtitlePage)});
  return out;
}

TTuningRecord DemoRecord(const TDemoService& s, size_t a) {
  TTuningRecord r;
  r.TunerType = kTunerDVBS;
  r.Frequency = kFrequencyMHz;
  r.Symbolrate = 0;  // 0: the file device paces the file in real time
  r.LNB = 9750;
  r.Polarity = 0;
  r.OrbitalPos = kOrbitalPos;
  r.PMTPID = s.PmtPid;
  r.VPID = s.VideoPid;
  r.PCRPID = s.PcrPid;
  r.SID = s.Sid;
  r.TelePID = s.TeletextPid;
  r.StreamID = kTsid;
  r.NetworkID = kOnid;
  // An out-of-range track index falls back to track 0 instead of reading past AudioCount.
  const TDemoAudio& au = s.Audio[a < s.AudioCount ? a : 0];
  r.APID = au.Pid;
  const uint8_t audioType = au.Codec == TAudioCodec::AC3 ? kAudioAC3 : au.Codec == TAudioCodec::AAC ? kAudioAAC : kAudioMPEG;
  // The video type goes in the high nibble and the audio type in the low nibble. Radio services
  // have no video, so their high nibble stays 0.
  r.AC3 = static_cast<uint8_t>((s.VideoPid ? (s.VideoType << 4) : 0) | audioType);
  r.Language = LanguageFromText(au.Language);
  if (a > 0) r.Flags |= kFlagSubChannel;
  SetAVFlags(r);
  return r;
}

}  // namespace orvane::demo
