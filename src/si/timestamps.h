#pragma once
// Field decoders for timestamps, clock references and broadcast dates, shared
// by the demultiplexer, the section parsers and the device dispatcher.
//
// Units: PES timestamps in 90 kHz, PCR/SCR in 27 MHz, dates as day-based
// floating values (whole part = days since 30 December 1899, fraction = time
// of day). A missing timestamp is NoTime everywhere.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace orvane {

// The most negative 64-bit value: marks a missing timestamp.
constexpr int64_t NoTime = std::numeric_limits<int64_t>::min();

// A day-based date and time value (days since 1899-12-30, fraction = time).
using TDateValue = double;

// 5-byte PTS/DTS field of a PES header -> 33-bit value in 90 kHz units, or
// NoTime when the two top bits of byte 0 are not 0 or a marker bit (bit 0 of
// bytes 0, 2 and 4) is 0. The span form also yields NoTime for fewer than 5 bytes.
int64_t DecodePesTimestamp(const uint8_t* field);
int64_t DecodePesTimestamp(std::span<const uint8_t> field);

// 6-byte PCR field of an adaptation field -> base * 300 + extension (27 MHz).
// The span form yields NoTime for fewer than 6 bytes.
int64_t DecodePcr(const uint8_t* field);
int64_t DecodePcr(std::span<const uint8_t> field);

// 6-byte SCR field of an MPEG-2 program-stream pack header (the bytes after
// the pack start code) -> 27 MHz value. The span form: NoTime when short.
int64_t DecodeScr(const uint8_t* field);
int64_t DecodeScr(std::span<const uint8_t> field);

// Three BCD bytes hh mm ss -> time of day as a fraction of a day; 0 (midnight)
// when hours >= 24, minutes >= 60 or seconds >= 60.
TDateValue DecodeBcdTime(uint8_t hh, uint8_t mm, uint8_t ss);
// The same, in seconds since midnight (0 for an invalid time).
int DecodeBcdSeconds(uint8_t hh, uint8_t mm, uint8_t ss);

// Modified Julian Date -> day count since 1899-12-30 (MJD - 15018).
TDateValue DecodeMjdDate(uint16_t mjd);

// Seconds since 1980-01-06 00:00 (GPS epoch, as ATSC sends them) -> date value.
TDateValue DecodeGpsSeconds(uint32_t seconds);

// running_status clamped to 0..5.
inline uint8_t ClampRunningStatus(uint8_t status) { return status < 5 ? status : 5; }

}  // namespace orvane
