/*
 * Simulates the Linux DVB kernel interface for tests: frontend, demux and DVR nodes, their sysfs
 * attributes and hotplug events. Tests script frontends, transponders, lock delays, stats and
 * plugging, while the code under test uses Open, Ioctl, Read and Poll on descriptors that are real
 * eventfds. A tune chooses the transponder by frequency and locks after a delay on the manual
 * clock. Once a filter is started and a DVR is open, packets enter a queue for each frontend,
 * filled by Read when unpaced or by the feeder thread at PCR pace. All of this state is guarded by
 * lock_.
 */
#include "support/dvbsim/dvb_sim.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>

#include "devices/pcr_pacer.h"
#include "si/ts_packet.h"

namespace orvane::test {

namespace {
constexpr size_t kPacket = 188;

// Accepts /dev/dvb/adapterN/ followed by frontendM, demuxM or dvrM, and returns N, the kind and M.
// A non-numeric number makes stoi throw; the exception is caught and gives false.
bool ParseNode(const std::string& path, int& adapter, std::string& kind, int& index) {
  const std::string prefix = "/dev/dvb/adapter";
  if (path.rfind(prefix, 0) != 0) return false;
  const size_t slash = path.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  try {
    adapter = std::stoi(path.substr(prefix.size(), slash - prefix.size()));
    const std::string leaf = path.substr(slash + 1);
    for (const char* k : {"frontend", "demux", "dvr"}) {
      const std::string ks = k;
      if (leaf.rfind(ks, 0) == 0 && leaf.size() > ks.size()) {
        kind = ks;
        index = std::stoi(leaf.substr(ks.size()));
        return true;
      }
    }
  } catch (...) {
  }
  return false;
}

// Four hex digits, with a 0x prefix for the PCI attributes and without one for the USB attributes.
std::string Hex(uint16_t v, bool prefix) {
  char b[16];
  std::snprintf(b, sizeof b, prefix ? "0x%04x" : "%04x", v);
  return b;
}
}  // namespace

// A position in a transponder's shared packet data, with its pacer and the time the current packet
// is due; -1 means the due time is not yet computed.
struct TSimDvbKernel::TSource {
  std::shared_ptr<const std::vector<uint8_t>> Data;
  size_t Pos = 0;
  TPcrPacer Pacer;
  int64_t DueAt = -1;
};

// All the state of one adapter and frontend pair: its spec, the scripted conditions, tuning, the
// single demux filter and the DVR queue. Queue bytes before Head have already been read.
struct TSimDvbKernel::TFrontend {
  TSimFrontendSpec Spec;
  bool Gone = false;
  bool Busy = false;
  int LockDelayMs = 0;
  TSimStats Stats;
  std::map<uint32_t, std::shared_ptr<const std::vector<uint8_t>>> Transponders;
  // Only one read-write frontend open is allowed at a time.
  bool RwOpen = false;
  // tuning
  std::map<uint32_t, uint32_t> Cache;
  bool OnAir = false, Locked = false, EventPending = false;
  int64_t LockAt = -1;
  uint32_t StreamId = NO_STREAM_ID_FILTER;
  // demux
  bool FilterSet = false, Started = false, Whole = false;
  std::set<uint16_t> Pids;
  // dvr
  std::vector<uint8_t> Queue;
  size_t Head = 0;
  int PendingError = 0;
  TSource Src;

  size_t Queued() const { return Queue.size() - Head; }
  bool Passes(const uint8_t* p) const { return Whole || Pids.count(TsPid(p)); }
};

// An open descriptor. Gone is set when its adapter is unplugged, and Ready records whether its
// eventfd counter is currently nonzero.
struct TSimDvbKernel::TFile {
  enum class TKind { Frontend, Demux, Dvr };
  TKind Kind;
  TFrontend* Fe;
  std::string Path;
  bool Rw = false;
  bool Gone = false;
  bool Ready = false;
  // The eventfd behind the descriptor number; its counter is what a real poll sees.
  sys::TUniqueFd Fd;
};

struct TSimDvbKernel::TEvents {
  std::mutex Lock;
  std::deque<TDvbUevent> Queue;
  // Every queued uevent adds 1 to this eventfd.
  sys::TUniqueFd Fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

class TSimDvbKernel::TMonitor final : public IDvbHotplugMonitor {
 public:
  explicit TMonitor(std::shared_ptr<TEvents> e) : e_(std::move(e)) {}
  int Fd() const override { return e_->Fd.Get(); }
  // When the queue is empty, the eventfd counter is drained so that poll stops reporting it. While
  // events are waiting the counter is left alone, so the caller receives one event per call until
  // nullopt comes back.
  std::optional<TDvbUevent> Receive() override {
    std::lock_guard<std::mutex> g(e_->Lock);
    if (e_->Queue.empty()) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = ::read(e_->Fd.Get(), &v, sizeof v);
      return std::nullopt;
    }
    TDvbUevent ev = e_->Queue.front();
    e_->Queue.pop_front();
    return ev;
  }

 private:
  std::shared_ptr<TEvents> e_;
};

// The feeder thread starts at once and runs until destruction. The clock may be null, and then
// lock delays are ignored.
TSimDvbKernel::TSimDvbKernel(TManualClock* clock) : clock_(clock), events_(std::make_shared<TEvents>()) {
  feeder_ = std::thread([this] { FeederThread(); });
}

TSimDvbKernel::~TSimDvbKernel() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // stopFeeder_ is set under lock_ so the feeder cannot miss the wake-up between its check and
    // its wait.
    stopFeeder_ = true;
  }
  feederCv_.notify_all();
  feeder_.join();
}

// ---------------------------------------------------------------- script

TSimDvbKernel::TFrontend* TSimDvbKernel::FindLocked(int a, int f) {
  // The caller must hold lock_. Returns null for a pair never added; with duplicates, the first
  // one added wins.
  for (auto& fe : frontends_)
    if (fe->Spec.Adapter == a && fe->Spec.Frontend == f) return fe.get();
  return nullptr;
}

void TSimDvbKernel::AddFrontend(const TSimFrontendSpec& spec) {
  std::lock_guard<std::mutex> g(lock_);
  auto fe = std::make_unique<TFrontend>();
  fe->Spec = spec;
  frontends_.push_back(std::move(fe));
}

void TSimDvbKernel::SetTransponderData(int a, int f, uint32_t frequency, std::vector<uint8_t> ts) {
  std::lock_guard<std::mutex> g(lock_);
  // Unknown pairs are ignored. A frontend already playing this frequency keeps the old data
  // through its own shared pointer until the next tune.
  if (TFrontend* fe = FindLocked(a, f))
    fe->Transponders[frequency] = std::make_shared<const std::vector<uint8_t>>(std::move(ts));
}

void TSimDvbKernel::SetTransponder(int a, int f, uint32_t frequency, std::string file) {
  std::vector<uint8_t> data;
  // An empty path gives an empty transponder: tuning finds it on air and it locks, but
  // SourceActiveLocked never plays it.
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A trailing partial packet is cut; e.g. a 1000-byte file keeps 940 bytes, which is five
    // packets.
    data.resize(data.size() - data.size() % kPacket);
  }
  SetTransponderData(a, f, frequency, std::move(data));
}

void TSimDvbKernel::SetLockDelay(int a, int f, int ms) {
  std::lock_guard<std::mutex> g(lock_);
  if (TFrontend* fe = FindLocked(a, f)) fe->LockDelayMs = ms;
}

void TSimDvbKernel::SetStats(int a, int f, const TSimStats& stats) {
  std::lock_guard<std::mutex> g(lock_);
  if (TFrontend* fe = FindLocked(a, f)) fe->Stats = stats;
}

void TSimDvbKernel::SetBusy(int a, int f, bool busy) {
  std::lock_guard<std::mutex> g(lock_);
  if (TFrontend* fe = FindLocked(a, f)) fe->Busy = busy;
}

void TSimDvbKernel::SetPaced(bool paced) {
  {
    std::lock_guard<std::mutex> g(lock_);
    paced_ = paced;
    // Readiness depends on the mode, because an unpaced DVR is ready whenever its source is
    // active.
    UpdateAllLocked();
  }
  feederCv_.notify_all();
}

void TSimDvbKernel::SetDvrBufferSize(size_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  // Never smaller than one packet, so the paced feeder can always queue at least one.
  dvrBufferSize_ = std::max(bytes, kPacket);
}

void TSimDvbKernel::FailNextRead(int a, int f, int error) {
  std::lock_guard<std::mutex> g(lock_);
  // The next DVR read of that frontend returns the error, and the DVR stays readable until then; a
  // second call before that read replaces the error.
  if (TFrontend* fe = FindLocked(a, f)) fe->PendingError = error;
  UpdateAllLocked();
}

// Takes only the events lock and never lock_, which is why Unplug and Plug call it only after
// releasing lock_.
void TSimDvbKernel::Uevent(TDvbUevent::TAction action, const std::string& node) {
  std::lock_guard<std::mutex> g(events_->Lock);
  events_->Queue.push_back({action, node});
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(events_->Fd.Get(), &one, sizeof one);
}

// Marks every present frontend of the adapter, and every file open on them, as gone. Ioctls then
// fail with ENODEV, DVR reads fail with ENODEV, and DVRs become readable. Remove events go out in
// the order dvr, demux, frontend once lock_ is released.
void TSimDvbKernel::Unplug(int adapter) {
  std::vector<std::string> nodes;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& fe : frontends_) {
      if (fe->Spec.Adapter != adapter || fe->Gone) continue;
      fe->Gone = true;
      const std::string base = "/dev/dvb/adapter" + std::to_string(adapter) + "/";
      const std::string n = std::to_string(fe->Spec.Frontend);
      nodes.insert(nodes.end(), {base + "dvr" + n, base + "demux" + n, base + "frontend" + n});
    }
    // Files of frontends unplugged earlier are marked again, which changes nothing.
    for (auto& [fd, f] : files_)
      if (f->Fe->Gone) f->Gone = true;
    UpdateAllLocked();
  }
  for (const std::string& n : nodes) Uevent(TDvbUevent::TAction::Remove, n);
}

// Brings gone frontends back untuned, with no read-write open, no started filter and an empty
// queue; the tune cache and transponders are kept. Descriptors opened before the unplug stay gone.
// Add events go out in the order frontend, demux, dvr.
void TSimDvbKernel::Plug(int adapter) {
  std::vector<std::string> nodes;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& fe : frontends_) {
      if (fe->Spec.Adapter != adapter || !fe->Gone) continue;
      fe->Gone = false;
      fe->RwOpen = false;
      fe->OnAir = fe->Locked = fe->EventPending = fe->FilterSet = fe->Started = false;
      fe->LockAt = -1;
      fe->Queue.clear();
      fe->Head = 0;
      fe->PendingError = 0;
      const std::string base = "/dev/dvb/adapter" + std::to_string(adapter) + "/";
      const std::string n = std::to_string(fe->Spec.Frontend);
      nodes.insert(nodes.end(), {base + "frontend" + n, base + "demux" + n, base + "dvr" + n});
    }
  }
  for (const std::string& n : nodes) Uevent(TDvbUevent::TAction::Add, n);
}

// ---------------------------------------------------------------- records

void TSimDvbKernel::Note(std::string text) { calls_.push_back(std::move(text)); }

std::vector<std::string> TSimDvbKernel::Calls() const {
  std::lock_guard<std::mutex> g(lock_);
  return calls_;
}
void TSimDvbKernel::ClearCalls() {
  std::lock_guard<std::mutex> g(lock_);
  // Clears both the call log and the recorded tunes.
  calls_.clear();
  tunes_.clear();
}
std::vector<TDtvProperties> TSimDvbKernel::Tunes() const {
  std::lock_guard<std::mutex> g(lock_);
  return tunes_;
}
size_t TSimDvbKernel::OpenDescriptors() const {
  std::lock_guard<std::mutex> g(lock_);
  return files_.size();
}
int TSimDvbKernel::WriteOpensOf(const std::string& path) const {
  std::lock_guard<std::mutex> g(lock_);
  // Counts only read-write opens, including those refused as busy.
  auto it = opens_.find(path);
  return it == opens_.end() ? 0 : it->second;
}
uint64_t TSimDvbKernel::PacketsPlayed() const {
  std::lock_guard<std::mutex> g(lock_);
  // Counts the packets handed out by Read, not the packets the feeder queued.
  return packetsPlayed_;
}
uint64_t TSimDvbKernel::Overruns() const {
  std::lock_guard<std::mutex> g(lock_);
  return overruns_;
}

// ---------------------------------------------------------------- state

bool TSimDvbKernel::LockedNowLocked(TFrontend& fe) {
  // Locking happens when someone looks: a frontend that is on air locks at the first check at or
  // after LockAt, or at once when there is no clock. That change raises a frontend event and can
  // make its DVR ready.
  if (fe.OnAir && !fe.Locked && fe.LockAt >= 0 && (!clock_ || clock_->NowMs() >= fe.LockAt)) {
    fe.Locked = true;
    fe.EventPending = true;
    UpdateAllLocked();
    feederCv_.notify_all();
  }
  return fe.Locked;
}

bool TSimDvbKernel::SourceActiveLocked(const TFrontend& fe) const {
  // Packets flow only while the frontend is present and locked, a filter is set and started, the
  // transponder has data, and a DVR of this frontend is open and not gone.
  if (fe.Gone || !fe.Locked || !fe.FilterSet || !fe.Started || !fe.Src.Data || fe.Src.Data->empty()) return false;
  for (const auto& [fd, f] : files_)
    if (f->Kind == TFile::TKind::Dvr && f->Fe == &fe && !f->Gone) return true;
  return false;
}

// Keeps each DVR's eventfd in step with its readiness: writing 1 makes it readable and one read
// clears it. Nothing is done when the state is unchanged, so the counter stays at 0 or 1.
void TSimDvbKernel::UpdateReadyLocked(TFile& f) {
  if (f.Kind != TFile::TKind::Dvr) return;
  const TFrontend& fe = *f.Fe;
  // An active unpaced source counts as ready even with an empty queue, because Read then produces
  // packets itself. A gone file or a pending error is also ready, so that the reader hears of it.
  const bool ready = f.Gone || fe.PendingError != 0 || fe.Queued() > 0 || (!paced_ && SourceActiveLocked(fe));
  if (ready == f.Ready) return;
  uint64_t v = 1;
  if (ready) {
    [[maybe_unused]] ssize_t w = ::write(f.Fd.Get(), &v, sizeof v);
  } else {
    [[maybe_unused]] ssize_t r = ::read(f.Fd.Get(), &v, sizeof v);
  }
  f.Ready = ready;
}

void TSimDvbKernel::UpdateAllLocked() {
  for (auto& [fd, f] : files_) UpdateReadyLocked(*f);
}

// Appends the source's next packets that pass the filter (unpaced).
void TSimDvbKernel::ProduceLocked(TFrontend& fe, size_t want) {
  const std::vector<uint8_t>& d = *fe.Src.Data;
  // Compacts the queue once more than half of it has been read; e.g. Head 600 of 1000 bytes erases
  // those 600.
  if (fe.Head > 0 && fe.Head * 2 > fe.Queue.size()) {
    fe.Queue.erase(fe.Queue.begin(), fe.Queue.begin() + static_cast<std::ptrdiff_t>(fe.Head));
    fe.Head = 0;
  }
  size_t scanned = 0;
  // Stops at want bytes or after one full pass over the source, so a filter that matches no packet
  // cannot loop forever.
  while (fe.Queued() < want && scanned < d.size()) {
    // The transponder loops: a position with no whole packet left starts over at 0.
    if (fe.Src.Pos + kPacket > d.size()) fe.Src.Pos = 0;
    const uint8_t* p = d.data() + fe.Src.Pos;
    if (fe.Passes(p)) fe.Queue.insert(fe.Queue.end(), p, p + kPacket);
    fe.Src.Pos += kPacket;
    scanned += kPacket;
  }
}

// Holds lock_ except while waiting. In paced mode, each active frontend gets up to 4096 packets
// per round, released by the PCR pacer against the steady clock. While any frontend is active the
// wait is 1 ms; otherwise it is up to 500 ms, or until a notify.
void TSimDvbKernel::FeederThread() {
  std::unique_lock<std::mutex> l(lock_);
  while (!stopFeeder_) {
    const int64_t now = SteadyMs();
    int64_t next = now + 500;
    if (paced_) {
      for (auto& fep : frontends_) {
        TFrontend& fe = *fep;
        if (!SourceActiveLocked(fe)) continue;
        const std::vector<uint8_t>& d = *fe.Src.Data;
        for (int n = 0; n < 4096; ++n) {
          if (fe.Src.Pos + kPacket > d.size()) {
            fe.Src.Pos = 0;
            // The pacer starts over together with the data, as it does on a tune.
            fe.Src.Pacer.Reset(true);
          }
          const uint8_t* p = d.data() + fe.Src.Pos;
          // A packet's wait is computed only once; DueAt keeps it across rounds until the packet
          // is released.
          if (fe.Src.DueAt < 0) {
            const int64_t wait = fe.Src.Pacer.OnPacket(p, now);
            if (wait > 0) fe.Src.DueAt = now + wait;
          }
          // A packet that is not yet due ends this frontend's round.
          if (fe.Src.DueAt > now) {
            next = std::min(next, fe.Src.DueAt);
            break;
          }
          fe.Src.DueAt = -1;
          if (fe.Passes(p)) {
            // An overflow drops everything queued, this packet included, and leaves EOVERFLOW for
            // the next read. E.g. with a 1880-byte buffer holding ten packets, the eleventh
            // overflows.
            if (fe.Queued() + kPacket > dvrBufferSize_) {
              // The reader is too slow: the kernel's buffer runs over.
              fe.Queue.clear();
              fe.Head = 0;
              fe.PendingError = EOVERFLOW;
              ++overruns_;
            } else {
              if (fe.Head > 0 && fe.Head * 2 > fe.Queue.size()) {
                fe.Queue.erase(fe.Queue.begin(), fe.Queue.begin() + static_cast<std::ptrdiff_t>(fe.Head));
                fe.Head = 0;
              }
              fe.Queue.insert(fe.Queue.end(), p, p + kPacket);
            }
          }
          // The position also advances past packets the filter drops, so the pacing follows the
          // whole transponder.
          fe.Src.Pos += kPacket;
        }
        next = std::min(next, now + 1);
      }
      // Readiness is updated once per round, after all frontends have been fed.
      UpdateAllLocked();
    }
    // Opens, filter and pacing changes, locks and destruction wake the thread early through
    // notify_all.
    feederCv_.wait_for(l, std::chrono::milliseconds(std::max<int64_t>(1, next - now)));
  }
}

// ---------------------------------------------------------------- IDvbKernel

int TSimDvbKernel::Open(const std::string& path, int flags) {
  int adapter = -1, index = -1;
  std::string kind;
  std::lock_guard<std::mutex> g(lock_);
  // Unknown nodes and unplugged frontends give -ENOENT.
  TFrontend* fe = ParseNode(path, adapter, kind, index) ? FindLocked(adapter, index) : nullptr;
  if (!fe || fe->Gone) return -ENOENT;
  // Any access mode other than read-only counts as read-write.
  const bool rw = (flags & O_ACCMODE) != O_RDONLY;
  auto file = std::make_unique<TFile>();
  file->Fe = fe;
  file->Path = path;
  file->Rw = rw;
  if (rw) ++opens_[path];
  if (kind == "frontend") {
    file->Kind = TFile::TKind::Frontend;
    // A second read-write frontend open, or one on a frontend scripted as busy, gets -EBUSY and is
    // noted; read-only opens are not limited.
    if (rw && (fe->Busy || fe->RwOpen)) {
      Note("busy " + path);
      return -EBUSY;
    }
    if (rw) fe->RwOpen = true;
  } else if (kind == "demux") {
    file->Kind = TFile::TKind::Demux;
  } else {
    file->Kind = TFile::TKind::Dvr;
    // Only one DVR per frontend may be open; a refused DVR open is not noted.
    for (const auto& [fd, f] : files_)
      if (f->Kind == TFile::TKind::Dvr && f->Fe == fe && !f->Gone) return -EBUSY;
  }
  // The descriptor number is a real eventfd, so a real poll can watch it.
  file->Fd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!file->Fd.Valid()) return -EMFILE;
  const int fd = file->Fd.Get();
  files_[fd] = std::move(file);
  Note("open " + path + (rw ? " rw" : " ro"));
  // A new DVR can complete the conditions for an active source, so readiness is updated and the
  // feeder is woken.
  UpdateAllLocked();
  feederCv_.notify_all();
  return fd;
}

// Unknown descriptors are ignored. Closing a demux drops its filter, and closing the DVR discards
// the queued packets. Files that are already gone change no frontend state, so they cannot disturb
// a frontend that was plugged back in.
void TSimDvbKernel::Close(int fd) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = files_.find(fd);
  if (it == files_.end()) return;
  TFile& f = *it->second;
  Note("close " + f.Path);
  if (!f.Gone) {
    if (f.Kind == TFile::TKind::Frontend && f.Rw) f.Fe->RwOpen = false;
    if (f.Kind == TFile::TKind::Demux) {
      f.Fe->FilterSet = f.Fe->Started = false;
      f.Fe->Pids.clear();
    }
    if (f.Kind == TFile::TKind::Dvr) {
      f.Fe->Queue.clear();
      f.Fe->Head = 0;
    }
  }
  files_.erase(it);  // closes the eventfd
}

int TSimDvbKernel::FrontendIoctlLocked(TFile& f, TFrontend& fe, unsigned long request, void* arg) {
  const auto value = reinterpret_cast<unsigned long>(arg);
  // Commands that change the frontend need a read-write open; read-only descriptors get -EPERM.
  auto needRw = [&] { return f.Rw ? 0 : -EPERM; };
  switch (request) {
    case FE_GET_INFO: {
      auto* info = static_cast<dvb_frontend_info*>(arg);
      *info = {};
      // Names longer than the fixed field are truncated and stay zero-terminated.
      std::snprintf(info->name, sizeof info->name, "%s", fe.Spec.Name.c_str());
      info->type = fe.Spec.Type;
      info->frequency_min = fe.Spec.FrequencyMin;
      info->frequency_max = fe.Spec.FrequencyMax;
      info->symbol_rate_min = fe.Spec.SymbolRateMin;
      info->symbol_rate_max = fe.Spec.SymbolRateMax;
      info->caps = static_cast<fe_caps>(fe.Spec.Caps);
      return 0;
    }
    case FE_READ_STATUS: {
      // Any lock that is due is applied first. A locked frontend reports full lock, one on air but
      // not yet locked reports only signal and carrier, and any other state reports 0.
      LockedNowLocked(fe);
      uint32_t s = 0;
      if (fe.Locked)
        s = FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK;
      else if (fe.OnAir)
        s = FE_HAS_SIGNAL | FE_HAS_CARRIER;
      *static_cast<fe_status_t*>(arg) = static_cast<fe_status_t>(s);
      return 0;
    }
    case FE_GET_EVENT: {
      LockedNowLocked(fe);
      // Each event is handed out once. A tune sets one pending and reaching lock sets another, so
      // a caller reading between them gets an unlocked event and then a locked one.
      if (!fe.EventPending) return -EWOULDBLOCK;
      fe.EventPending = false;
      auto* ev = static_cast<dvb_frontend_event*>(arg);
      *ev = {};
      ev->status = fe.Locked ? static_cast<fe_status_t>(FE_HAS_LOCK | FE_HAS_SIGNAL) : static_cast<fe_status_t>(0);
      return 0;
    }
    case FE_READ_SIGNAL_STRENGTH:
      // Legacy readings exist only when scripted and while locked; otherwise the call gives
      // -EOPNOTSUPP.
      if (!fe.Stats.LegacyStrength || !fe.Locked) return -EOPNOTSUPP;
      *static_cast<uint16_t*>(arg) = *fe.Stats.LegacyStrength;
      return 0;
    case FE_READ_SNR:
      if (!fe.Stats.LegacySnr || !fe.Locked) return -EOPNOTSUPP;
      *static_cast<uint16_t*>(arg) = *fe.Stats.LegacySnr;
      return 0;
    case FE_GET_PROPERTY: {
      auto* all = static_cast<dtv_properties*>(arg);
      for (uint32_t i = 0; i < all->num; ++i) {
        dtv_property& p = all->props[i];
        // Fills a single statistic: it is not available unless the frontend is locked, and then it
        // takes the decibel value if one is given, otherwise the relative value, otherwise it
        // stays not available.
        auto stat = [&](std::optional<int64_t> dec, std::optional<uint16_t> rel) {
          p.u.st.len = 1;
          p.u.st.stat[0] = {};
          p.u.st.stat[0].scale = FE_SCALE_NOT_AVAILABLE;
          if (!fe.Locked) return;
          if (dec) {
            p.u.st.stat[0].scale = FE_SCALE_DECIBEL;
            p.u.st.stat[0].svalue = *dec;
          } else if (rel) {
            p.u.st.stat[0].scale = FE_SCALE_RELATIVE;
            p.u.st.stat[0].uvalue = *rel;
          }
        };
        auto count = [&](std::optional<uint64_t> v) {
          p.u.st.len = 1;
          p.u.st.stat[0] = {};
          p.u.st.stat[0].scale = fe.Locked && v ? FE_SCALE_COUNTER : FE_SCALE_NOT_AVAILABLE;
          if (fe.Locked && v) p.u.st.stat[0].uvalue = *v;
        };
        switch (p.cmd) {
          case DTV_ENUM_DELSYS: {
            // A frontend scripted not to answer fails the whole request with -EINVAL; properties
            // filled before this one keep their values.
            if (!fe.Spec.AnswersEnumDelsys) return -EINVAL;
            // At most as many systems as the buffer holds are reported.
            const size_t n = std::min(fe.Spec.Systems.size(), sizeof p.u.buffer.data);
            for (size_t k = 0; k < n; ++k) p.u.buffer.data[k] = static_cast<uint8_t>(fe.Spec.Systems[k]);
            p.u.buffer.len = static_cast<uint32_t>(n);
            break;
          }
          case DTV_STAT_SIGNAL_STRENGTH: stat(fe.Stats.StrengthMilliDbm, fe.Stats.StrengthRelative); break;
          case DTV_STAT_CNR: stat(fe.Stats.CnrMilliDb, fe.Stats.CnrRelative); break;
          case DTV_STAT_PRE_ERROR_BIT_COUNT: count(fe.Stats.PreErrorBits); break;
          case DTV_STAT_PRE_TOTAL_BIT_COUNT: count(fe.Stats.PreTotalBits); break;
          case DTV_STAT_POST_ERROR_BIT_COUNT: count(fe.Stats.PostErrorBits); break;
          case DTV_STAT_POST_TOTAL_BIT_COUNT: count(fe.Stats.PostTotalBits); break;
          case DTV_STAT_ERROR_BLOCK_COUNT: count(fe.Stats.ErrorBlocks); break;
          case DTV_STAT_TOTAL_BLOCK_COUNT: count(fe.Stats.TotalBlocks); break;
          case DTV_STREAM_ID: p.u.data = fe.StreamId; break;
          // Other commands read back the tune cache, and 0 for a command never set.
          default: p.u.data = fe.Cache.count(p.cmd) ? fe.Cache[p.cmd] : 0; break;
        }
      }
      return 0;
    }
    case FE_SET_PROPERTY: {
      if (int rc = needRw()) return rc;
      auto* all = static_cast<dtv_properties*>(arg);
      TDtvProperties list;
      // The request is copied first so that it can be recorded as one tune.
      for (uint32_t i = 0; i < all->num; ++i) list.push_back({all->props[i].cmd, all->props[i].u.data});
      for (const TDtvProperty& p : list) {
        if (p.Cmd == DTV_CLEAR) {
          // Properties are applied in order. For example, CLEAR, FREQUENCY, DELIVERY_SYSTEM and
          // then TUNE tunes with just those two values.
          fe.Cache.clear();
        } else if (p.Cmd == DTV_TUNE) {
          // The delivery system must be one the spec lists, and a missing one counts as 0. A
          // refused tune returns -EINVAL with the earlier properties already cached.
          const uint32_t system = fe.Cache.count(DTV_DELIVERY_SYSTEM) ? fe.Cache[DTV_DELIVERY_SYSTEM] : 0;
          if (std::find(fe.Spec.Systems.begin(), fe.Spec.Systems.end(), system) == fe.Spec.Systems.end())
            return -EINVAL;
          tunes_.push_back(list);
          Note("tune");
          const uint32_t freq = fe.Cache[DTV_FREQUENCY];
          auto t = fe.Transponders.find(freq);
          // A frequency without a transponder leaves the frontend off air: it never locks, and
          // LockAt stays -1.
          fe.OnAir = t != fe.Transponders.end();
          fe.Locked = false;
          fe.EventPending = true;
          // The lock time is now plus the scripted delay on the manual clock. Without a clock it
          // is 0, so the next check locks.
          fe.LockAt = fe.OnAir ? (clock_ ? clock_->NowMs() + fe.LockDelayMs : 0) : -1;
          fe.StreamId = fe.Cache.count(DTV_STREAM_ID) ? fe.Cache[DTV_STREAM_ID] : NO_STREAM_ID_FILTER;
          // The source restarts at the transponder's first packet with a fresh pacer.
          fe.Src.Pos = 0;
          fe.Src.DueAt = -1;
          fe.Src.Pacer.Reset(true);
          fe.Src.Data = nullptr;
          if (fe.OnAir) fe.Src.Data = t->second;
          UpdateAllLocked();
        } else {
          fe.Cache[p.Cmd] = p.Data;
        }
      }
      return 0;
    }
    case FE_SET_TONE:
      if (int rc = needRw()) return rc;
      Note(value == SEC_TONE_ON ? "tone on" : "tone off");
      return 0;
    case FE_SET_VOLTAGE:
      if (int rc = needRw()) return rc;
      // Any voltage other than 13 and 18 is noted as off.
      Note(value == SEC_VOLTAGE_13 ? "voltage 13" : value == SEC_VOLTAGE_18 ? "voltage 18" : "voltage off");
      return 0;
    case FE_DISEQC_SEND_MASTER_CMD: {
      if (int rc = needRw()) return rc;
      const auto* cmd = static_cast<const dvb_diseqc_master_cmd*>(arg);
      // DiSEqC messages must be 3 to 6 bytes long and are noted as two-digit hex bytes after
      // "diseqc".
      if (cmd->msg_len < 3 || cmd->msg_len > 6) return -EINVAL;
      std::string text = "diseqc";
      char b[4];
      for (int i = 0; i < cmd->msg_len; ++i) {
        std::snprintf(b, sizeof b, " %02X", cmd->msg[i]);
        text += b;
      }
      Note(text);
      return 0;
    }
    case FE_DISEQC_SEND_BURST:
      if (int rc = needRw()) return rc;
      // Anything other than SEC_MINI_B is noted as burst A.
      Note(value == SEC_MINI_B ? "burst B" : "burst A");
      return 0;
    default:
      return -ENOTTY;
  }
}

int TSimDvbKernel::DemuxIoctlLocked(TFile& f, TFrontend& fe, unsigned long request, void* arg) {
  switch (request) {
    // The size is only noted; the DVR queue limit comes from SetDvrBufferSize.
    case DMX_SET_BUFFER_SIZE:
      Note("buffer " + std::to_string(reinterpret_cast<unsigned long>(arg)));
      return 0;
    case DMX_SET_PES_FILTER: {
      const auto* p = static_cast<const dmx_pes_filter_params*>(arg);
      // Only TS tap output is accepted. PID 0x2000 selects the whole transport stream, and any
      // larger PID gives -EINVAL.
      if (p->output != DMX_OUT_TS_TAP || p->pid > 0x2000) return -EINVAL;
      // A new PES filter replaces the PID set. It starts at once only with DMX_IMMEDIATE_START;
      // otherwise DMX_START is needed.
      fe.Whole = p->pid == 0x2000;
      fe.Pids.clear();
      if (!fe.Whole) fe.Pids.insert(p->pid);
      fe.FilterSet = true;
      fe.Started = (p->flags & DMX_IMMEDIATE_START) != 0;
      Note("filter " + std::to_string(p->pid));
      break;
    }
    case DMX_ADD_PID: {
      const uint16_t pid = *static_cast<const uint16_t*>(arg);
      // Adding a PID needs an existing filter on a single PID; a filter on the whole stream
      // refuses it.
      if (!fe.FilterSet || fe.Whole || pid > 0x1FFF) return -EINVAL;
      fe.Pids.insert(pid);
      Note("add " + std::to_string(pid));
      break;
    }
    case DMX_REMOVE_PID: {
      const uint16_t pid = *static_cast<const uint16_t*>(arg);
      // Removing a PID that is not in the set fails. Removing the last one leaves the filter
      // started, with no packet passing.
      if (!fe.Pids.erase(pid)) return -EINVAL;
      Note("remove " + std::to_string(pid));
      break;
    }
    case DMX_START:
      if (!fe.FilterSet) return -EINVAL;
      fe.Started = true;
      Note("start");
      break;
    case DMX_STOP:
      fe.Started = false;
      Note("stop");
      break;
    default:
      return -ENOTTY;
  }
  // Every successful demux change updates readiness and wakes the feeder; failures return before
  // reaching this.
  UpdateAllLocked();
  feederCv_.notify_all();
  return 0;
}

int TSimDvbKernel::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = files_.find(fd);
  if (it == files_.end()) return -EBADF;
  TFile& f = *it->second;
  // Descriptors of an unplugged adapter answer -ENODEV until they are closed; a DVR takes no
  // ioctls.
  if (f.Gone) return -ENODEV;
  switch (f.Kind) {
    case TFile::TKind::Frontend: return FrontendIoctlLocked(f, *f.Fe, request, arg);
    case TFile::TKind::Demux: return DemuxIoctlLocked(f, *f.Fe, request, arg);
    case TFile::TKind::Dvr: return -ENOTTY;
  }
  return -ENOTTY;
}

ssize_t TSimDvbKernel::Read(int fd, void* buffer, size_t size) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = files_.find(fd);
  if (it == files_.end()) return -EBADF;
  TFile& f = *it->second;
  // Only DVR descriptors can be read, and errors are returned as negative errno values.
  if (f.Kind != TFile::TKind::Dvr) return -EINVAL;
  if (f.Gone) return -ENODEV;
  TFrontend& fe = *f.Fe;
  // A pending error, scripted or from an overrun, is returned once before any queued data and then
  // cleared.
  if (fe.PendingError) {
    const int e = fe.PendingError;
    fe.PendingError = 0;
    UpdateReadyLocked(f);
    return -e;
  }
  // Reads only whole packets; e.g. a request for 1000 bytes wants 940, and one below 188 wants 0,
  // which gives -EAGAIN.
  const size_t want = size - size % kPacket;
  // When unpaced, a short queue is first filled from the source up to the requested size.
  if (fe.Queued() < want && !paced_ && SourceActiveLocked(fe)) ProduceLocked(fe, want);
  const size_t n = std::min(want, fe.Queued());
  if (n == 0) {
    UpdateReadyLocked(f);
    return -EAGAIN;
  }
  std::copy_n(fe.Queue.begin() + static_cast<std::ptrdiff_t>(fe.Head), n, static_cast<uint8_t*>(buffer));
  fe.Head += n;
  // A queue that has been fully read is emptied.
  if (fe.Head == fe.Queue.size()) {
    fe.Queue.clear();
    fe.Head = 0;
  }
  packetsPlayed_ += n / kPacket;
  UpdateReadyLocked(f);
  return static_cast<ssize_t>(n);
}

// Frontend descriptors are answered from the simulation, since nothing ever writes their eventfds.
// With no clock and nothing pending, the whole set goes to the real poll instead, where frontend
// descriptors never become ready.
int TSimDvbKernel::Poll(pollfd* fds, size_t count, int timeoutMs) {
  {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<TFrontend*> fes;
    for (size_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      auto it = files_.find(fds[i].fd);
      if (it != files_.end() && it->second->Kind == TFile::TKind::Frontend) fes.push_back(it->second->Fe);
    }
    if (!fes.empty()) {
      int ready = 0;
      auto mark = [&] {
        ready = 0;
        for (size_t i = 0; i < count; ++i) {
          auto it = files_.find(fds[i].fd);
          if (it == files_.end() || it->second->Kind != TFile::TKind::Frontend) continue;
          TFrontend& fe = *it->second->Fe;
          LockedNowLocked(fe);
          // A gone frontend reports POLLERR; otherwise a pending event reports POLLPRI.
          if (it->second->Gone) fds[i].revents = POLLERR;
          else if (fe.EventPending) fds[i].revents = POLLPRI;
          if (fds[i].revents) ++ready;
        }
      };
      mark();
      // Any ready frontend answers at once, and the other descriptors in the set are then left
      // with no events.
      if (ready || !clock_) {
        if (ready) return ready;
      } else {
        // Nothing yet: time passes to the next lock, or by the timeout.
        int64_t step = timeoutMs < 0 ? INT64_MAX : timeoutMs;
        for (TFrontend* fe : fes)
          if (fe->OnAir && !fe->Locked && fe->LockAt >= 0) step = std::min(step, fe->LockAt - clock_->NowMs());
        // With no lock pending and an infinite timeout, the clock does not move.
        if (step == INT64_MAX) step = 0;
        // Advancing the manual clock takes the place of sleeping. E.g. a lock due in 300 ms with a
        // timeout of 1000 ms advances the clock by 300 ms, and mark then sees the lock's event; a
        // lock already past due gives a step of 0.
        clock_->Advance(std::max<int64_t>(0, step));
        mark();
        return ready;
      }
    }
  }
  // Real descriptors: the sim's eventfds, the caller's own.
  const int n = ::poll(fds, count, timeoutMs);
  // Errors are returned as negative errno values.
  return n >= 0 ? n : -errno;
}

// Lists the adapters under /dev/dvb and each present frontend's three nodes under its adapter
// directory, sorted and without duplicates. Other paths list nothing.
std::vector<std::string> TSimDvbKernel::ListDir(const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  std::set<std::string> out;
  for (auto& fe : frontends_) {
    if (fe->Gone) continue;
    const std::string a = "adapter" + std::to_string(fe->Spec.Adapter);
    if (path == "/dev/dvb") out.insert(a);
    if (path == "/dev/dvb/" + a) {
      const std::string n = std::to_string(fe->Spec.Frontend);
      out.insert({"demux" + n, "dvr" + n, "frontend" + n});
    }
  }
  return {out.begin(), out.end()};
}

// Serves sysfs attributes below /sys/devices/DevicePath/ for frontends that have a bus. USB
// frontends answer idVendor, idProduct and serial when one is set; PCI frontends answer vendor,
// device and the two halves of Subsystem.
std::optional<std::string> TSimDvbKernel::ReadAttribute(const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& fe : frontends_) {
    if (fe->Gone || fe->Spec.Bus.empty()) continue;
    const std::string dir = "/sys/devices/" + fe->Spec.DevicePath + "/";
    if (path.rfind(dir, 0) != 0) continue;
    const std::string name = path.substr(dir.size());
    const TSimFrontendSpec& s = fe->Spec;
    if (s.Bus == "usb") {
      if (name == "idVendor") return Hex(s.Vendor, false);
      if (name == "idProduct") return Hex(s.Product, false);
      if (name == "serial" && !s.Serial.empty()) return s.Serial;
    } else if (s.Bus == "pci") {
      if (name == "vendor") return Hex(s.Vendor, true);
      if (name == "device") return Hex(s.Product, true);
      if (name == "subsystem_vendor") return Hex(static_cast<uint16_t>(s.Subsystem >> 16), true);
      if (name == "subsystem_device") return Hex(static_cast<uint16_t>(s.Subsystem), true);
    }
  }
  return std::nullopt;
}

std::string TSimDvbKernel::RealPath(const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& fe : frontends_) {
    if (fe->Gone || fe->Spec.Bus.empty()) continue;
    const std::string link = "/sys/class/dvb/dvb" + std::to_string(fe->Spec.Adapter) + ".frontend" +
                             std::to_string(fe->Spec.Frontend) + "/device";
    if (path != link) continue;
    const std::string dir = "/sys/devices/" + fe->Spec.DevicePath;
    // For USB, the link resolves to the interface below the device directory; e.g. DevicePath
    // pci0/usb1/1-2 gives /sys/devices/pci0/usb1/1-2/1-2:1.0.
    if (fe->Spec.Bus == "usb") return dir + dir.substr(dir.rfind('/')) + ":1.0";
    return dir;
  }
  // Unknown links resolve to an empty string.
  return {};
}

std::unique_ptr<IDvbHotplugMonitor> TSimDvbKernel::OpenHotplugMonitor() {
  // With noUdev_ set there is no monitor. All monitors share the one event queue, so each event
  // goes to only one of them.
  if (noUdev_) return nullptr;
  return std::make_unique<TMonitor>(events_);
}

}  // namespace orvane::test
