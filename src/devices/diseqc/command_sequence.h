#pragma once
// User-defined DiSEqC command sequences ("Commands2" values of "DiSEqC.ini").
//
// Tokens are read left to right, separated by blanks:
//   A          committed switch E0 10 38 F0 with tone burst A
//   B          committed switch E0 10 38 F4 with tone burst B
//   W<ms>      wait, at least 1 ms
//   [hex ...]  a raw message of 3 to 6 hexadecimal bytes, the first E0..E7
//   {hex ...}  the same, its committed-switch data byte patched with the
//              channel's band and polarisation
// Any other token is ignored. One invalid message or wait makes the whole
// sequence invalid: nothing of it is sent. The last message is marked final.
//
// The text comes from a file the user edits, so every length is bounded: the
// text, the number of elements, the bytes of a message, each wait and the
// waits together (the thread that tunes waits them out).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "devices/diseqc/diseqc_message.h"
#include "devices/diseqc/usals.h"

namespace orvane {

struct TTuningRecord;

constexpr size_t kMaxSequenceText = 4096;   // characters
constexpr size_t kMaxSequenceElements = 64; // messages and waits
constexpr uint32_t kMaxSequenceWaitMs = 60000;  // each wait and all waits of a sequence

// The elements of a sequence, or nothing when it is invalid.
std::optional<std::vector<TDiSEqCMessage>> ParseCommandSequence(std::string_view text);

// Whether a sequence's commands depend on the channel's band and polarisation.
bool SequenceNeedsBand(std::string_view text);

// Fits a parsed sequence to a channel: patched committed switches take the
// record's tone (bit 0) and horizontal polarisation (bit 1) and flag 0x08
// when their bit 2 is set; a positioner "goto angle" takes its two data bytes
// from the USALS angle of the record's DiSEqCValue. Empty when that angle
// cannot be computed (the whole sequence is dropped then).
std::optional<std::vector<TDiSEqCMessage>> FitSequence(std::vector<TDiSEqCMessage> elements,
                                                       const TTuningRecord& rec, const TSiteLocation& site);

}  // namespace orvane
