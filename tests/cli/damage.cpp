/*
 * Writes damaged copies of clean transport stream files, along with inputs that hold no stream at
 * all, into a folder and describes each one. A single Mersenne Twister seeded by the caller feeds
 * every random choice in a fixed order, so the same seed and the same inputs give the same bytes.
 * Adding or reordering a variant changes every variant drawn after it. Bit flips and packet
 * shuffles are helpers over a byte vector, and truncations are plain prefixes.
 */
#include "cli/damage.h"

#include <algorithm>
#include <random>

#include "support/test_support.h"

namespace orvane::test {

namespace {

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// data is taken by value, so each rate damages a fresh copy of the clean file rather than the
// previous variant.
std::vector<uint8_t> FlipBits(std::vector<uint8_t> data, double rate, std::mt19937& rng) {
  // The gaps between flipped bits are geometric: no draw per bit.
  std::geometric_distribution<uint64_t> gap(rate);
  const uint64_t bits = data.size() * 8;
  for (uint64_t bit = gap(rng); bit < bits; bit += 1 + gap(rng)) data[bit / 8] ^= uint8_t(1u << (bit % 8));
  return data;
}

std::vector<uint8_t> Shuffle(const std::vector<uint8_t>& data, std::mt19937& rng) {
  // Only whole 188-byte packets are kept: a 1000-byte input gives 5 packets (940 bytes) and drops
  // its last 60 bytes.
  const size_t count = data.size() / 188;
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<uint8_t> out;
  out.reserve(data.size());
  for (size_t i : order) out.insert(out.end(), data.begin() + long(i * 188), data.begin() + long(i * 188 + 188));
  return out;
}

}  // namespace

const char* DamageName(TDamage kind) {
  switch (kind) {
    case TDamage::BitFlips: return "bit flips";
    case TDamage::Truncated: return "truncated";
    case TDamage::Shuffled: return "shuffled";
    case TDamage::Random: return "random bytes";
    case TDamage::Empty: return "empty";
    case TDamage::AllSync: return "0x47 bytes";
    case TDamage::Folder: return "folder";
  }
  // Reached only for a value outside the listed kinds.
  return "?";
}

std::vector<TDamagedInput> MakeDamagedInputs(const std::vector<std::pair<std::string, std::filesystem::path>>& clean,
                                             const std::filesystem::path& dir, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<TDamagedInput> out;
  auto add = [&](std::string name, TDamage kind, double rate, const std::string& bytes) {
    const std::filesystem::path path = dir / (name + ".ts");
    WriteFile(path, bytes);
    out.push_back({std::move(name), kind, rate, path});
  };
  for (const auto& [name, path] : clean) {
    const std::vector<uint8_t> data = ReadBytes(path);
    // to_string gives six decimals, cut here to six characters, so the names end "-flip-0.0001",
    // "-flip-0.0010" and "-flip-0.0100".
    for (double rate : {1e-4, 1e-3, 1e-2})
      add(name + "-flip-" + std::to_string(rate).substr(0, 6), TDamage::BitFlips, rate, Bytes(FlipBits(data, rate, rng)));
    // Two thirds of the file, and its first 1,000 bytes, both cut mid-packet.
    add(name + "-cut-two-thirds", TDamage::Truncated, 2.0 / 3, Bytes(data).substr(0, data.size() * 2 / 3 + 77));
    // From a packet-aligned start, 1000 = 5 × 188 + 60, so the cut ends 60 bytes into the sixth
    // packet.
    add(name + "-cut-1000", TDamage::Truncated, 1000.0 / double(data.size()), Bytes(data).substr(0, 1000));
    add(name + "-shuffled", TDamage::Shuffled, 0, Bytes(Shuffle(data, rng)));
  }
  // 2 << 20 is 2,097,152 bytes, filled with uniform random values.
  std::string noise(2 << 20, '\0');
  std::uniform_int_distribution<int> byte(0, 255);
  for (char& c : noise) c = char(byte(rng));
  add("random", TDamage::Random, 0, noise);
  add("empty", TDamage::Empty, 0, "");
  add("all-sync", TDamage::AllSync, 0, std::string(188 * 2000, '\x47'));
  // The folder is created directly rather than through add, which writes a file.
  const std::filesystem::path folder = dir / "folder.ts";
  std::filesystem::create_directories(folder);
  out.push_back({"folder", TDamage::Folder, 0, folder});
  return out;
}

}  // namespace orvane::test
