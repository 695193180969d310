#pragma once
// The line codes of ETS 300 706 teletext: odd parity on character bytes,
// Hamming 8/4 on addresses and control fields, Hamming 24/18 on the triplets
// of packets 26 to 29, and the bit reversal that EN 300 472 applies to every
// byte it carries. Decoders return -1 for a code they cannot correct, so a
// damaged field is dropped instead of being read as some other value.
// Encoders are here too: the project's own tools and tests make pages with them.
#include <cstdint>

namespace orvane::teletext {

// Reverses the bit order of a byte (EN 300 472 carries bytes LSB first).
uint8_t ReverseBits(uint8_t b);

// Hamming 8/4: one error corrected, two detected (-1). Value 0..15.
int Hamming84(uint8_t b);
uint8_t EncodeHamming84(uint8_t value);

// Hamming 24/18 over three bytes (first byte least significant): one error
// corrected, two detected (-1). Value 0..2^18-1.
int32_t Hamming2418(const uint8_t* b);
void EncodeHamming2418(uint32_t value, uint8_t* out);

// Odd parity: sets bit 7 so that the byte has an odd number of ones.
uint8_t WithOddParity(uint8_t code);
bool HasOddParity(uint8_t b);

}  // namespace orvane::teletext
