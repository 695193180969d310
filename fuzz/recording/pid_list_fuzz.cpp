// PID lists from arbitrary channel records and PMT summaries: the record's
// 52 bytes and the switches, then a sequence of summaries, each either a PMT
// section (decoded as the follower would) or the summary's fields as they
// come. Every list must stay a list of distinct valid PIDs within its limit,
// however the counts of a summary lie.
#include <cstdint>
#include <cstdlib>
#include <set>

#include "common/byte_reader.h"
#include "recording/pid_list.h"
#include "si/ts_packet.h"

namespace {

using namespace orvane;

void Check(const TPidList& list) {
  if (list.size() > kMaxRecordingPids) std::abort();
  std::set<uint16_t> seen;
  for (const TPidInfo& p : list) {
    if (!seen.insert(p.Pid).second) std::abort();
    if (p.Pid == kPatPid ? p.Kind != kPidKindPat : !IsValidPID(p.Pid)) std::abort();
    if (p.Kind > kPidKindSubtitles) std::abort();
  }
}

// A summary field by field; counts are taken as they come (negative, huge).
void ReadSummary(TByteReader& r, TPmtInfo& info) {
  info.AudioCount = static_cast<int32_t>(r.U32());
  info.SubtitleCount = static_cast<int32_t>(r.U32());
  for (int i = 0; i < kMaxPmtTracks && r.Remaining() >= 3; ++i) {
    info.AudioPids[i] = r.U16();
    info.AudioTypes[i] = r.U8();
  }
  for (int i = 0; i < kMaxPmtTracks && r.Remaining() >= 2; ++i) info.SubtitlePids[i] = r.U16();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TByteReader r(data, size);
  const auto recordBytes = r.Bytes(kTuningRecordSize);
  if (r.Failed()) return 0;
  const TTuningRecord rec = ReadTuningRecord(std::span<const uint8_t, kTuningRecordSize>(recordBytes.data(), kTuningRecordSize));
  const uint8_t bits = r.U8();
  const TRecordSwitches switches{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
  TPidList list;
  BuildPidList(rec, switches, list);
  Check(list);
  uint8_t mode = rec.TunerType;
  // Up to 16 summaries, as a recording meets new PMT versions.
  for (int n = 0; n < 16 && r.Remaining() > 0; ++n) {
    const uint8_t kind = r.U8();
    const uint16_t length = r.U16();
    TByteReader part = r.Sub(std::min<size_t>(length, r.Remaining()));
    TPmtInfo info;
    if (kind & 1)
      ReadSummary(part, info);
    else if (!DecodePmt(part.Rest(), info, mode))
      continue;
    size_t refused = 0;
    const TPidList added = PidsFromPmt(info, rec.APID, switches, list, &refused);
    for (const TPidInfo& p : added)
      if (AddPidInfo(list, p.Pid, p.Kind) != TAddPid::Added) std::abort();  // a PID it offered was not new
    Check(list);
  }
  return 0;
}
