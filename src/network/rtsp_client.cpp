/*
 * Parses RTSP responses and sends requests over one reused control connection. ReadRtspResponse
 * reads through IRtspInput, so it works the same on a socket (one deadline per response) or on a
 * string. TRTSPSend::Exchange runs one request at a time under a mutex and reconnects when the
 * server or connection changed. It builds each request with the running CSeq and the stored
 * session, and keeps the session, timeout, stream id and server name from the answers for later
 * requests. Abort from another thread ends a wait and makes the next exchange start on a new
 * connection.
 */
#include "network/rtsp_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <thread>

#include "common/clock.h"
#include "devices/device_log.h"
#include "network/net_text.h"

namespace orvane {

// ---------------------------------------------------------------- response

namespace {

// Parses a leading decimal number and ignores what follows, so "30;x" gives 30. Text that does not
// start with a number gives def.
int ParseInt(std::string_view s, int def) {
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() ? v : def;
}

// A value of only blanks trims to empty.
std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  s.remove_prefix(b);
  return s.substr(0, s.find_last_not_of(" \t") + 1);
}

// Ok has no error text.
const char* ReadText(IRtspInput::TRead r) {
  switch (r) {
    case IRtspInput::TRead::TooLong: return "a line longer than 4096 bytes";
    case IRtspInput::TRead::Closed: return "the server closed the connection";
    case IRtspInput::TRead::Timeout: return "no answer in time";
    default: return "";
  }
}

// Header names compare case-insensitively, and values are trimmed; a line without a colon is
// ignored. For example, "Session: AB12;timeout=60" gives Session "AB12" and Timeout 60, while a
// timeout of 0 or one that is not a number leaves Timeout unset.
void TakeHeader(TRtspResponse& out, const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  const std::string name = LowerAscii(Trim(std::string_view(line).substr(0, colon)));
  const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
  if (name == "cseq") {
    out.CSeq = ParseInt(value, -1);
  } else if (name == "session") {
    const size_t t = value.find(";timeout=");
    out.Session = CleanNetText(value.substr(0, t), 128);
    if (t != std::string_view::npos) {
      const int s = ParseInt(value.substr(t + 9), -1);
      if (s > 0) out.Timeout = s;
    }
  } else if (name == "content-length") {
    out.ContentLength = ParseInt(value, -1);
  } else if (name == "com.ses.streamid") {
    // It goes into the next URLs ("stream=ID"): letters and digits only.
    out.StreamId.clear();
    // Keeps the first 32 letters and digits and drops every other character.
    for (char c : value)
      if (std::isalnum(static_cast<unsigned char>(c)) && out.StreamId.size() < 32) out.StreamId += c;
  } else if (name == "server") {
    out.Server = CleanNetText(value, 128);
  }
}

}  // namespace

// The answer starts from a default response. Interim answers with code 100 are read and passed
// over, up to kMaxInterim of them, and the header list is rebuilt for each answer.
bool ReadRtspResponse(IRtspInput& in, TRtspResponse& out, std::string& error) {
  out = TRtspResponse();
  std::string line;
  for (int interim = 0;; ++interim) {
    // The status line, after any blank lines.
    for (int blank = 0;; ++blank) {
      if (auto r = in.ReadLine(line, TRtspLimits::kMaxLine); r != IRtspInput::TRead::Ok) {
        error = ReadText(r);
        return false;
      }
      if (!line.empty()) break;
      if (blank >= TRtspLimits::kMaxBlankLines) {
        error = "only blank lines";
        return false;
      }
    }
    // A first line without an RTSP version gives code 0, and that line becomes the body.
    if (!StartsWithNoCase(line, "RTSP/")) {
      // No status line: the text is all there is.
      out.Code = 0;
      out.Body = CleanNetText(line, TRtspLimits::kMaxLine);
      return true;
    }
    const size_t sp = line.find(' ');
    // "RTSP/1.0 200 OK" gives Code 200 and Reason "OK". Without a space the code is 0.
    out.Code = sp == std::string::npos ? 0 : ParseInt(std::string_view(line).substr(sp + 1), 0);
    const size_t sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
    out.Reason = sp2 == std::string::npos ? std::string() : CleanNetText(std::string_view(line).substr(sp2 + 1));
    // Headers up to the first empty line.
    out.Headers.clear();
    for (;;) {
      if (auto r = in.ReadLine(line, TRtspLimits::kMaxLine); r != IRtspInput::TRead::Ok) {
        error = ReadText(r);
        return false;
      }
      if (line.empty()) break;
      // An indented line continues the previous header and is joined to it with one space.
      if ((line[0] == ' ' || line[0] == '\t') && !out.Headers.empty()) {
        if (out.Headers.back().size() + line.size() > TRtspLimits::kMaxLine) {
          error = "a folded header longer than 4096 bytes";
          return false;
        }
        out.Headers.back() += " " + std::string(Trim(line));
        continue;
      }
      if (static_cast<int>(out.Headers.size()) >= TRtspLimits::kMaxHeaders) {
        error = "more than 64 header lines";
        return false;
      }
      out.Headers.push_back(line);
    }
    for (const std::string& h : out.Headers) TakeHeader(out, h);
    if (out.Code != 100) break;
    if (interim + 1 >= TRtspLimits::kMaxInterim) {
      error = "too many interim answers";
      return false;
    }
  }
  // A Content-Length that is not a number was stored as -1, so it fails here too.
  if (out.ContentLength < 0 || out.ContentLength > TRtspLimits::kMaxBody) {
    error = "a body length of " + std::to_string(out.ContentLength) + " bytes";
    return false;
  }
  // Answers 204 and 304 carry no body even when a length is given.
  if (out.ContentLength > 0 && out.Code != 204 && out.Code != 304) {
    if (auto r = in.ReadBytes(out.Body, static_cast<size_t>(out.ContentLength)); r != IRtspInput::TRead::Ok) {
      error = ReadText(r);
      return false;
    }
  }
  return true;
}

// The length check allows maxBytes plus one byte for the CR that is stripped. A last line without
// an LF is still returned, but reported as Closed.
IRtspInput::TRead TMemoryRtspInput::ReadLine(std::string& line, size_t maxBytes) {
  line.clear();
  if (pos_ >= data_.size()) return TRead::Closed;
  const size_t lf = data_.find('\n', pos_);
  const size_t end = lf == std::string_view::npos ? data_.size() : lf;
  if (end - pos_ > maxBytes + 1) return TRead::TooLong;
  line.assign(data_.substr(pos_, end - pos_));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > maxBytes) return TRead::TooLong;
  if (lf == std::string_view::npos) {
    pos_ = data_.size();
    return TRead::Closed;  // no line end: the connection ended mid-line
  }
  pos_ = lf + 1;
  return TRead::Ok;
}

// A body shorter than n consumes the rest of the data and reports Closed.
IRtspInput::TRead TMemoryRtspInput::ReadBytes(std::string& out, size_t n) {
  if (data_.size() - pos_ < n) {
    pos_ = data_.size();
    return TRead::Closed;
  }
  out.append(data_.substr(pos_, n));
  pos_ += n;
  return TRead::Ok;
}

// ---------------------------------------------------------------- socket input

namespace {

// Reads from the control socket until a deadline; the abort event ends a wait.
class TSocketRtspInput : public IRtspInput {
 public:
  TSocketRtspInput(int fd, int abortFd, int timeoutMs)
      : fd_(fd), abort_(abortFd), deadline_(SteadyMs() + std::max(0, timeoutMs)) {}

  // Bytes after the returned line stay in buffer_ for the next call; pos_ marks what was already
  // consumed.
  TRead ReadLine(std::string& line, size_t maxBytes) override {
    line.clear();
    for (;;) {
      const size_t lf = buffer_.find('\n', pos_);
      if (lf != std::string::npos) {
        line.assign(buffer_, pos_, lf - pos_);
        pos_ = lf + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line.size() > maxBytes ? TRead::TooLong : TRead::Ok;
      }
      // No LF yet while more than a full line plus its CR is buffered: stops before reading any
      // more.
      if (buffer_.size() - pos_ > maxBytes + 1) return TRead::TooLong;
      if (TRead r = Fill(); r != TRead::Ok) return r;
    }
  }

  TRead ReadBytes(std::string& out, size_t n) override {
    while (buffer_.size() - pos_ < n)
      if (TRead r = Fill(); r != TRead::Ok) return r;
    out.append(buffer_, pos_, n);
    pos_ += n;
    return TRead::Ok;
  }

 private:
  TRead Fill() {
    // Consumed bytes are dropped before each read, so the buffer holds only unread data.
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    // One deadline for the whole response: a timeout of 0 fails at once
    // when nothing is there, it never spins.
    const int64_t left = deadline_ - SteadyMs();
    const int fds[] = {fd_};
    const int w = sys::WaitReadable(fds, abort_, static_cast<int>(std::max<int64_t>(0, left)));
    // As this code maps it, -1 is a timeout, and an abort or any other result counts as Closed.
    if (w != 0) return w == -1 ? TRead::Timeout : TRead::Closed;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return TRead::Closed;
    // No data after a wake, or an interruption, retries against the same deadline.
    if (n < 0) return errno == EAGAIN || errno == EINTR ? Fill() : TRead::Closed;
    buffer_.append(chunk, static_cast<size_t>(n));
    return TRead::Ok;
  }

  int fd_, abort_;
  int64_t deadline_;
  std::string buffer_;
  size_t pos_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- client

bool SplitRtspUrl(const std::string& url, std::string& host, uint16_t& port) {
  if (!StartsWithNoCase(url, "rtsp://")) return false;
  std::string_view rest = std::string_view(url).substr(7);
  rest = rest.substr(0, rest.find_first_of("/?"));
  const size_t colon = rest.find(':');
  host = std::string(rest.substr(0, colon));
  port = 554;
  if (colon != std::string_view::npos) {
    const int p = ParseInt(rest.substr(colon + 1), -1);
    if (p <= 0 || p > 65535) return false;
    port = static_cast<uint16_t>(p);
  }
  return !host.empty();
}

TRTSPSend::TRTSPSend() = default;
TRTSPSend::~TRTSPSend() = default;

// Only signals. The connection itself is closed by the next Exchange.
void TRTSPSend::Abort() {
  abort_.Signal();
}

// host_ and port_ are remembered only after a successful connect, so a failed one never matches a
// later URL.
bool TRTSPSend::Connect(const std::string& host, uint16_t port) {
  const auto address = sys::ResolveIPv4(host);
  if (!address) {
    error_ = "cannot resolve " + host;
    return false;
  }
  fd_ = sys::TcpConnect(*address, port, connectTimeout_, 64 * 1024);
  if (!fd_.Valid()) {
    error_ = "cannot connect to " + host + ":" + std::to_string(port);
    return false;
  }
  host_ = host;
  port_ = port;
  return true;
}

bool TRTSPSend::Exchange(const std::string& method, const std::string& url, const std::vector<std::string>& extra) {
  std::lock_guard<std::mutex> guard(lock_);
  error_.clear();
  reset_ = false;
  if (abort_.Signalled()) {
    // An abort closes the connection; the next exchange starts a new one.
    abort_.Clear();
    fd_.Reset();
  }
  std::string host;
  uint16_t port = 554;
  if (!SplitRtspUrl(url, host, port)) {
    error_ = "not an RTSP address: " + url;
    return false;
  }
  // A kept connection is dropped when the URL names another server or the peer has closed it.
  // wasOpen is true only when the peer closing was the reason.
  if (fd_.Valid() && (host != host_ || port != port_ || sys::PeerClosed(fd_.Get()))) {
    const bool wasOpen = host == host_ && port == port_;
    fd_.Reset();
    if (!Connect(host, port)) {
      reset_ = wasOpen;  // the server dropped a connection we had: the session is gone
      return false;
    }
  } else if (!fd_.Valid() && !Connect(host, port)) {
    return false;
  }
  std::string request;
  std::string m = method;
  // Method names are sent in upper case, so "describe" becomes "DESCRIBE".
  for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  request = m + " " + url + " RTSP/1.0\r\n";
  request += "CSeq: " + std::to_string(++cseq_) + "\r\n";
  if (!session_.empty()) request += "Session: " + session_ + "\r\n";
  for (const std::string& h : extra) request += h + "\r\n";
  request += "\r\n";
  // Sending gets at least one second, even when the read timeout is smaller.
  bool ok = sys::SendAll(fd_.Get(), request, std::max(1000, readTimeout_.load()));
  if (!ok) error_ = "cannot send the request";
  if (ok) {
    ++requests_;
    // The whole answer must arrive within readTimeout_, and the abort event ends the wait early.
    TSocketRtspInput in(fd_.Get(), abort_.Fd(), readTimeout_);
    TRtspResponse r;
    ok = ReadRtspResponse(in, r, error_);
    response_ = std::move(r);
    if (response_.CSeq >= 0) cseq_ = response_.CSeq;
    // Values missing from this answer keep those of earlier answers.
    if (!response_.Session.empty()) session_ = response_.Session;
    if (response_.Timeout) sessionTimeout_ = *response_.Timeout;
    if (!response_.StreamId.empty()) streamId_ = response_.StreamId;
    if (!response_.Server.empty()) server_ = response_.Server;
    if (!ok) fd_.Reset();  // a half-read answer leaves the connection unusable
  } else {
    fd_.Reset();
  }
  if (!ok) DeviceLog(-1, "RTSP", m + " " + url + ": " + error_);
  // The pause follows every exchange, successful or not, and happens while the mutex is still
  // held, so the next request waits for it too.
  if (postPause_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(postPause_));
  return ok;
}

}  // namespace orvane
