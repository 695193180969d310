/*
 * Follows one service while it plays. Three CRC-checked section filters feed OnPat, OnPmt and
 * OnSdt, and PushPacket routes each packet to one of them by PID. OnPat tracks the service's PMT
 * PID. OnPmt decodes the PMT into info_, keeps a copy of the section and notifies the owner. OnSdt
 * watches the original network id and, when it changes, forces the next PMT to be decoded again.
 * While waiting_ is set, every handler ignores its section until Acknowledge. BuildCaPmt rebuilds
 * an EN 50221 CA PMT body from the stored PMT copy.
 */
#include "si/pmt_parser.h"

#include <algorithm>

#include "common/byte_reader.h"
#include "si/descriptor_loop.h"
#include "si/ts_packet.h"

namespace orvane {

namespace {
// Atomic so that parsers constructed on different threads still get distinct ids.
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
  // Each teletext descriptor replaces the previous one, so the last one in the section is kept.
  pmt_.OnTeletextDescriptor = [this](std::span<const uint8_t> d) {
    teletextDescriptor_.assign(d.begin(), d.end());
  };
}

TPMTParser::~TPMTParser() = default;

// Keeps id_, the queue and the receiver. The stream ids and mode are set again by Start.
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
  // A decoded PMT is reported by exactly one call, then cleared.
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
  // HandledVersion makes each version of the table handled once.
  if (waiting_ || !f.CurrentNext() || f.Version() == f.HandledVersion) return false;
  const uint16_t pid = FindPmtPid(s, info_.ServiceId);
  if (!IsValidPid(pid)) return false;
  // Set only once the service's PMT PID is found, so a PAT that lacks the service is checked again
  // on every repeat.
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
  // While the PAT filter's HandledVersion is 255, this filter's HandledVersion is held at 255 too.
  // That way the first PMT after a PAT is decoded even if its version matches an older one.
  if (pat_.HandledVersion == 255) {
    f.HandledVersion = 255;
    return false;
  }
  if (waiting_ || !f.CurrentNext() || f.Version() == f.HandledVersion) return false;
  // In a PMT, table_id_extension is the program_number, so other programs carried on the same PID
  // are ignored.
  if (SectionTableIdExtension(s) != info_.ServiceId) return false;
  if (!DecodePmt(s, info_, mode_, pmt_.OnTeletextDescriptor)) return false;  // tried again next time
  // BuildCaPmt works from this copy, not from info_.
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
  // Only the SDT of the transport stream last taken from the PAT is used.
  if (SectionTableIdExtension(s) != transportStreamId_) return false;
  f.HandledVersion = f.Version();
  TByteReader r(s);
  r.Skip(8);  // the long-form header
  const uint16_t onid = r.U16();
  if (r.Failed()) return false;
  if (onid != originalNetworkId_) {
    originalNetworkId_ = onid;
    pmt_.HandledVersion = 255;  // decode the next PMT again
  }
  return false;
}

namespace {

// Stream types listed in the CA PMT; other streams are left out of it.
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
  return ForEachDescriptor(loop, [&](uint8_t tag, std::span<const uint8_t> whole, std::span<const uint8_t>) {
    if (tag == 0x09) out.insert(out.end(), whole.begin(), whole.end());
  });
}

}  // namespace

// Re-reads the stored PMT section and copies its CA descriptors. Any framing error yields an empty
// result.
std::vector<uint8_t> TPMTParser::BuildCaPmt(bool programLevelOnly) const {
  const std::span<const uint8_t> s = lastPmt_.Section();
  TByteReader head(s);
  head.U8();
  const size_t total = (head.U16() & 0x0FFFu) + 3u;
  if (!pmtReceived_ || s.size() < 16 || total < 16 || total > s.size()) return {};
  // From program_number to the CRC.
  TByteReader body(s.subspan(3, total - 3 - 4));
  const uint16_t program = body.U16();
  const uint8_t versionByte = body.U8();
  body.Skip(2 + 2);  // section numbers, PCR_PID
  const std::span<const uint8_t> programInfo = body.Bytes(body.U16() & 0x0FFF);
  std::vector<uint8_t> programCa;
  if (body.Failed() || !CollectCa(programInfo, programCa)) return {};

  TByteWriter w;
  w.U8(0x03);  // ca_pmt_list_management: only
  w.U16(program);
  w.U8(versionByte);
  if (!programCa.empty()) {
    // The length includes the ca_pmt_cmd_id byte, under four reserved bits. For example, one
    // 6-byte CA descriptor gives 0xF007.
    w.U16(static_cast<uint16_t>(0xF000 | ((1 + programCa.size()) & 0x0FFF)));
    w.U8(0x01);  // ca_pmt_cmd_id: ok_descrambling
    w.Bytes(programCa);
  } else {
    w.U16(0xF000);
  }
  // Stream-level CA descriptors are left out only when programLevelOnly is set and the program
  // level has its own CA descriptors.
  const bool copyEs = programCa.empty() || !programLevelOnly;
  std::vector<uint8_t> esCa;
  while (!body.AtEnd()) {
    const uint8_t type = body.U8();
    const uint16_t pid = body.U16() & 0x1FFF;
    const std::span<const uint8_t> loop = body.Bytes(body.U16() & 0x0FFF);
    if (body.Failed()) return {};
    if (!CaPmtStreamType(type)) continue;
    esCa.clear();
    if (copyEs && !CollectCa(loop, esCa)) return {};
    w.U8(type);
    // The top three bits are reserved and set to one above the 13-bit PID.
    w.U16(static_cast<uint16_t>(0xE000 | pid));
    if (!esCa.empty()) {
      w.U16(static_cast<uint16_t>((1 + esCa.size()) & 0x0FFF));
      w.U8(0x01);
      w.Bytes(esCa);
    } else {
      // A stream with no CA descriptors gets ES_info_length 0 and no cmd_id byte.
      w.U16(0x0000);
    }
  }
  return w.Take();
}

size_t TPMTParser::BuildCaPmt(std::span<uint8_t> out, bool programLevelOnly) const {
  const std::vector<uint8_t> w = BuildCaPmt(programLevelOnly);
  // Returns 0 both when there is no CA PMT and when it does not fit.
  if (w.empty() || w.size() > out.size()) return 0;
  std::copy(w.begin(), w.end(), out.begin());
  return w.size();
}

}  // namespace orvane
