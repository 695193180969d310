#pragma once
// Transponders for scan tests: ffmpeg-made streams (several programs, their
// own transport stream ids, names in more than one character table), a
// stream of our own whose NIT names another transponder, an ATSC stream with
// a virtual channel table, and a stream that never carries a PAT. Frequencies
// map to them through a "Filedevice.dat" in a scratch folder.
#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane::test {

// Satellite frequencies (MHz) of the fixtures.
constexpr uint32_t kFreqAlpha = 10900;  // tsid 1001: Alpha (video, deu + eng audio), Beta (radio)
constexpr uint32_t kFreqUmlaut = 11000; // tsid 1002: "Grüße" (UTF-8 name), "Zwei"
constexpr uint32_t kFreqNit = 11200;    // tsid 1003: radio "Café" (ISO 8859-1 name); its NIT names 11000 V
constexpr uint32_t kFreqDead = 11500;   // packets, but never a PAT
constexpr uint32_t kFreqAtsc = 12000;   // tsid 1005: ATSC, VCT names program 1 "KABC"

// Writes the fixtures and the map into `folder`; the path of the map, or
// empty when a fixture could not be made (then `error` says why).
std::filesystem::path MakeScanTransponders(const std::filesystem::path& folder, std::string& error);

}  // namespace orvane::test
