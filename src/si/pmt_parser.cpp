#include "si/pmt_parser.h"

#include <algorithm>

#include "si/bytes.h"
#include "si/ts_packet.h"

namespace orvane {

namespace {
std::atomic<int64_t> gNextParserId{1};
}

TPMTParser::TPMTParser(IMainQueue* queue, ReceiverId notify)
    : id_(gNextParserId.fetch_add(1)), queue_(queue), notify_(notify) {
  // The CRC is checked on all three: a corrupt PAT, PMT or SDT must never
  // reach the channel list.
  pat_.SetCheckCrc(true);
  pmt_.SetCheckCrc(true);
  sdt_.SetCheckCrc(true);
  pat_.OnSection = [this](TSISection& f, std::span<const uint8_t> s) { return OnPat(f, s); };
  pmt_.OnSection = [this](TSISection& f, std::span<const uint8_t> s) { return OnPmt(f, s); };
  sdt_.OnSection = [this](TSISection& f, std::span<const uint8_t> s) { return OnSdt(f, s); };
  pmt_.OnTeletextDescriptor = [this](std::span<const uint8_t> d) {
    teletextDescriptor_.assign(d.begin(), d.end());
  };
}

TPMTParser::~TPMTParser() = default;

void TPMTParser::Reset() {
  info_.Clear();
  pat_.Reset();
  pmt_.Reset();
  sdt_.Reset();
  pmtReceived_ = false;
  newPmt_ = false;
  teletextDescriptor_.clear();
}

void TPMTParser::Start(uint16_t serviceId, uint16_t pmtPid, uint16_t transportStreamId,
                       uint16_t originalNetworkId, uint8_t mode, std::string_view name) {
  Reset();
  info_.PmtPid = pmtPid;
  info_.ServiceId = serviceId;
  originalNetworkId_ = originalNetworkId;
  transportStreamId_ = transportStreamId;
  mode_ = mode;
  pmt_.SetPid(pmtPid);
  pmt_.ProgramNumber = serviceId;
  info_.SetChannelName(ServiceNameWithoutSuffix(name));
}

bool TPMTParser::PushPacket(const uint8_t* packet) {
  const uint16_t pid = TsPid(packet);
  if (pid == kPatPid)
    pat_.PushPacket(packet);
  else if (pid == info_.PmtPid)
    pmt_.PushPacket(packet);
  else if (pid == kSdtPid)
    sdt_.PushPacket(packet);
  const bool fresh = newPmt_;
  newPmt_ = false;
  return fresh;
}

void TPMTParser::Notify(uint64_t code) {
  // Only a notification that was really posted holds the parser still: an
  // owner without a receiver (or a closed queue) can never acknowledge.
  // `waiting` is set before the post: the main thread may handle the
  // message and acknowledge before Post even returns.
  if (!queue_ || notify_ == kNoReceiver) return;
  waiting_ = true;
  if (!queue_->Post(notify_, kNotifyMessage, code, id_)) waiting_ = false;
}

bool TPMTParser::OnPat(TSISection& f, std::span<const uint8_t> s) {
  if (waiting_ || !f.CurrentNext() || f.Version() == f.HandledVersion) return false;
  const uint16_t pid = FindPmtPid(s, info_.ServiceId);
  if (!IsValidPid(pid)) return false;
  f.HandledVersion = f.Version();
  transportStreamId_ = SectionTableIdExtension(s);
  if (pid != info_.PmtPid) {
    info_.PmtPid = pid;
    pmt_.SetPid(pid);
    Notify(kNotifyPmtPidChanged);
  }
  return false;
}

bool TPMTParser::OnPmt(TSISection& f, std::span<const uint8_t> s) {
  if (pat_.HandledVersion == 255) {
    f.HandledVersion = 255;
    return false;
  }
  if (waiting_ || !f.CurrentNext() || f.Version() == f.HandledVersion) return false;
  if (SectionTableIdExtension(s) != info_.ServiceId) return false;
  if (!DecodePmt(s, info_, mode_, pmt_.OnTeletextDescriptor)) return false;  // tried again next time
  lastPmt_.Assign(pmt_);
  pmtReceived_ = true;
  newPmt_ = true;
  Notify(kNotifyPmtDecoded);
  f.HandledVersion = f.Version();
  return false;
}

bool TPMTParser::OnSdt(TSISection& f, std::span<const uint8_t> s) {
  if (pat_.HandledVersion == 255) {
    f.HandledVersion = 255;
    return false;
  }
  if (waiting_ || !f.CurrentNext() || f.Version() == f.HandledVersion) return false;
  if (SectionTableIdExtension(s) != transportStreamId_) return false;
  f.HandledVersion = f.Version();
  const uint16_t onid = ReadU16(s.data() + 8);
  if (onid != originalNetworkId_) {
    originalNetworkId_ = onid;
    pmt_.HandledVersion = 255;  // decode the next PMT again
  }
  return false;
}

namespace {

bool CaPmtStreamType(uint8_t t) {
  switch (t) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x06: case 0x0F: case 0x11: case 0x1B: case 0x24: case 0x81:
      return true;
    default:
      return false;
  }
}

// Appends every CA descriptor (tag 0x09) of a loop; false when the loop is malformed.
bool CollectCa(std::span<const uint8_t> loop, std::vector<uint8_t>& out) {
  size_t d = 0;
  while (d < loop.size()) {
    if (loop.size() - d < 2) return false;
    const size_t len = loop[d + 1];
    if (loop.size() - d - 2 < len) return false;
    if (loop[d] == 0x09) out.insert(out.end(), loop.begin() + d, loop.begin() + d + 2 + len);
    d += 2 + len;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> TPMTParser::BuildCaPmt(bool programLevelOnly) const {
  std::vector<uint8_t> w;
  const std::span<const uint8_t> s = lastPmt_.Section();
  if (!pmtReceived_ || s.size() < 16) return w;
  const size_t total = static_cast<size_t>((((s[1] & 0x0F) << 8) | s[2]) + 3);
  if (total < 16 || total > s.size()) return w;
  const size_t end = total - 4;
  const size_t pil = static_cast<size_t>(((s[10] & 0x0F) << 8) | s[11]);
  if (12 + pil > end) return w;

  std::vector<uint8_t> programCa;
  if (!CollectCa(s.subspan(12, pil), programCa)) return w;
  w = {0x03, s[3], s[4], s[5]};
  if (!programCa.empty()) {
    const size_t len = 1 + programCa.size();
    w.push_back(static_cast<uint8_t>(0xF0 | ((len >> 8) & 0x0F)));
    w.push_back(static_cast<uint8_t>(len & 0xFF));
    w.push_back(0x01);  // ca_pmt_cmd_id: ok_descrambling
    w.insert(w.end(), programCa.begin(), programCa.end());
  } else {
    w.push_back(0xF0);
    w.push_back(0x00);
  }
  const bool copyEs = programCa.empty() || !programLevelOnly;
  size_t pos = 12 + pil;
  std::vector<uint8_t> esCa;
  while (pos < end) {
    if (end - pos < 5) return {};
    const uint8_t type = s[pos];
    const size_t esil = static_cast<size_t>(((s[pos + 3] & 0x0F) << 8) | s[pos + 4]);
    if (end - pos - 5 < esil) return {};
    const std::span<const uint8_t> loop = s.subspan(pos + 5, esil);
    const uint8_t pidHi = s[pos + 1] & 0x1F, pidLo = s[pos + 2];
    pos += 5 + esil;
    if (!CaPmtStreamType(type)) continue;
    esCa.clear();
    if (copyEs && !CollectCa(loop, esCa)) return {};
    w.push_back(type);
    w.push_back(static_cast<uint8_t>(0xE0 | pidHi));
    w.push_back(pidLo);
    if (!esCa.empty()) {
      const size_t len = 1 + esCa.size();
      w.push_back(static_cast<uint8_t>((len >> 8) & 0x0F));
      w.push_back(static_cast<uint8_t>(len & 0xFF));
      w.push_back(0x01);
      w.insert(w.end(), esCa.begin(), esCa.end());
    } else {
      w.push_back(0x00);
      w.push_back(0x00);
    }
  }
  return w;
}

size_t TPMTParser::BuildCaPmt(std::span<uint8_t> out, bool programLevelOnly) const {
  const std::vector<uint8_t> w = BuildCaPmt(programLevelOnly);
  if (w.empty() || w.size() > out.size()) return 0;
  std::copy(w.begin(), w.end(), out.begin());
  return w.size();
}

}  // namespace orvane
