#pragma once
// The receiver threads of the network devices. A TDatagramReceiver reads a
// UDP socket (RTP or plain TS datagrams, reordered by TRtpReorder) and hands
// the transport stream to its sink; a TTcpStreamReceiver accepts one TCP
// connection from a server on the RTP port and reads the stream from it.
//
// Threads: Start, Stop and SetSink on the device's thread; the receiver
// thread reads, reorders and delivers. sinkLock_ guards the sink and is held
// while delivering, so SetSink(nullptr) returns only after a delivery that
// was running has finished. The stop event ends the thread's wait.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/tuner_backend.h"
#include "network/rtp_reorder.h"
#include "platform/sys/net_socket.h"
#include "platform/sys/unique_fd.h"

namespace orvane {

// What a receiver counts: the reorder counters and the socket's.
struct TReceiverStats : TRtpStats {
  uint64_t ReadErrors = 0;
  uint64_t Connections = 0;  // TCP: connections accepted
  int BufferBytes = 0;       // datagram buffer in use
};

class INetworkReceiver {
 public:
  virtual ~INetworkReceiver() = default;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // The stream goes to sink from now on (null: nowhere). Waits for a running delivery.
  virtual void SetSink(ITunerSink* sink) = 0;
  virtual TReceiverStats Stats() const = 0;
  virtual bool Running() const = 0;
};

class TDatagramReceiver : public INetworkReceiver {
 public:
  static constexpr size_t kMaxDatagram = 65536;
  static constexpr int kBatch = 16;

  // bufferBytes: initial datagram buffer (grown by 188 bytes after a datagram
  // that did not fit, up to kMaxDatagram). priority: the entry's -2..2.
  TDatagramReceiver(sys::TUniqueFd socket, size_t bufferBytes, int reorderTimeoutMs, int priority = 0);
  ~TDatagramReceiver() override;
  bool Start() override;
  void Stop() override;
  void SetSink(ITunerSink* sink) override;
  TReceiverStats Stats() const override;
  bool Running() const override { return thread_.joinable(); }
  int Fd() const { return socket_.Get(); }

 private:
  void Run();
  void Publish();

  sys::TUniqueFd socket_;
  size_t bufferBytes_;
  int priority_;
  sys::TStopEvent stop_;
  std::thread thread_;
  // Receiver thread only.
  TRtpReorder reorder_;
  std::vector<std::vector<uint8_t>> buffers_;
  uint64_t readErrors_ = 0;
  // Guards sink_; held while delivering.
  mutable std::mutex sinkLock_;
  ITunerSink* sink_ = nullptr;
  bool hadSink_ = false;  // receiver thread: a sink was there at the last datagram
  // Guards the published counters.
  mutable std::mutex statsLock_;
  TReceiverStats stats_;
};

// The stream over TCP (the recording service with TCP chosen): the socket
// listens on the RTP port, the server connects and sends the stream, raw or
// as RTP packets of 1316 bytes of payload with a 12-byte header.
class TTcpStreamReceiver : public INetworkReceiver {
 public:
  TTcpStreamReceiver(sys::TUniqueFd listening, int receiveBufferBytes, int priority = 0);
  ~TTcpStreamReceiver() override;
  bool Start() override;
  void Stop() override;
  void SetSink(ITunerSink* sink) override;
  TReceiverStats Stats() const override;
  bool Running() const override { return thread_.joinable(); }

 private:
  void Run();
  void Deliver(std::span<const uint8_t> data);

  sys::TUniqueFd listen_;
  int receiveBuffer_;
  int priority_;
  sys::TStopEvent stop_;
  std::thread thread_;
  mutable std::mutex sinkLock_;
  ITunerSink* sink_ = nullptr;
  mutable std::mutex statsLock_;
  TReceiverStats stats_;
};

}  // namespace orvane
