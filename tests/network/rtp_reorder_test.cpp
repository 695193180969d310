// The RTP datagram path: plain TS, RTP header lengths, padding, and the
// reorder rules with every drop counted.
#include <gtest/gtest.h>

#include <vector>

#include "network/rtp_reorder.h"

namespace orvane {
namespace {

// An RTP datagram carrying one TS packet whose 4th byte is the tag.
std::vector<uint8_t> Rtp(uint16_t seq, uint8_t tag, size_t csrc = 0, uint8_t padding = 0) {
  // The header is 12 bytes plus 4 per CSRC. Byte 0 holds version 2, the padding flag 0x20 and the
  // CSRC count. Byte 1 holds payload type 33, MPEG-2 TS. Bytes 2 and 3 hold the sequence number
  // big-endian.
  std::vector<uint8_t> d(12 + csrc * 4, 0);
  d[0] = static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | csrc);
  d[1] = 33;
  d[2] = static_cast<uint8_t>(seq >> 8);
  d[3] = static_cast<uint8_t>(seq);
  std::vector<uint8_t> ts(188, 0xFF);
  ts[0] = 0x47;
  ts[3] = tag;
  d.insert(d.end(), ts.begin(), ts.end());
  // RTP padding ends with a byte giving its own length, count byte included. Padding 8 appends
  // seven zeros and then 8, so the datagram is 12 + 188 + 8 = 208 bytes.
  if (padding) {
    d.insert(d.end(), padding - 1, 0);
    d.push_back(padding);
  }
  return d;
}

// Records the tag of each whole 188-byte packet the reorderer delivers, and ignores a shorter
// tail. Tags is declared before Reorder, so it is built before the callback that fills it and
// destroyed after it.
struct TRun {
  std::vector<uint8_t> Tags;
  TRtpReorder Reorder;
  explicit TRun(int timeout)
      : Reorder(timeout, [this](std::span<const uint8_t> p) {
          for (size_t i = 0; i + 188 <= p.size(); i += 188) Tags.push_back(p[i + 3]);
        }) {}
};

struct TStep {
  uint16_t Seq;
  int64_t At;  // arrival, ms
};

struct TCase {
  const char* Name;
  int Timeout;
  std::vector<TStep> Steps;
  int64_t FlushAt;              // -1: no flush
  std::vector<uint8_t> Tags;    // delivered, in order (tag = seq & 0xFF)
  // In these cases Reordered counts each datagram that arrived while an earlier number was still
  // missing, and Resets counts each restart of the sequence.
  uint64_t Lost, Late, Reordered, Duplicates, Resets;
};

TEST(RtpReorder, SequencesAreDeliveredInOrderAndEveryLossIsCounted) {
  // In the gap case, 3 and 4 wait for 2, and at 111 ms the wait since 10 ms exceeds 100, so 2 is
  // lost and 3, 4, 5 flow. In the jump case, timeout 10 gives a window of 160 and 500 lies 499
  // past 1, so the stream restarts, the held 3 is never delivered, and 500 and 501 arrive as tags
  // 0xF4 and 0xF5.
  const TCase cases[] = {
      {"in order", 100, {{1, 0}, {2, 0}, {3, 0}}, -1, {1, 2, 3}, 0, 0, 0, 0, 0},
      {"two swapped", 100, {{1, 0}, {3, 1}, {2, 2}, {4, 3}}, -1, {1, 2, 3, 4}, 0, 0, 1, 0, 0},
      {"wrap 65535 -> 0 is in order", 100, {{65534, 0}, {65535, 0}, {0, 0}, {1, 0}}, -1, {0xFE, 0xFF, 0, 1}, 0, 0, 0, 0, 0},
      {"gap given up after the timeout", 100, {{1, 0}, {3, 10}, {4, 20}, {5, 111}}, -1, {1, 3, 4, 5}, 1, 0, 3, 0, 0},
      {"gap given up by a flush", 100, {{1, 0}, {3, 10}}, 200, {1, 3}, 1, 0, 1, 0, 0},
      {"late after its gap was given up", 100, {{1, 0}, {3, 0}, {4, 150}, {2, 160}, {5, 170}}, -1, {1, 3, 4, 5}, 1, 1, 2, 0, 0},
      {"duplicate of a held one", 100, {{1, 0}, {3, 0}, {3, 1}, {2, 2}}, -1, {1, 2, 3}, 0, 0, 1, 1, 0},
      {"duplicate of a delivered one", 100, {{1, 0}, {2, 0}, {2, 1}, {3, 2}}, -1, {1, 2, 3}, 0, 1, 0, 0, 0},
      {"timeout 0 turns reordering off", 0, {{1, 0}, {3, 0}, {2, 0}, {4, 0}}, -1, {1, 3, 2, 4}, 0, 0, 0, 0, 3},
      {"a jump of 16 x timeout restarts", 10, {{1, 0}, {3, 0}, {500, 1}, {501, 2}}, -1, {1, 0xF4, 0xF5}, 0, 0, 0, 0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRun run(c.Timeout);
    // Each datagram's tag is the low byte of its sequence number, so 65534 shows up as 0xFE.
    for (const TStep& s : c.Steps) run.Reorder.Push(Rtp(s.Seq, static_cast<uint8_t>(s.Seq)), s.At);
    if (c.FlushAt >= 0) run.Reorder.Flush(c.FlushAt);
    EXPECT_EQ(run.Tags, c.Tags);
    const TRtpStats& st = run.Reorder.Stats();
    EXPECT_EQ(st.Lost, c.Lost);
    EXPECT_EQ(st.Late, c.Late);
    EXPECT_EQ(st.Reordered, c.Reordered);
    EXPECT_EQ(st.Duplicates, c.Duplicates);
    EXPECT_EQ(st.Resets, c.Resets);
    // Every pushed datagram is counted, whether delivered, held or dropped.
    EXPECT_EQ(st.Datagrams, c.Steps.size());
  }
}

TEST(RtpReorder, HeadersPaddingAndPlainTransportStream) {
  struct TDatagramCase {
    const char* Name;
    std::vector<uint8_t> Data;
    bool Delivered;
    uint64_t TRtpStats::*Counter;
  };
  std::vector<uint8_t> plain(376, 0xFF);
  plain[0] = plain[188] = 0x47;
  // The padding flag is set on an unpadded datagram, so its last TS byte becomes the count. 250
  // exceeds the 188-byte payload, and 0 cannot be right because the count includes itself.
  std::vector<uint8_t> badPad = Rtp(7, 7);
  badPad[0] |= 0x20;
  badPad.back() = 250;  // more padding than there is payload
  std::vector<uint8_t> zeroPad = Rtp(7, 7);
  zeroPad[0] |= 0x20;
  zeroPad.back() = 0;
  const TDatagramCase cases[] = {
      {"plain TS", plain, true, &TRtpStats::PlainTs},
      {"RTP with two CSRCs", Rtp(7, 7, 2), true, &TRtpStats::Rtp},
      {"RTP with padding", Rtp(7, 7, 0, 8), true, &TRtpStats::Rtp},
      {"padding longer than the payload", badPad, false, &TRtpStats::BadPadding},
      {"padding length 0", zeroPad, false, &TRtpStats::BadPadding},
      {"shorter than a header", std::vector<uint8_t>(11, 0x80), false, &TRtpStats::TooShort},
      {"empty", {}, false, &TRtpStats::TooShort},
  };
  for (const TDatagramCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRun run(100);
    run.Reorder.Push(c.Data, 0);
    EXPECT_EQ(!run.Tags.empty(), c.Delivered);
    // Each case checks only its own counter, reached through a pointer to member, for exactly one
    // hit.
    EXPECT_EQ(run.Reorder.Stats().*c.Counter, 1u);
  }
}

TEST(RtpReorder, AFullHoldGivesTheOldestGapUp) {
  TRun run(1000);  // a window of 16000 sequence numbers: the hold fills first
  run.Reorder.Push(Rtp(0, 0), 0);
  // Sequence 1 never comes, so all kMaxHeld + 1 later ones at time 1 must be held. That is far
  // inside the timeout, so only the hold limit can give gap 1 up.
  for (uint16_t s = 2; s < 2 + TRtpReorder::kMaxHeld + 1; ++s) run.Reorder.Push(Rtp(s, static_cast<uint8_t>(s)), 1);
  EXPECT_EQ(run.Reorder.Stats().Overflow, 1u);
  EXPECT_EQ(run.Reorder.Stats().Lost, 1u);  // sequence number 1
  EXPECT_LE(run.Reorder.Held(), TRtpReorder::kMaxHeld);
  // Packet 0, plus the kMaxHeld + 1 released once gap 1 was given up.
  EXPECT_EQ(run.Tags.size(), TRtpReorder::kMaxHeld + 2);
}

}  // namespace
}  // namespace orvane
