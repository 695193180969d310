/*
 * Both lookup tables are built once from the encoder itself: for Hamming 8/4 each of the 256 bytes
 * is compared with every codeword to find the nearest one. Hamming 24/18 is decoded and encoded
 * bit by bit. Its parity groups P1..P5 sit at positions 1, 2, 4, 8 and 16, and P6 sits at position
 * 24.
 */
#include "teletext/tele_codes.h"

#include <array>
#include <bit>

namespace orvane::teletext {

namespace {

constexpr int Bit(uint32_t v, int i) { return (v >> i) & 1; }

// Bits from the LSB are P1 D1 P2 D2 P3 D3 P4 D4, and each parity is odd. Example: value 0 gives P1
// = P2 = P3 = 1 and P4 = 0, which is the byte 0x15.
constexpr uint8_t Encode84(uint8_t v) {
  const int d1 = Bit(v, 0), d2 = Bit(v, 1), d3 = Bit(v, 2), d4 = Bit(v, 3);
  const int p1 = 1 ^ d1 ^ d3 ^ d4;
  const int p2 = 1 ^ d1 ^ d2 ^ d4;
  const int p3 = 1 ^ d1 ^ d2 ^ d3;
  const int p4 = 1 ^ p1 ^ d1 ^ p2 ^ d2 ^ p3 ^ d3 ^ d4;
  return static_cast<uint8_t>(p1 | d1 << 1 | p2 << 2 | d2 << 3 | p3 << 4 | d3 << 5 | p4 << 6 | d4 << 7);
}

struct TTables {
  std::array<int8_t, 256> h84{};
  std::array<uint8_t, 256> reverse{};
  TTables() {
    for (int b = 0; b < 256; ++b) {
      int best = -1, bestDistance = 9, ties = 0;
      for (int v = 0; v < 16; ++v) {
        const int d = std::popcount(static_cast<unsigned>(b ^ Encode84(static_cast<uint8_t>(v))));
        if (d < bestDistance) {
          bestDistance = d;
          best = v;
          ties = 0;
        } else if (d == bestDistance) {
          ++ties;
        }
      }
      // A byte decodes only when exactly one codeword lies within one bit of it; every other byte
      // maps to -1.
      h84[b] = static_cast<int8_t>(bestDistance <= 1 && ties == 0 ? best : -1);
      uint8_t r = 0;
      for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
      reverse[b] = r;
    }
  }
};

const TTables& Tables() {
  // The table is built on the first call, and C++ makes the initialisation of this static
  // thread-safe.
  static const TTables t;
  return t;
}

// Positions (1-based, bit 1 = LSB of the first byte) of the 18 data bits.
constexpr int kDataBits[18] = {3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23};

}  // namespace

uint8_t ReverseBits(uint8_t b) { return Tables().reverse[b]; }

int Hamming84(uint8_t b) { return Tables().h84[b]; }

uint8_t EncodeHamming84(uint8_t value) { return Encode84(value & 0x0F); }

int32_t Hamming2418(const uint8_t* b) {
  uint32_t w = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16;
  // Parity groups P1..P5 cover the positions whose index has that bit set;
  // P6 covers all 24. Each group has odd parity when undamaged.
  int syndrome = 0;
  for (int k = 0; k < 5; ++k) {
    int ones = 0;
    for (int pos = 1; pos <= 23; ++pos)
      if (pos & (1 << k)) ones += Bit(w, pos - 1);
    // An even count in group k sets syndrome bit k, so the syndrome gives the 1-based position of
    // a single flipped bit.
    if ((ones & 1) == 0) syndrome |= 1 << k;
  }
  const bool overallOk = (std::popcount(w) & 1) == 1;
  if (syndrome != 0) {
    if (overallOk) return -1;  // two errors
    w ^= 1u << (syndrome - 1);
  }
  // An overall error alone hit P6 itself: the data is intact.
  uint32_t v = 0;
  for (int i = 0; i < 18; ++i) v |= static_cast<uint32_t>(Bit(w, kDataBits[i] - 1)) << i;
  return static_cast<int32_t>(v);
}

void EncodeHamming2418(uint32_t value, uint8_t* out) {
  uint32_t w = 0;
  for (int i = 0; i < 18; ++i) w |= static_cast<uint32_t>(Bit(value, i)) << (kDataBits[i] - 1);
  for (int k = 0; k < 5; ++k) {
    int ones = 0;
    for (int pos = 1; pos <= 23; ++pos)
      if ((pos & (1 << k)) && pos != (1 << k)) ones += Bit(w, pos - 1);
    // P1..P5 count data bits only, because each power-of-two position belongs to its own group
    // alone. P6 is set last because it covers all 24 bits, the other parity bits included.
    if ((ones & 1) == 0) w |= 1u << ((1 << k) - 1);
  }
  if ((std::popcount(w) & 1) == 0) w |= 1u << 23;
  out[0] = static_cast<uint8_t>(w);
  out[1] = static_cast<uint8_t>(w >> 8);
  out[2] = static_cast<uint8_t>(w >> 16);
}

uint8_t WithOddParity(uint8_t code) {
  code &= 0x7F;
  // Example: 'A' (0x41) has two ones, so it becomes 0xC1.
  return static_cast<uint8_t>((std::popcount(static_cast<unsigned>(code)) & 1) ? code : code | 0x80);
}

// All eight bits are counted, the parity bit included.
bool HasOddParity(uint8_t b) { return (std::popcount(static_cast<unsigned>(b)) & 1) == 1; }

}  // namespace orvane::teletext
