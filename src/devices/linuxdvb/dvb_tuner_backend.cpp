/*
 * Drives one Linux DVB frontend together with its demux and dvr nodes. Open opens the three nodes
 * and a stop eventfd and starts a data thread that reads the dvr and passes transport stream bytes
 * to the sink; Close stops the thread and closes everything. The demux carries either one filter
 * for the whole transponder or a PES filter whose PID set follows the list that ApplyFilters
 * stores, which is programmed when the stream starts. Tune writes a property list and waits for
 * lock, and the shared tuning_ flag makes the data thread discard bytes meanwhile. ReadStats reads
 * the DVBv5 statistics, falling back to the older ioctls, and the satellite calls pass through
 * FrontendIoctl.
 */
#include "devices/linuxdvb/dvb_tuner_backend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/device_log.h"
#include "platform/sys/thread.h"
#include "si/ts_packet.h"

namespace orvane {

namespace {

// One read: up to 348 packets (64 KiB).
constexpr size_t kReadSize = 348 * kTsPacketSize;
// A dvr that fails this many reads in a row without delivering anything is
// taken as gone.
constexpr int kFailuresUntilGone = 1000;
// Used when the MaxPids option is zero or negative.
constexpr int kDefaultMaxPids = 32;

std::string ErrnoText(int e) { return std::strerror(e); }

// DMX_SET_BUFFER_SIZE, FE_SET_TONE, FE_SET_VOLTAGE and FE_DISEQC_SEND_BURST take the value itself
// as their argument, not a pointer to it.
void* AsArg(unsigned long value) { return reinterpret_cast<void*>(value); }

}  // namespace

TLinuxTunerBackend::TLinuxTunerBackend(IDvbKernel& kernel, TLinuxTunerOptions options)
    : kernel_(kernel), options_(options), whole_(options.WholeTransponder) {}

TLinuxTunerBackend::~TLinuxTunerBackend() { Close(); }

// An injected clock lets tests drive the lock timeout without waiting.
int64_t TLinuxTunerBackend::Now() const { return options_.Clock ? options_.Clock->NowMs() : SteadyMs(); }

// ---------------------------------------------------------------- open / close

bool TLinuxTunerBackend::Open(ITunerSink& sink) {
  // A second Open while open keeps the first sink. The outcome is recorded in openError_: no
  // frontend_ gives NoNode, EBUSY gives InUse, ENOENT, ENODEV and ENXIO give Gone, and anything
  // else gives Failed.
  if (IsOpen()) return true;
  openError_ = TTunerOpenError::None;
  lastError_.clear();
  if (!frontend_) {
    openError_ = TTunerOpenError::NoNode;
    lastError_ = "the adapter is not present";
    return false;
  }
  const TDvbFrontendInfo& fe = *frontend_;
  TKernelFd frontend = TKernelFd::Open(kernel_, fe.FrontendPath(), O_RDWR | O_NONBLOCK);
  if (!frontend.Valid()) {
    const int e = frontend.Error();
    if (e == EBUSY) {
      openError_ = TTunerOpenError::InUse;
      lastError_ = fe.FrontendPath() + " is in use by another program";
    } else if (e == ENOENT || e == ENODEV || e == ENXIO) {
      openError_ = TTunerOpenError::Gone;
      lastError_ = fe.FrontendPath() + " is gone";
    } else {
      openError_ = TTunerOpenError::Failed;
      lastError_ = fe.FrontendPath() + ": " + ErrnoText(e);
    }
    DeviceLog(0, "OpenDevice", lastError_);
    return false;
  }
  // The demux and dvr of the frontend's number, or the adapter's first.
  auto openNode = [&](const std::string& path, int flags) {
    TKernelFd fd = TKernelFd::Open(kernel_, path, flags);
    // The fallback swaps the path's last character for '0', so a missing adapter1/demux1 is tried
    // again as adapter1/demux0. Frontend 0 has no fallback.
    if (!fd.Valid() && fe.Frontend != 0) {
      std::string first = path;
      first.back() = '0';
      fd = TKernelFd::Open(kernel_, first, flags);
    }
    return fd;
  };
  TKernelFd demux = openNode(fe.DemuxPath(), O_RDWR | O_NONBLOCK);
  TKernelFd dvr = openNode(fe.DvrPath(), O_RDONLY | O_NONBLOCK);
  if (!demux.Valid() || !dvr.Valid()) {
    // When both nodes fail, the demux's error is the one reported. Every descriptor opened so far
    // is closed as its holder goes out of scope on return.
    const int e = !demux.Valid() ? demux.Error() : dvr.Error();
    openError_ = e == EBUSY ? TTunerOpenError::InUse : TTunerOpenError::Failed;
    lastError_ = (!demux.Valid() ? fe.DemuxPath() : fe.DvrPath()) + ": " +
                 (e == EBUSY ? std::string("in use by another program") : ErrnoText(e));
    DeviceLog(0, "OpenDevice", lastError_);
    return false;
  }
  // A failed buffer size is only logged; the tuner still opens.
  if (kernel_.Ioctl(demux.Get(), DMX_SET_BUFFER_SIZE, AsArg(options_.DemuxBufferSize)) < 0)
    DeviceLog(-1, "OpenDevice", fe.DemuxPath() + ": the demux keeps its own buffer size");
  sys::TUniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.Valid()) {
    openError_ = TTunerOpenError::Failed;
    lastError_ = std::string("eventfd: ") + ErrnoText(errno);
    return false;
  }
  // Descriptors move into members only after everything has opened, so a failed Open leaves the
  // backend closed. The thread starts last because it reads dvrFd_, stopFd_ and sink_.
  frontendFd_ = std::move(frontend);
  demuxFd_ = std::move(demux);
  dvrFd_ = std::move(dvr);
  stopFd_ = std::move(stop);
  sink_ = &sink;
  whole_ = options_.WholeTransponder;
  filterSet_ = false;
  pids_.clear();
  lost_ = false;
  running_ = true;
  thread_ = std::thread([this] { DataThread(); });
  return true;
}

void TLinuxTunerBackend::StopThread() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  // The eventfd counter cannot overflow from one write; the thread wakes.
  [[maybe_unused]] const ssize_t w = ::write(stopFd_.Get(), &one, sizeof one);
  // The join comes before Close resets the descriptors, which the thread is still polling.
  thread_.join();
  running_ = false;
}

void TLinuxTunerBackend::Close() {
  StopThread();
  // DMX_STOP is sent only when a filter was set.
  if (demuxFd_.Valid() && filterSet_) kernel_.Ioctl(demuxFd_.Get(), DMX_STOP, nullptr);
  dvrFd_.Reset();
  demuxFd_.Reset();
  frontendFd_.Reset();
  stopFd_.Reset();
  sink_ = nullptr;
  streaming_ = false;
  filterSet_ = false;
  pids_.clear();
}

// ---------------------------------------------------------------- data thread

void TLinuxTunerBackend::DataThread() {
  sys::SetThreadName("dvb-data");
  std::vector<uint8_t> buffer(kReadSize);
  int failures = 0;
  for (;;) {
    pollfd fds[2] = {{dvrFd_.Get(), POLLIN, 0}, {stopFd_.Get(), POLLIN, 0}};
    // The poll has no timeout. A poll error counts toward kFailuresUntilGone, and the stop
    // descriptor is checked before data, so a stop request wins over waiting packets.
    const int n = kernel_.Poll(fds, 2, -1);
    if (n == -EINTR) continue;
    if (n < 0) {
      readErrors_.fetch_add(1);
      if (++failures >= kFailuresUntilGone) break;
      continue;
    }
    if (fds[1].revents) break;
    if (!fds[0].revents) continue;
    const bool errorEvent = fds[0].revents & (POLLERR | POLLHUP | POLLNVAL);
    const ssize_t r = kernel_.Read(dvrFd_.Get(), buffer.data(), buffer.size());
    if (r > 0) {
      failures = 0;
      // Relaxed order suffices for these counters: they are only tallies and guard no other data.
      bytes_.fetch_add(static_cast<uint64_t>(r), std::memory_order_relaxed);
      // Bytes read while a tune is under way are counted as discarded and dropped, so the sink
      // never sees packets of the transponder being left.
      if (tuning_.load(std::memory_order_acquire)) {
        // Packets of the transponder being left: not delivered.
        discarded_.fetch_add(static_cast<uint64_t>(r), std::memory_order_relaxed);
        continue;
      }
      sink_->DeliverData(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(r)));
      continue;
    }
    // EAGAIN and EINTR are harmless unless the poll also reported an error event; then they count
    // as failures, so a hung-up dvr that keeps returning EAGAIN is taken as gone after 1000
    // rounds.
    if ((r == -EAGAIN || r == -EINTR) && !errorEvent) continue;
    // An overflow neither counts as a failure nor resets the count.
    if (r == -EOVERFLOW) {
      // The kernel's buffer ran over: what it lost is gone, the stream goes on.
      overflows_.fetch_add(1);
      continue;
    }
    // ENODEV sets the count to the limit, so the device is taken as gone at once.
    if (r == -ENODEV) {
      failures = kFailuresUntilGone;
      break;
    }
    readErrors_.fetch_add(1);
    if (++failures >= kFailuresUntilGone) break;
  }
  // A stop request ends the loop without reaching the limit, so lost_ stays false and onLost_ is
  // not called. onLost_ runs on this data thread.
  if (failures >= kFailuresUntilGone) {
    lost_ = true;
    running_ = false;
    if (onLost_) onLost_();
  }
}

// ---------------------------------------------------------------- stream and filters

bool TLinuxTunerBackend::SetWhole() {
  // The whole-transponder PID with DMX_OUT_TS_TAP sends every packet to the dvr, and
  // DMX_IMMEDIATE_START starts it at once. whole_ stays true after this, so later ProgramFilters
  // calls keep the whole transponder until Open resets it.
  dmx_pes_filter_params p{};
  p.pid = kWholeTransponderPid;
  p.input = DMX_IN_FRONTEND;
  p.output = DMX_OUT_TS_TAP;
  p.pes_type = DMX_PES_OTHER;
  p.flags = DMX_IMMEDIATE_START;
  if (kernel_.Ioctl(demuxFd_.Get(), DMX_SET_PES_FILTER, &p) < 0) return false;
  filterSet_ = true;
  pids_.clear();
  whole_ = true;
  return true;
}

bool TLinuxTunerBackend::ProgramFilters() {
  if (!demuxFd_.Valid()) return false;
  // In whole mode a filter that is set and streaming is left alone; otherwise the whole filter is
  // set again.
  if (whole_) return (filterSet_ && streaming_) || SetWhole();
  // The PAT always: the device counts new PATs.
  std::set<uint16_t> wanted(wanted_.begin(), wanted_.end());
  // PIDs are 13 bits, so anything above 0x1FFF is dropped. The limit counts the PAT too: with
  // MaxPids 0 the limit is 32, and 32 requested PIDs plus PID 0 make 33, which falls back to the
  // whole transponder.
  wanted.insert(0);
  std::erase_if(wanted, [](uint16_t pid) { return pid > 0x1FFF; });
  const size_t limit = options_.MaxPids > 0 ? size_t(options_.MaxPids) : size_t(kDefaultMaxPids);
  auto fallBack = [&](const char* why) {
    fallbacks_.fetch_add(1);
    DeviceLog(-1, "ApplyFilters", std::string(why) + ": the whole transponder instead");
    // The current filter is stopped before the whole-transponder filter replaces it.
    if (filterSet_) kernel_.Ioctl(demuxFd_.Get(), DMX_STOP, nullptr);
    filterSet_ = false;
    return SetWhole();
  };
  if (wanted.size() > limit) return fallBack("more PIDs than the frontend filters");
  if (!filterSet_) {
    dmx_pes_filter_params p{};
    // The std::set is ordered, so the first filter is made with the lowest wanted PID.
    p.pid = *wanted.begin();
    p.input = DMX_IN_FRONTEND;
    p.output = DMX_OUT_TS_TAP;
    p.pes_type = DMX_PES_OTHER;
    p.flags = DMX_IMMEDIATE_START;
    if (kernel_.Ioctl(demuxFd_.Get(), DMX_SET_PES_FILTER, &p) < 0) return fallBack("DMX_SET_PES_FILTER failed");
    filterSet_ = true;
    pids_ = {*wanted.begin()};
  }
  for (auto it = pids_.begin(); it != pids_.end();) {
    // Unwanted PIDs are removed, except that the last one left is kept, because a filter must hold
    // at least one PID.
    if (wanted.count(*it) || pids_.size() == 1) {
      ++it;
      continue;
    }
    uint16_t pid = *it;
    kernel_.Ioctl(demuxFd_.Get(), DMX_REMOVE_PID, &pid);
    it = pids_.erase(it);
  }
  // Any failed add falls back to the whole transponder. With pids_ {0, 100, 200} and wanted {0,
  // 100, 300}, 200 is removed and 300 is added, leaving {0, 100, 300}.
  for (uint16_t pid : wanted) {
    if (pids_.count(pid)) continue;
    uint16_t arg = pid;
    if (kernel_.Ioctl(demuxFd_.Get(), DMX_ADD_PID, &arg) < 0) return fallBack("DMX_ADD_PID failed");
    pids_.insert(pid);
  }
  // The first PID may be one no longer wanted (a filter keeps at least one).
  if (!wanted.count(*pids_.begin()) && pids_.size() > 1) {
    uint16_t pid = *pids_.begin();
    kernel_.Ioctl(demuxFd_.Get(), DMX_REMOVE_PID, &pid);
    pids_.erase(pids_.begin());
  }
  return true;
}

bool TLinuxTunerBackend::StartStream() {
  if (!IsOpen()) return false;
  if (streaming_) return true;
  bool ok;
  // A filter that already exists is resumed with DMX_START; otherwise ProgramFilters creates it,
  // and DMX_IMMEDIATE_START starts it.
  if (filterSet_)
    ok = kernel_.Ioctl(demuxFd_.Get(), DMX_START, nullptr) >= 0;
  else
    ok = ProgramFilters();
  streaming_ = ok;
  if (!ok) DeviceLog(-1, "StartStream", "the demux filter could not be started");
  return ok;
}

bool TLinuxTunerBackend::StopStream() {
  if (!IsOpen() || !streaming_) return true;
  // streaming_ is cleared even if DMX_STOP fails. The filter stays set, so the next StartStream
  // uses DMX_START.
  streaming_ = false;
  return !filterSet_ || kernel_.Ioctl(demuxFd_.Get(), DMX_STOP, nullptr) >= 0;
}

bool TLinuxTunerBackend::ApplyFilters(std::span<const uint16_t> pids) {
  // The list is always stored, so it is applied at the next start or the next Open. With the
  // WholeTransponder option it is never programmed.
  wanted_.assign(pids.begin(), pids.end());
  if (!IsOpen() || options_.WholeTransponder) return true;
  if (!streaming_ && !filterSet_) return true;  // programmed when the stream starts
  return ProgramFilters();
}

// ---------------------------------------------------------------- tuning

bool TLinuxTunerBackend::Tune(const TTuningRecord& record, bool) {
  if (!frontend_) return false;
  // A mapper set on the backend takes precedence over the default mapping, which draws on the
  // frontend's delivery systems and the Annex option. The second parameter is ignored.
  const TDtvProperties list =
      mapper_ ? mapper_(record, *frontend_) : DefaultTuneProperties(record, frontend_->DeliverySystems, options_.Annex);
  if (list.empty()) {
    lastError_ = "the frontend has no delivery system for " + std::string(TunerTypeName(record.TunerType));
    DeviceLog(-1, "SetTuner", lastError_);
    return false;
  }
  return TuneProperties(list);
}

bool TLinuxTunerBackend::TuneProperties(const TDtvProperties& list) {
  // The kernel takes at most DTV_IOCTL_MAX_MSGS properties in one call, so longer lists are
  // refused.
  if (!IsOpen() || list.empty() || list.size() > DTV_IOCTL_MAX_MSGS) return false;
  std::vector<dtv_property> props(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    props[i].cmd = list[i].Cmd;
    props[i].u.data = list[i].Data;
  }
  dtv_properties all{static_cast<uint32_t>(props.size()), props.data()};
  // Nothing of the old transponder reaches the sink once the tune starts.
  tuning_.store(true, std::memory_order_release);
  const int rc = kernel_.Ioctl(frontendFd_.Get(), FE_SET_PROPERTY, &all);
  bool ok = rc >= 0;
  if (!ok) {
    lastError_ = "FE_SET_PROPERTY: " + ErrnoText(-rc);
    DeviceLog(-1, "SetTuner", lastError_);
  } else {
    ok = WaitForLock();
    if (!ok) {
      lastError_ = "no lock within " + std::to_string(options_.LockTimeoutMs) + " ms";
      DeviceLog(-1, "SetTuner", lastError_);
    }
  }
  tuning_.store(false, std::memory_order_release);
  return ok;
}

bool TLinuxTunerBackend::WaitForLock() {
  // A negative timeout counts as 0, which gives one status read and then false. The wait is in
  // slices of at most 100 ms: a 250 ms timeout polls for 100, 100 and 50 ms, reading the status
  // before each poll and once more at the deadline.
  const int64_t deadline = Now() + std::max(0, options_.LockTimeoutMs);
  for (;;) {
    fe_status_t status{};
    if (kernel_.Ioctl(frontendFd_.Get(), FE_READ_STATUS, &status) >= 0 && (status & FE_HAS_LOCK)) return true;
    const int64_t left = deadline - Now();
    if (left <= 0) return false;
    pollfd fd{frontendFd_.Get(), POLLPRI, 0};
    const int n = kernel_.Poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, 100)));
    if (n > 0 && (fd.revents & POLLPRI)) {
      // Drain the events; the status is read again above.
      dvb_frontend_event ev{};
      // Up to 32 queued events are drained so that POLLPRI does not stay raised; only the status
      // read decides the lock.
      for (int i = 0; i < 32 && kernel_.Ioctl(frontendFd_.Get(), FE_GET_EVENT, &ev) >= 0; ++i) {
      }
    }
    // A timeout (0) or EINTR only loops back; any other poll error gives up.
    if (n < 0 && n != -EINTR) return false;
  }
}

// ---------------------------------------------------------------- signal

TDvbSignalStats TLinuxTunerBackend::ReadStats() {
  TDvbSignalStats s;
  if (!IsOpen()) return s;
  fe_status_t status{};
  if (kernel_.Ioctl(frontendFd_.Get(), FE_READ_STATUS, &status) >= 0) s.Status = status;
  // All eight statistics come from one FE_GET_PROPERTY call. Only the first entry of each is used,
  // and a length of 0 or above MAX_DTV_STATS counts as absent.
  dtv_property p[8]{};
  const uint32_t cmds[8] = {DTV_STAT_SIGNAL_STRENGTH,     DTV_STAT_CNR,
                            DTV_STAT_PRE_ERROR_BIT_COUNT, DTV_STAT_PRE_TOTAL_BIT_COUNT,
                            DTV_STAT_POST_ERROR_BIT_COUNT, DTV_STAT_POST_TOTAL_BIT_COUNT,
                            DTV_STAT_ERROR_BLOCK_COUNT,   DTV_STAT_TOTAL_BLOCK_COUNT};
  for (int i = 0; i < 8; ++i) p[i].cmd = cmds[i];
  dtv_properties all{8, p};
  auto first = [](const dtv_property& q) -> const dtv_stats* {
    return q.u.st.len > 0 && q.u.st.len <= MAX_DTV_STATS ? &q.u.st.stat[0] : nullptr;
  };
  auto counter = [&](int i) -> std::optional<uint64_t> {
    const dtv_stats* st = first(p[i]);
    if (!st || st->scale != FE_SCALE_COUNTER) return std::nullopt;
    return st->uvalue;
  };
  if (kernel_.Ioctl(frontendFd_.Get(), FE_GET_PROPERTY, &all) >= 0) {
    if (const dtv_stats* st = first(p[0])) {
      // Decibel values come in thousandths, so -45500 gives -45.5 dBm; relative values run from 0
      // to 65535 and map onto 0 to 1.
      if (st->scale == FE_SCALE_DECIBEL) s.StrengthDbm = st->svalue / 1000.0;
      if (st->scale == FE_SCALE_RELATIVE) s.StrengthRelative = st->uvalue / 65535.0;
    }
    if (const dtv_stats* st = first(p[1])) {
      if (st->scale == FE_SCALE_DECIBEL) s.CnrDb = st->svalue / 1000.0;
      if (st->scale == FE_SCALE_RELATIVE) s.CnrRelative = st->uvalue / 65535.0;
    }
    // Both values must be counters and the total must be nonzero: 12 error bits of 1,000,000 give
    // 1.2e-5.
    auto ratio = [&](int err, int total) -> std::optional<double> {
      auto e = counter(err), t = counter(total);
      if (!e || !t || *t == 0) return std::nullopt;
      return double(*e) / double(*t);
    };
    s.PreBer = ratio(2, 3);
    s.PostBer = ratio(4, 5);
    s.ErrorBlocks = counter(6);
    s.TotalBlocks = counter(7);
  }
  // The older ioctls are tried only when neither strength nor CNR came back in any scale, and
  // Legacy marks a result that came from them.
  if (!s.StrengthDbm && !s.StrengthRelative && !s.CnrDb && !s.CnrRelative) {
    // Drivers without the statistics API.
    uint16_t strength = 0, snr = 0;
    if (kernel_.Ioctl(frontendFd_.Get(), FE_READ_SIGNAL_STRENGTH, &strength) >= 0) {
      s.StrengthRelative = strength / 65535.0;
      s.Legacy = true;
    }
    if (kernel_.Ioctl(frontendFd_.Get(), FE_READ_SNR, &snr) >= 0) {
      s.CnrRelative = snr / 65535.0;
      s.Legacy = true;
    }
  }
  return s;
}

TSignalStatus TLinuxTunerBackend::Signal() {
  const TDvbSignalStats s = ReadStats();
  TSignalStatus out;
  // The presence, lock and percent values come from TDvbSignalStats's own methods.
  out.Present = s.Present();
  out.Locked = s.Locked();
  out.Level = s.LevelPercent();
  out.Quality = s.QualityPercent();
  return out;
}

bool TLinuxTunerBackend::GetPLPInfo(int& current, std::vector<int>& ids) {
  // Works only on a frontend that offers DVB-T2.
  if (!IsOpen() || !frontend_ || !frontend_->Offers(SYS_DVBT2)) return false;
  dtv_property p{};
  p.cmd = DTV_STREAM_ID;
  dtv_properties all{1, &p};
  if (kernel_.Ioctl(frontendFd_.Get(), FE_GET_PROPERTY, &all) < 0) return false;
  // NO_STREAM_ID_FILTER gives -1; otherwise the low 8 bits are the PLP id, so 0x0105 gives 5. ids
  // thus holds at most one id.
  current = p.u.data == NO_STREAM_ID_FILTER ? -1 : static_cast<int>(p.u.data & 0xFF);
  // The API names the PLP being received, not the list the signal offers.
  ids.clear();
  if (current >= 0) ids.push_back(current);
  return true;
}

// ---------------------------------------------------------------- satellite equipment

bool TLinuxTunerBackend::FrontendIoctl(unsigned long request, void* arg, const char* what) {
  if (!IsOpen()) return false;
  const int rc = kernel_.Ioctl(frontendFd_.Get(), request, arg);
  // Every satellite call logs its failures under "SendDiSEqC".
  if (rc < 0) DeviceLog(-1, "SendDiSEqC", std::string(what) + ": " + ErrnoText(-rc));
  return rc >= 0;
}

bool TLinuxTunerBackend::FrontendValue(unsigned long request, unsigned long value, const char* what) {
  return FrontendIoctl(request, AsArg(value), what);
}

bool TLinuxTunerBackend::SendDiSEqC(std::span<const uint8_t> message) {
  // Between 3 and 6 bytes are accepted; 6 is the size of dvb_diseqc_master_cmd's message buffer.
  if (message.size() < 3 || message.size() > 6) return false;
  dvb_diseqc_master_cmd cmd{};
  std::copy(message.begin(), message.end(), cmd.msg);
  cmd.msg_len = static_cast<uint8_t>(message.size());
  return FrontendIoctl(FE_DISEQC_SEND_MASTER_CMD, &cmd, "FE_DISEQC_SEND_MASTER_CMD");
}

bool TLinuxTunerBackend::SendToneBurst(TToneBurst burst) {
  // Anything but B sends burst A.
  return FrontendValue(FE_DISEQC_SEND_BURST, burst == TToneBurst::B ? SEC_MINI_B : SEC_MINI_A, "FE_DISEQC_SEND_BURST");
}

bool TLinuxTunerBackend::SetTone(bool on) {
  return FrontendValue(FE_SET_TONE, on ? SEC_TONE_ON : SEC_TONE_OFF, "FE_SET_TONE");
}

bool TLinuxTunerBackend::SetVoltage(TLnbVoltage v) {
  // Any value other than V13 or V18 turns the LNB voltage off.
  const unsigned long value = v == TLnbVoltage::V13 ? SEC_VOLTAGE_13 : v == TLnbVoltage::V18 ? SEC_VOLTAGE_18
                                                                                             : SEC_VOLTAGE_OFF;
  return FrontendValue(FE_SET_VOLTAGE, value, "FE_SET_VOLTAGE");
}

}  // namespace orvane
