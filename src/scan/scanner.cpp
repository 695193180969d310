/*
 * Runs TScanner's three collection stages over PID filters on a device. BeginPat, BeginPmt and
 * BeginSdt each first call End to drop the previous stage's filters, then install new ones and set
 * a deadline scaled by the time factor. Packets reach each filter's assembler on the device's data
 * thread through OnPacket. Each complete section goes to HandleSection, which takes lock_ and
 * dispatches by table id to the PAT, PMT, SDT, VCT and NIT handlers. Those handlers fill the
 * shared service table and section bitmaps and raise stageDone_, which Poll checks on the main
 * thread together with the deadline.
 */
#include "scan/scanner.h"

#include <algorithm>

#include "devices/dvb_hardware.h"
#include "si/descriptors/network_descriptors.h"
#include "si/sdt.h"
#include "si/tables/atsc_tables.h"
#include "si/tables/dvb_tables.h"

namespace orvane {

namespace {

// Base stage limits in milliseconds; each Begin* multiplies its limit by timeFactor_, so with a
// factor of 5 the PMT stage waits up to 37500 ms.
constexpr int kPatLimitMs = 3000;
constexpr int kPmtLimitMs = 7500;
constexpr int kSdtLimitMs = 5000;

// Borrows TPmtInfo's channel name setter so service and provider names obey the same 63-byte limit
// as the PMT's name.
std::string Cut63(std::string s) {
  TPmtInfo tmp;
  tmp.SetChannelName(s);  // cut to 63 bytes, never inside a UTF-8 sequence
  return tmp.ChannelNameText();
}

// Strips every leading and trailing byte at or below 0x20, control bytes included; bytes above
// 0x7F count as text, so UTF-8 sequences stay whole, and an all-blank name becomes empty.
std::string TrimText(std::string s) {
  const auto notSpace = [](unsigned char c) { return c > 0x20; };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}


}  // namespace

// One per installed PID: OnPacket receives the filter itself as context, so each PID's packets
// feed only its own assembler, which calls back here with each complete section.
struct TScanner::TFilter final : TSectionAssembler::ISink {
  // The assembler holds up to kScanSectionCapacity bytes and checks each section's CRC before
  // handing it on.
  TFilter(TScanner& owner, uint16_t pid) : Owner(owner), Pid(pid), Assembler(kScanSectionCapacity, *this) {
    Assembler.SetCheckCrc(true);
  }
  bool OnSectionAssembled(std::span<const uint8_t> section, bool) override {
    // The assembler hands a section longer than its buffer on cut short;
    // such a section is dropped whole, never used truncated.
    const size_t declared = section.size() >= 3 ? 3u + (((section[1] & 0x0Fu) << 8) | section[2]) : 0;
    // declared is 3 plus the 12-bit section_length from bytes 1 and 2; e.g. bytes 0xB0 0x11 give 3
    // + 17 = 20. Any bytes past that are cut off by first(declared).
    if (declared == 0 || section.size() < declared) {
      std::lock_guard<std::mutex> g(Owner.lock_);
      ++Owner.drops_.Oversized;
      return false;
    }
    Owner.HandleSection(section.first(declared));
    return false;
  }
  TScanner& Owner;
  uint16_t Pid;
  TSectionAssembler Assembler;
};

// A time factor below 1 is raised to 1, so deadlines never shrink.
TScanner::TScanner(TDVBHardware& device, bool atsc, int timeFactor)
    : device_(device), atsc_(atsc), timeFactor_(std::max(timeFactor, 1)) {}

// End asks the device to remove every filter before the filters themselves are destroyed.
TScanner::~TScanner() { End(); }

void TScanner::OnPacket(void* context, const uint8_t* packet) {
  static_cast<TFilter*>(context)->Assembler.PushPacket(packet);
}

// Keeps at most one filter per PID. If the device refuses a filter, it is discarded and the stage
// runs without that PID until its deadline.
void TScanner::AddFilter(uint16_t pid) {
  for (const auto& f : filters_)
    if (f->Pid == pid) return;
  auto f = std::make_unique<TFilter>(*this, pid);
  if (device_.AddPIDFilter(pid, 0, &TScanner::OnPacket, f.get())) filters_.push_back(std::move(f));
}

// Resets all per-transport-stream state except network_; callers hold lock_. The NIT PID returns
// to 16 until a PAT entry with program number 0 names another.
void TScanner::ClearPat() {
  services_.clear();
  serviceCount_ = sdtOnly_ = 0;
  patMap_.reset();
  sdtMap_.reset();
  nitMap_.reset();
  patComplete_ = sdtComplete_ = sdtAny_ = nitComplete_ = false;
  pmtsReceived_ = 0;
  finished_ = false;
  tsid_ = 0;
  nitPid_ = 16;
}

// Starts a fresh transponder. network_ is cleared here and not in ClearPat, so a PAT from another
// stream arriving mid-scan keeps the NIT transponders gathered so far. Only PID 0 is filtered.
void TScanner::BeginPat(int64_t nowMs) {
  End();
  {
    std::lock_guard<std::mutex> g(lock_);
    ClearPat();
    network_.clear();
  }
  stage_ = TStage::Pat;
  stageDone_ = false;
  deadline_ = nowMs + int64_t(kPatLimitMs) * timeFactor_;
  AddFilter(0);
}

// Installs one PMT batch from services not yet requested, capped so that the SDT or VCT filter and
// the NIT filter still fit. A device reporting 128 PIDs or fewer gets a cap of 16, so at most 14
// PMT PIDs join: once pids.size() + 2 reaches 16, further PIDs are refused. A later call takes the
// services left over.
bool TScanner::BeginPmt(int64_t nowMs) {
  End();
  std::vector<uint16_t> pids;
  {
    std::lock_guard<std::mutex> g(lock_);
    const size_t maxFilters = device_.MaxPIDs() > 128 ? 128 : 16;
    for (TScanService& s : services_) {
      if (s.PmtRequested || !s.Pmt.PmtPid) continue;
      if (std::find(pids.begin(), pids.end(), s.Pmt.PmtPid) == pids.end()) {
        if (pids.size() + 2 >= maxFilters) continue;
        pids.push_back(s.Pmt.PmtPid);
      }
    }
    if (pids.empty()) return false;
    // pmtsWanted_ counts services, not PIDs: two services sharing one PMT PID need two PMT
    // sections before the batch is complete.
    pmtsWanted_ = 0;
    for (TScanService& s : services_)
      if (!s.PmtRequested && std::find(pids.begin(), pids.end(), s.Pmt.PmtPid) != pids.end()) {
        s.PmtRequested = true;  // services sharing a PMT PID go together
        ++pmtsWanted_;
      }
    batchReceived_ = 0;
  }
  stage_ = TStage::Pmt;
  stageDone_ = false;
  deadline_ = nowMs + int64_t(kPmtLimitMs) * timeFactor_;
  for (uint16_t pid : pids) AddFilter(pid);
  // The SDT or VCT filter runs beside the PMTs, so names can already arrive during this stage. The
  // NIT filter does too when network collection is on.
  AddFilter(atsc_ ? 0x1FFB : 0x11);
  if (collectNetwork_ && !atsc_) AddFilter(nitPid_);
  return true;
}

// Returns false with no filters installed when the name table is already complete and the NIT is
// not wanted, is already complete, or is not used under ATSC.
bool TScanner::BeginSdt(int64_t nowMs) {
  End();
  {
    std::lock_guard<std::mutex> g(lock_);
    if (sdtComplete_ && (!collectNetwork_ || nitComplete_ || atsc_)) return false;
  }
  stage_ = TStage::Sdt;
  stageDone_ = false;
  deadline_ = nowMs + int64_t(kSdtLimitMs) * timeFactor_;
  AddFilter(atsc_ ? 0x1FFB : 0x11);
  if (collectNetwork_ && !atsc_) AddFilter(nitPid_);
  return true;
}

// An idle scanner and a closed device both count as over, so the caller never waits out a deadline
// on a dead device. stageDone_ is atomic because the data thread sets it while the main thread
// reads it here without lock_.
bool TScanner::Poll(int64_t nowMs) {
  if (stage_ == TStage::Idle) return true;
  if (!device_.IsOpen()) return true;  // the device is gone
  return stageDone_.load() || nowMs >= deadline_;
}

// The stage is reset to Idle, so a second End returns false. PAT counts as found only if its table
// completed and the device reports data. pmtsReceived_ is cumulative over batches, so a PMT stage
// reports true if any earlier batch decoded a PMT.
bool TScanner::End() {
  for (auto& f : filters_) {
    device_.RemovePIDFilter(f->Pid, &TScanner::OnPacket, f.get());
    const TSectionStats& s = f->Assembler.Stats();
    retired_.Packets += s.Packets;
    retired_.ErrorPackets += s.ErrorPackets;
    retired_.Unusable += s.Unusable;
    retired_.Duplicates += s.Duplicates;
    retired_.ContinuityGaps += s.ContinuityGaps;
    retired_.PointerPastEnd += s.PointerPastEnd;
    retired_.ShortSections += s.ShortSections;
    retired_.Truncated += s.Truncated;
    retired_.Oversized += s.Oversized;
    retired_.OutOfRange += s.OutOfRange;
    retired_.CrcErrors += s.CrcErrors;
    retired_.Sections += s.Sections;
    retired_.HandlerExceptions += s.HandlerExceptions;
  }
  filters_.clear();
  const TStage stage = stage_;
  stage_ = TStage::Idle;
  std::lock_guard<std::mutex> g(lock_);
  switch (stage) {
    case TStage::Pat: return patComplete_ && device_.DataArrived();
    case TStage::Pmt: return pmtsReceived_ > 0;
    case TStage::Sdt: return sdtAny_;
    default: return false;
  }
}

// retired_ grows only in End, so counters of filters still installed are missing until their stage
// ends.
TSectionStats TScanner::SectionStats() const { return retired_; }

TScanDrops TScanner::Drops() const {
  std::lock_guard<std::mutex> g(lock_);
  return drops_;
}

// The first call marks every service with neither a video PID nor audio tracks with kScanFlagSdt.
// finished_ stops later calls from repeating this, and ClearPat resets it for the next
// transponder.
const std::vector<TScanService>& TScanner::Services() {
  std::lock_guard<std::mutex> g(lock_);
  if (!finished_) {
    finished_ = true;
    for (TScanService& s : services_)
      if (!s.Pmt.VideoPid && s.Pmt.AudioCount == 0) s.Pmt.Flags |= kScanFlagSdt;
  }
  return services_;
}

// Sections under 3 bytes carry no length and are ignored. An exception from any decoder is counted
// and swallowed, so the data thread carries on.
void TScanner::HandleSection(std::span<const uint8_t> section) {
  if (section.size() < 3) return;
  std::lock_guard<std::mutex> g(lock_);
  try {
    switch (section[0]) {
      case 0x00: OnPat(section); break;
      case 0x02: OnPmt(section); break;
      case 0x40: OnNit(section); break;
      case 0x42: OnSdt(section); break;
      case 0xC8:
      case 0xC9: OnVct(section); break;
      default: break;
    }
  } catch (...) {
    ++drops_.HandlerExceptions;
  }
}

void TScanner::OnPat(std::span<const uint8_t> s) {
  TProgramAssociationSection pat;
  if (!pat.Parse(0, s)) {
    ++drops_.Undecodable;
    return;
  }
  // A section number already recorded is a repeat and adds nothing.
  if (patMap_.test(pat.SectionNumber)) return;
  // A different transport_stream_id after sections were recorded means another stream. ClearPat
  // wipes the services and maps, and this section becomes the first of a new table.
  if (patMap_.any() && pat.TransportStreamId() != tsid_) {
    ClearPat();  // another transport stream: the table starts over
  }
  if (patMap_.none()) tsid_ = pat.TransportStreamId();
  for (const auto& p : pat.Programs) {
    // PIDs outside 16..8190 are skipped, and program number 0 names the NIT PID instead of a
    // service. A repeated program number keeps its first PMT PID. Beyond kMaxScanServices
    // services, the rest are counted as dropped.
    if (p.Pid < 16 || p.Pid > 8190) continue;
    if (p.ProgramNumber == 0) {
      nitPid_ = p.Pid;
      continue;
    }
    if (std::any_of(services_.begin(), services_.end(), [&](const TScanService& e) { return e.Pmt.ServiceId == p.ProgramNumber; }))
      continue;
    if (int(services_.size()) >= kMaxScanServices) {
      ++drops_.ServicesOverLimit;
      continue;
    }
    TScanService e;
    e.Pmt.ServiceId = p.ProgramNumber;
    e.Pmt.PmtPid = p.Pid;
    services_.push_back(std::move(e));
    ++serviceCount_;
  }
  patMap_.set(pat.SectionNumber);
  bool all = true;
  // Complete once every section 0..last_section_number has been seen; e.g. with last 2, sections 0
  // and 2 stay incomplete until 1 arrives. Only the PAT stage ends on this.
  for (int i = 0; i <= pat.LastSectionNumber; ++i) all = all && patMap_.test(size_t(i));
  if (all) {
    patComplete_ = true;
    if (stage_ == TStage::Pat) stageDone_ = true;
  }
}

void TScanner::OnPmt(std::span<const uint8_t> s) {
  if (s.size() < 5) return;
  // The program number is in bytes 3-4. It selects the first service with that ID that was
  // requested in a batch and has no PMT yet; PMTs for any other services are ignored.
  const uint16_t program = uint16_t(s[3] << 8 | s[4]);
  for (TScanService& e : services_) {
    if (e.Pmt.ServiceId != program || !e.PmtRequested || e.PmtReceived) continue;
    // Decodes into a copy so a failed decode leaves the service untouched. ServiceId, PmtPid and
    // ChannelName are then put back from the existing entry.
    TPmtInfo info = e.Pmt;
    uint8_t mode = atsc_ ? kPmtModeAtsc : 0;
    if (!DecodePmt(s, info, mode)) {
      ++drops_.Undecodable;
      return;
    }
    info.ServiceId = e.Pmt.ServiceId;
    info.PmtPid = e.Pmt.PmtPid;
    info.ChannelName = e.Pmt.ChannelName;
    if (info.VideoPid) info.Flags |= kPmtFlagVideo;
    if (info.AudioCount > 0) info.Flags |= kPmtFlagAudio;
    e.Pmt = info;
    e.PmtReceived = true;
    ++pmtsReceived_;
    // The batch ends early once as many PMTs arrived as were wanted; e.g. 5 requested and 5
    // decoded set stageDone_ before the deadline.
    if (++batchReceived_ >= pmtsWanted_ && stage_ == TStage::Pmt) stageDone_ = true;
    return;
  }
}

void TScanner::OnSdt(std::span<const uint8_t> s) {
  TSdt sdt;
  if (!DecodeSdt(s, sdt)) {
    ++drops_.Undecodable;
    return;
  }
  // Once a PAT set tsid_, SDT sections with another transport_stream_id are ignored; before any
  // PAT, every SDT is taken.
  if (patMap_.any() && sdt.TransportStreamId != tsid_) return;
  if (sdtMap_.test(sdt.SectionNumber)) return;
  sdtAny_ = true;
  for (const TSdtService& ss : sdt.Services) {
    // Matches the first service with this ID that no SDT has named yet. An ID that is present but
    // already named is skipped. An unknown ID becomes an SDT-only service with kScanFlagSdt, plus
    // the CA flag when free_CA_mode is set.
    auto it = std::find_if(services_.begin(), services_.end(),
                           [&](const TScanService& e) { return e.Pmt.ServiceId == ss.ServiceId && !e.SdtSeen; });
    if (it == services_.end()) {
      if (std::any_of(services_.begin(), services_.end(), [&](const TScanService& e) { return e.Pmt.ServiceId == ss.ServiceId; }))
        continue;  // already named by an earlier section
      if (int(services_.size()) >= kMaxScanServices) {
        ++drops_.ServicesOverLimit;
        continue;
      }
      TScanService e;
      e.Pmt.ServiceId = ss.ServiceId;
      if (ss.FreeCaMode) e.Pmt.Flags |= kPmtFlagCa;
      e.Pmt.Flags |= kScanFlagSdt;
      services_.push_back(std::move(e));
      ++sdtOnly_;
      it = services_.end() - 1;
    }
    TScanService& e = *it;
    e.OriginalNetworkId = sdt.OriginalNetworkId;
    e.SdtSeen = true;
    if (ss.HasServiceDescriptor) {
      e.ServiceType = ss.Service.ServiceType;
      // Only services without PMT video or audio take flags from the service type: the first
      // listed types get video and audio, and 0x02 and 0x0A get audio only.
      if (!e.Pmt.VideoPid && e.Pmt.AudioCount == 0) {
        switch (ss.Service.ServiceType) {
          case 0x01: case 0x11: case 0x16: case 0x19: case 0xD3:
            e.Pmt.Flags |= kPmtFlagVideo | kPmtFlagAudio;
            break;
          case 0x02: case 0x0A:
            e.Pmt.Flags |= kPmtFlagAudio;
            break;
          default: break;
        }
      }
      // Provider and name are set once; later sections cannot overwrite them.
      if (e.Provider.empty()) e.Provider = Cut63(TrimText(ss.Service.Provider));
      if (e.Name.empty()) e.Name = Cut63(TrimText(ss.Service.Name));
    }
  }
  // Services the SDT did not list take this section's original_network_id if they have none yet.
  for (TScanService& e : services_)
    if (!e.OriginalNetworkId) e.OriginalNetworkId = sdt.OriginalNetworkId;
  sdtMap_.set(sdt.SectionNumber);
  bool all = true;
  for (int i = 0; i <= sdt.LastSectionNumber; ++i) all = all && sdtMap_.test(size_t(i));
  if (all) {
    sdtComplete_ = true;
    // With network collection on, the SDT stage also waits for the NIT; OnNit ends the stage
    // instead when the NIT completes last.
    if (stage_ == TStage::Sdt && (!collectNetwork_ || nitComplete_)) stageDone_ = true;
  }
}

void TScanner::OnVct(std::span<const uint8_t> s) {
  TVirtualChannelSection vct;
  if (!vct.Parse(0x1FFB, s)) {
    ++drops_.Undecodable;
    return;
  }
  // The VCT shares sdtMap_, sdtAny_ and sdtComplete_ with the SDT. Channels match services by
  // program number; the source_id goes into OriginalNetworkId, and the short name is always taken,
  // not only when empty.
  if (sdtMap_.test(vct.SectionNumber)) return;
  sdtAny_ = true;
  for (const TATSCTerrestrialChannel& ch : vct.Channels) {
    for (TScanService& e : services_) {
      if (e.Pmt.ServiceId != ch.ProgramNumber || e.SdtSeen) continue;
      e.OriginalNetworkId = ch.SourceId;
      e.Name = Cut63(TrimText(ch.ShortName));
      e.SdtSeen = true;
      break;
    }
  }
  sdtMap_.set(vct.SectionNumber);
  bool all = true;
  for (int i = 0; i <= vct.LastSectionNumber; ++i) all = all && sdtMap_.test(size_t(i));
  if (all) {
    sdtComplete_ = true;
    if (stage_ == TStage::Sdt) stageDone_ = true;
  }
}

// Ignored unless network collection is on. Parsed with the PID the PAT named, which is 16 by
// default.
void TScanner::OnNit(std::span<const uint8_t> s) {
  if (!collectNetwork_) return;
  TNetworkInformationSection nit;
  if (!nit.Parse(nitPid_, s)) {
    ++drops_.Undecodable;
    return;
  }
  if (nitMap_.test(nit.SectionNumber)) return;
  for (const TTransportStreamEntry& ts : nit.Transports) {
    for (const auto& d : ts.Descriptors()) {
      TNetworkTransponder t;
      // The satellite frequency is rounded to the next thousand: 11719500 gives 11720.
      // Polarization codes 1 and 3 give polarity 1 and all others give 0. Modulation keeps its two
      // low bits plus 0x04 for DVB-S2. FEC is mapped through kFec by its low four bits.
      if (const auto* sat = dynamic_cast<const TSatelliteDeliveryDescriptor*>(d.get())) {
        t.TunerType = 1;
        t.Entry.Frequency = (sat->FrequencyKHz + 500) / 1000;
        t.Entry.Symbolrate = sat->SymbolRate;
        t.Entry.Polarity = (sat->Polarization == 1 || sat->Polarization == 3) ? 1 : 0;
        t.Entry.Modulation = uint8_t((sat->DvbS2 ? 0x04 : 0) | (sat->ModulationType & 3));
        static constexpr uint8_t kFec[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0};
        t.Entry.FEC = kFec[sat->FecInner & 0xF];
        t.OrbitalPos = sat->OrbitalPosition;
      } else if (const auto* cab = dynamic_cast<const TCableDeliveryDescriptor*>(d.get())) {
        t.TunerType = 0;
        t.Entry.Frequency = cab->FrequencyKHz;
        t.Entry.Symbolrate = cab->SymbolRate;
        // Cable stores a modulation code of 5 or less in Polarity; any higher code stores 0.
        t.Entry.Polarity = cab->Modulation <= 5 ? cab->Modulation : 0;
      } else if (const auto* ter = dynamic_cast<const TTerrestrialDeliveryDescriptor*>(d.get())) {
        t.TunerType = 2;
        t.Entry.Frequency = ter->FrequencyKHz;
        // A terrestrial bandwidth code b up to 3 becomes 8 - b, so 0 gives 8 and 3 gives 5; higher
        // codes give 8.
        t.Entry.Polarity = uint8_t(ter->Bandwidth <= 3 ? 8 - ter->Bandwidth : 8);
      } else {
        continue;
      }
      // Entries with frequency 0 are skipped. The rest are deduplicated by tuner type, frequency
      // and polarity, and the list stops growing at 1024 entries.
      if (t.Entry.Frequency == 0) continue;
      const bool known = std::any_of(network_.begin(), network_.end(), [&](const TNetworkTransponder& n) {
        return n.TunerType == t.TunerType && n.Entry.Frequency == t.Entry.Frequency && n.Entry.Polarity == t.Entry.Polarity;
      });
      if (!known && network_.size() < 1024) network_.push_back(t);
    }
  }
  nitMap_.set(nit.SectionNumber);
  bool all = true;
  for (int i = 0; i <= nit.LastSectionNumber; ++i) all = all && nitMap_.test(size_t(i));
  // Completion follows the PAT's rule; the SDT stage ends here only if the SDT is complete too.
  if (all) {
    nitComplete_ = true;
    if (stage_ == TStage::Sdt && sdtComplete_) stageDone_ = true;
  }
}

}  // namespace orvane
