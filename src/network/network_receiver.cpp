/*
 * Runs the two receiver threads. The datagram loop reads batches with recvmmsg, passes each
 * datagram to a TRtpReorder under sinkLock_, and flushes held datagrams when their reorder
 * deadline passes. The TCP loop accepts one connection at a time and hands its bytes straight to
 * the sink. Both loops end when the stop event is signalled, and Stop joins the thread. Counters
 * kept by the thread are copied into stats_ under statsLock_ by Publish or Deliver, so Stats reads
 * a consistent snapshot from any thread.
 */
#include "network/network_receiver.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "platform/sys/thread.h"
#include "si/ts_packet.h"

namespace orvane {

// ---------------------------------------------------------------- UDP

TDatagramReceiver::TDatagramReceiver(sys::TUniqueFd socket, size_t bufferBytes, int reorderTimeoutMs, int priority)
    : socket_(std::move(socket)),
      bufferBytes_(std::clamp<size_t>(bufferBytes, kTsPacketSize, kMaxDatagram)),
      priority_(priority),
      reorder_(reorderTimeoutMs, [this](std::span<const uint8_t> payload) {
        // sinkLock_ is held by the caller of Push/Flush.
        if (sink_) sink_->DeliverData(payload);
      }) {}

// Stop joins the thread before reorder_, buffers_ and the socket it uses are destroyed.
TDatagramReceiver::~TDatagramReceiver() { Stop(); }

bool TDatagramReceiver::Start() {
  // A second Start while running succeeds without doing anything. The stop event is cleared only
  // here, so a Signal left from an earlier Stop cannot end the new thread at once.
  if (thread_.joinable()) return true;
  if (!socket_.Valid() || !stop_.Valid()) return false;
  stop_.Clear();
  // One buffer per batch slot, all the same size; Run grows them together after a truncation.
  buffers_.assign(kBatch, std::vector<uint8_t>(bufferBytes_));
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TDatagramReceiver::Stop() {
  // Does nothing when the receiver never started or has already stopped. The signal wakes the wait
  // in Run, and join blocks until the loop has returned.
  if (!thread_.joinable()) return;
  stop_.Signal();
  thread_.join();
}

void TDatagramReceiver::SetSink(ITunerSink* sink) {
  std::lock_guard<std::mutex> guard(sinkLock_);
  sink_ = sink;
}

TReceiverStats TDatagramReceiver::Stats() const {
  std::lock_guard<std::mutex> guard(statsLock_);
  return stats_;
}

// Slices the reorder counters into the TRtpStats base of stats_, then adds the receiver's own
// fields. Only the receiver thread calls this, so reorder_ is read without sinkLock_.
void TDatagramReceiver::Publish() {
  std::lock_guard<std::mutex> guard(statsLock_);
  static_cast<TRtpStats&>(stats_) = reorder_.Stats();
  stats_.ReadErrors = readErrors_;
  stats_.BufferBytes = static_cast<int>(bufferBytes_);
}

void TDatagramReceiver::Run() {
  sys::SetThreadName("orvane-rtp");
  mmsghdr msgs[kBatch];
  iovec iovs[kBatch];
  const int fds[] = {socket_.Get()};
  for (;;) {
    int timeout = 1000;
    // The wait ends at the earliest held datagram's deadline so Flush can release it on time, is
    // capped at one second, and is 0 once the deadline has passed. For example, a deadline 40 ms
    // away gives a 40 ms timeout.
    const int64_t deadline = reorder_.NextDeadline();
    if (deadline >= 0) timeout = static_cast<int>(std::clamp<int64_t>(deadline - SteadyMs(), 0, 1000));
    // As this loop treats the result: -2 is the stop event, -3 a wait error, -1 the timeout, and
    // anything else means the socket is readable.
    const int w = sys::WaitReadable(fds, stop_.Fd(), timeout);
    if (w == -2) break;
    if (w == -3) {
      ++readErrors_;
      Publish();
      continue;
    }
    // A timeout with no datagram releases held datagrams whose wait is over. Without a sink
    // nothing is flushed, so they stay held.
    if (w == -1) {
      std::lock_guard<std::mutex> guard(sinkLock_);
      if (sink_) reorder_.Flush(SteadyMs());
      Publish();
      continue;
    }
    // The iovecs and headers are rebuilt every round, because a resize may have moved the buffers
    // and recvmmsg writes its lengths and flags into the headers.
    for (int i = 0; i < kBatch; ++i) {
      iovs[i] = {buffers_[i].data(), buffers_[i].size()};
      std::memset(&msgs[i], 0, sizeof msgs[i]);
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_DONTWAIT takes only what is already queued, up to kBatch datagrams. MSG_TRUNC makes the
    // reported length the full datagram size, so an oversized datagram can be detected.
    const int n = ::recvmmsg(socket_.Get(), msgs, kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n < 0) {
      // A wake with nothing to read, or an interruption, is not counted as an error.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ++readErrors_;
      continue;
    }
    bool grow = false;
    {
      std::lock_guard<std::mutex> guard(sinkLock_);
      const int64_t now = SteadyMs();
      // When the sink went away since the last batch, held datagrams and the expected number are
      // dropped. The next stream then neither waits for the old sequence numbers nor counts them
      // as lost.
      if (!sink_ && hadSink_) reorder_.Reset();  // the next stream starts its own order
      hadSink_ = sink_ != nullptr;
      for (int i = 0; i < n; ++i) {
        const size_t len = msgs[i].msg_len;
        if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) || len > buffers_[i].size()) {
          // Lost: the datagram did not fit. The next ones will.
          ++reorder_.MutableStats().Truncated;
          grow = true;
          continue;
        }
        // Without a sink the datagram is only counted, and the reorder state is left untouched.
        if (!sink_) {
          ++reorder_.MutableStats().Idle;
          continue;
        }
        reorder_.Push(std::span<const uint8_t>(buffers_[i].data(), len), now);
      }
    }
    // Buffers grow by one TS packet per batch that had a truncation, outside the lock because only
    // this thread uses them. For example, 1316 bytes becomes 1504, then 1692, until datagrams fit
    // or 65536 is reached.
    if (grow && bufferBytes_ < kMaxDatagram) {
      bufferBytes_ = std::min(kMaxDatagram, bufferBytes_ + kTsPacketSize);
      for (auto& b : buffers_) b.resize(bufferBytes_);
    }
    Publish();
  }
  // The last Publish makes Stats after Stop include everything counted up to the end.
  Publish();
}

// ---------------------------------------------------------------- TCP

TTcpStreamReceiver::TTcpStreamReceiver(sys::TUniqueFd listening, int receiveBufferBytes, int priority)
    : listen_(std::move(listening)), receiveBuffer_(receiveBufferBytes), priority_(priority) {}

TTcpStreamReceiver::~TTcpStreamReceiver() { Stop(); }

bool TTcpStreamReceiver::Start() {
  if (thread_.joinable()) return true;
  if (!listen_.Valid() || !stop_.Valid()) return false;
  stop_.Clear();
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TTcpStreamReceiver::Stop() {
  if (!thread_.joinable()) return;
  stop_.Signal();
  thread_.join();
}

void TTcpStreamReceiver::SetSink(ITunerSink* sink) {
  std::lock_guard<std::mutex> guard(sinkLock_);
  sink_ = sink;
}

TReceiverStats TTcpStreamReceiver::Stats() const {
  std::lock_guard<std::mutex> guard(statsLock_);
  return stats_;
}

// The sink is called under sinkLock_ so that SetSink waits for it. The counters are updated under
// statsLock_ only after sinkLock_ is released, so the two locks are never held together.
void TTcpStreamReceiver::Deliver(std::span<const uint8_t> data) {
  bool delivered = false;
  {
    std::lock_guard<std::mutex> guard(sinkLock_);
    if (sink_) {
      sink_->DeliverData(data);
      delivered = true;
    }
  }
  std::lock_guard<std::mutex> guard(statsLock_);
  if (delivered) stats_.Bytes += data.size();
  else ++stats_.Idle;
}

void TTcpStreamReceiver::Run() {
  sys::SetThreadName("orvane-rtp-tcp");
  constexpr size_t kChunk = 1316;
  // A read takes at most 1316 bytes. The 12 extra bytes hold the tail of an RTP packet whose
  // header pushed payload past the first read.
  uint8_t buf[kChunk + 12];
  for (;;) {
    const int lfds[] = {listen_.Get()};
    // Waits without a timeout, so only a connection or the stop event ends the wait. Any other
    // result goes back to waiting.
    const int w = sys::WaitReadable(lfds, stop_.Fd(), -1);
    if (w == -2) return;
    if (w != 0) continue;
    // conn closes when it leaves scope at the end of this iteration, so connections are served one
    // at a time.
    sys::TUniqueFd conn(::accept4(listen_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!conn.Valid()) continue;
    if (receiveBuffer_ > 0) sys::SetReceiveBuffer(conn.Get(), receiveBuffer_);
    {
      std::lock_guard<std::mutex> guard(statsLock_);
      ++stats_.Connections;
    }
    const int cfds[] = {conn.Get()};
    for (;;) {
      const int r = sys::WaitReadable(cfds, stop_.Fd(), -1);
      if (r == -2) return;
      if (r != 0) break;
      const ssize_t n = ::recv(conn.Get(), buf, kChunk, MSG_DONTWAIT);
      // A return of 0 means the server closed. Both that and an error go back to accept, and only
      // the error is counted.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        std::lock_guard<std::mutex> guard(statsLock_);
        if (n < 0) ++stats_.ReadErrors;
        break;  // back to waiting for a connection
      }
      size_t len = static_cast<size_t>(n);
      // A full first read that starts with these two header bytes and has the sync byte right
      // after a 12-byte header is taken as RTP. It holds 12 header bytes and 1304 payload bytes,
      // with 12 payload bytes still unread.
      if (len == kChunk && buf[0] == 0x80 && buf[1] == 0x21 && buf[12] == kTsSyncByte) {
        // An RTP packet: the rest of its payload follows the 12-byte header.
        size_t more = 0;
        while (more < 12) {
          // Waits up to 100 ms for each piece of the missing 12 bytes. A timeout or close stops
          // the wait.
          if (!sys::WaitFd(conn.Get(), POLLIN, 100)) break;
          const ssize_t m = ::recv(conn.Get(), buf + kChunk + more, 12 - more, MSG_DONTWAIT);
          if (m <= 0) break;
          more += static_cast<size_t>(m);
        }
        if (more == 12) {
          Deliver(std::span<const uint8_t>(buf + 12, kChunk));
          continue;
        }
        // When the packet stayed incomplete, everything is delivered raw with its header: 1316
        // plus the bytes that did arrive.
        len += more;
      }
      Deliver(std::span<const uint8_t>(buf, len));
    }
  }
}

}  // namespace orvane
