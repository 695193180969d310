#pragma once
// TRTSPSend: the small RTSP request/response client of the RTSP device. One
// control connection (reconnected before a request when the server closed
// it), requests with CSeq and Session, responses read with a read timeout
// and caps on everything the server controls (header count and line length,
// body size, interim 1xx answers).
//
// Threads: one exchange at a time (the lock is held for the exchange); the
// keep-alive thread and the main thread share a client. Abort may be called
// from any thread and ends an exchange that waits.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/net_socket.h"
#include "platform/sys/unique_fd.h"

namespace orvane {

struct TRtspResponse {
  int Code = 0;  // 0: the server's first line was no status line
  std::string Reason;
  std::vector<std::string> Headers;  // as received (folded lines joined)
  std::string Body;
  int CSeq = -1;
  std::string Session;              // without ";timeout=..."
  std::optional<int> Timeout;       // seconds from ";timeout="
  std::string StreamId;             // "com.ses.streamID:"
  std::string Server;               // "Server:"
  int64_t ContentLength = 0;
};

// Where a response is read from: a socket in the client, memory in tests and
// the fuzz target.
class IRtspInput {
 public:
  enum class TRead { Ok, TooLong, Closed, Timeout };
  virtual ~IRtspInput() = default;
  // One line without its CR LF (a bare LF ends it too); TooLong when no line
  // end came within maxBytes.
  virtual TRead ReadLine(std::string& line, size_t maxBytes) = 0;
  // Exactly n bytes appended to out.
  virtual TRead ReadBytes(std::string& out, size_t n) = 0;
};

// Limits on what a server may send.
struct TRtspLimits {
  static constexpr size_t kMaxLine = 4096;
  static constexpr int kMaxHeaders = 64;
  static constexpr int64_t kMaxBody = 64 * 1024;
  static constexpr int kMaxInterim = 8;      // "100 Continue" answers before the real one
  static constexpr int kMaxBlankLines = 16;  // blank lines before the status line
};

// Reads one response. False with a reason in error when the input failed or
// broke a limit; out holds what was read until then.
bool ReadRtspResponse(IRtspInput& in, TRtspResponse& out, std::string& error);

// A response held in memory.
class TMemoryRtspInput : public IRtspInput {
 public:
  explicit TMemoryRtspInput(std::string_view data) : data_(data) {}
  TRead ReadLine(std::string& line, size_t maxBytes) override;
  TRead ReadBytes(std::string& out, size_t n) override;

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Splits "rtsp://host[:port]/..." into host and port (554 when none).
bool SplitRtspUrl(const std::string& url, std::string& host, uint16_t& port);

class TRTSPSend {
 public:
  TRTSPSend();
  ~TRTSPSend();
  TRTSPSend(const TRTSPSend&) = delete;
  TRTSPSend& operator=(const TRTSPSend&) = delete;

  // Sends method to url with the extra header lines; true when a response was
  // read without a socket error (the caller then looks at Code()).
  bool Exchange(const std::string& method, const std::string& url, const std::vector<std::string>& extra = {});
  // Ends a waiting exchange and closes the connection (any thread).
  void Abort();

  void SetReadTimeout(int ms) { readTimeout_ = ms; }
  int ReadTimeout() const { return readTimeout_; }
  void SetConnectTimeout(int ms) { connectTimeout_ = ms; }
  void SetPostPause(int ms) { postPause_ = ms; }
  int SessionTimeout() const { return sessionTimeout_; }
  void SetSessionTimeout(int s) { sessionTimeout_ = s; }
  const std::string& SessionId() const { return session_; }
  void SetSessionId(std::string id) { session_ = std::move(id); }
  int CSeq() const { return cseq_; }

  // The last response.
  int Code() const { return response_.Code; }
  const std::string& Reason() const { return response_.Reason; }
  const TRtspResponse& Response() const { return response_; }
  const std::string& ServerName() const { return server_; }
  const std::string& StreamId() const { return streamId_; }
  // Why the last exchange failed (empty when it did not).
  const std::string& Error() const { return error_; }
  // The last exchange found the connection closed by the server and could
  // not connect again (the session is lost).
  bool ConnectionReset() const { return reset_; }
  // Requests sent (every exchange that reached the server).
  uint64_t Requests() const { return requests_; }

 private:
  bool Connect(const std::string& host, uint16_t port);

  std::mutex lock_;  // one exchange at a time
  std::atomic<int> readTimeout_{20000};
  int connectTimeout_ = 5000;
  int postPause_ = 0;
  int sessionTimeout_ = 60;
  int cseq_ = 0;
  std::string session_;
  std::string host_;
  uint16_t port_ = 554;
  sys::TUniqueFd fd_;
  sys::TStopEvent abort_;
  TRtspResponse response_;
  std::string server_, streamId_, error_;
  bool reset_ = false;
  uint64_t requests_ = 0;
};

}  // namespace orvane
