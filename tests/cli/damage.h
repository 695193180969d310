#pragma once
// Damaged variants of clean streams, made the same way on every run (seeded):
// the inputs a tuner with a bad signal, an interrupted copy, a broken disk or
// a wrong file name hands the program.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

enum class TDamage {
  BitFlips,   // each bit flipped with a given probability
  Truncated,  // cut short, mid-packet
  Shuffled,   // whole packets in a random order
  Random,     // random bytes, no stream at all
  Empty,      // no bytes
  AllSync,    // nothing but 0x47 bytes
  Folder,     // a folder where a file was expected
};

struct TDamagedInput {
  std::string Name;  // "mpeg2-flip-0.001-1"
  TDamage Kind;
  double Rate = 0;  // the flip probability, or the part of the file kept
  std::filesystem::path Path;
};

// A handful of variants per kind: for each clean stream bit flips at 1e-4,
// 1e-3 and 1e-2, two truncations and one shuffle; once each random bytes, an
// empty file, a file of 0x47 bytes and a folder. Written below dir.
std::vector<TDamagedInput> MakeDamagedInputs(const std::vector<std::pair<std::string, std::filesystem::path>>& clean,
                                             const std::filesystem::path& dir, uint32_t seed);

const char* DamageName(TDamage kind);

}  // namespace orvane::test
