/*
 * Owns at most one descriptor (-1 means none) and closes it on Reset and on destruction. Moves
 * transfer ownership, so each descriptor is closed once.
 */
#pragma once
// An owned file descriptor, closed in the destructor.
#include <unistd.h>

#include <utility>

namespace orvane::sys {

class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int fd) : fd_(fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  TUniqueFd& operator=(TUniqueFd&& o) noexcept {
    // A self-move is skipped so that the descriptor is not closed while it is still held.
    if (this != &o) { Reset(); fd_ = std::exchange(o.fd_, -1); }
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace orvane::sys
