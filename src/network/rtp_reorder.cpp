#include "network/rtp_reorder.h"

#include <algorithm>
#include <cstdlib>

#include "si/ts_packet.h"

namespace orvane {

TRtpReorder::TRtpReorder(int reorderTimeoutMs, TDeliver deliver)
    : timeout_(std::max(0, reorderTimeoutMs)), deliver_(std::move(deliver)) {}

TRtpReorder::TKind TRtpReorder::Classify(std::span<const uint8_t> d, uint16_t& seq, std::span<const uint8_t>& payload) {
  size_t n = d.size();
  if (n == 0) return TKind::TooShort;
  if (n % kTsPacketSize == 0 && d[0] == kTsSyncByte) {
    payload = d;
    return TKind::PlainTs;
  }
  if (n < 12) return TKind::TooShort;
  if (d[0] & 0x20) {
    // The last byte counts the padding, itself included: never more than
    // what follows the fixed header.
    const size_t pad = d[n - 1];
    if (pad == 0 || pad > n - 12) return TKind::BadPadding;
    n -= pad;
  }
  // The header (with CSRCs and extension) is what does not fit the packet grid.
  size_t h = n % kTsPacketSize;
  if (h < 12) h += kTsPacketSize;
  if (h > n) return TKind::TooShort;
  seq = static_cast<uint16_t>(d[2] << 8 | d[3]);
  payload = d.subspan(h, n - h);
  return TKind::Rtp;
}

void TRtpReorder::Emit(std::span<const uint8_t> payload) {
  stats_.Bytes += payload.size();
  if (!payload.empty()) deliver_(payload);
}

void TRtpReorder::Reset() {
  started_ = false;
  for (THeld& h : held_) spare_.push_back(std::move(h.Payload));
  held_.clear();
}

void TRtpReorder::Push(std::span<const uint8_t> datagram, int64_t nowMs) {
  ++stats_.Datagrams;
  uint16_t seq = 0;
  std::span<const uint8_t> payload;
  switch (Classify(datagram, seq, payload)) {
    case TKind::PlainTs:
      ++stats_.PlainTs;
      Emit(payload);
      return;
    case TKind::BadPadding: ++stats_.BadPadding; return;
    case TKind::TooShort: ++stats_.TooShort; return;
    case TKind::Rtp: break;
  }
  if (!started_) {
    started_ = true;
    expected_ = seq;
  }
  const int d = static_cast<int16_t>(static_cast<uint16_t>(expected_ - seq));
  bool deliverNow = d == 0;
  if (d != 0) {
    if (std::abs(d) >= 16 * timeout_) {
      // A jump too large to wait for (or no reordering): the stream starts
      // over at this datagram.
      ++stats_.Resets;
      stats_.ResetDrops += held_.size();
      for (THeld& h : held_) spare_.push_back(std::move(h.Payload));
      held_.clear();
      expected_ = seq;
      deliverNow = true;
    } else if (d > 0) {
      // Behind the expected number: its place was given up already (or it
      // came twice). Delivering it now would put old packets after newer ones.
      ++stats_.Late;
      DeliverHeld(nowMs);
      return;
    } else {
      // Ahead: hold it in modular order.
      auto it = std::find_if(held_.begin(), held_.end(), [&](const THeld& h) {
        return static_cast<int16_t>(static_cast<uint16_t>(h.Seq - seq)) >= 0;
      });
      if (it != held_.end() && it->Seq == seq) {
        ++stats_.Duplicates;
        DeliverHeld(nowMs);
        return;
      }
      if (held_.size() >= kMaxHeld) {
        // Full: give the oldest gap up and move on.
        ++stats_.Overflow;
        THeld& first = held_.front();
        stats_.Lost += static_cast<uint16_t>(first.Seq - expected_);
        expected_ = first.Seq;
        DeliverHeld(nowMs);
        it = std::find_if(held_.begin(), held_.end(), [&](const THeld& h) {
          return static_cast<int16_t>(static_cast<uint16_t>(h.Seq - seq)) >= 0;
        });
      }
      std::vector<uint8_t> buf;
      if (!spare_.empty()) {
        buf = std::move(spare_.back());
        spare_.pop_back();
      }
      buf.assign(payload.begin(), payload.end());
      held_.insert(it, THeld{seq, nowMs, std::move(buf)});
    }
  }
  if (deliverNow) {
    expected_ = static_cast<uint16_t>(seq + 1);
    ++stats_.Rtp;
    Emit(payload);
  }
  DeliverHeld(nowMs);
}

void TRtpReorder::DeliverHeld(int64_t nowMs) {
  while (!held_.empty()) {
    THeld& h = held_.front();
    if (h.Seq != expected_) {
      if (nowMs - h.Arrived < timeout_) break;
      // Waited long enough: what lies between is lost.
      stats_.Lost += static_cast<uint16_t>(h.Seq - expected_);
    }
    expected_ = static_cast<uint16_t>(h.Seq + 1);
    ++stats_.Rtp;
    ++stats_.Reordered;
    Emit(h.Payload);
    spare_.push_back(std::move(h.Payload));
    held_.pop_front();
  }
}

void TRtpReorder::Flush(int64_t nowMs) { DeliverHeld(nowMs); }

int64_t TRtpReorder::NextDeadline() const {
  return held_.empty() ? -1 : held_.front().Arrived + timeout_;
}

}  // namespace orvane
