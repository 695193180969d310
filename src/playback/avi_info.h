#pragma once
// Stream information of an AVI file for the file renderer: picture size,
// frame rate, bit rates and audio mode from the RIFF headers. Read through
// bounds checks; missing or zero fields leave defaults instead of dividing by
// zero (a zero frame duration, zero frames or a zero height).
#include <cstdint>
#include <span>

#include "playback/renderer.h"

namespace orvane {

// The aspect class of a picture: r = round(width / height x 100): below 100
// -> 0, 100 -> 1, 101-154 -> 2, 155-176 -> 3, 177-220 -> 4, 221-234 -> 5, 235+ -> 6.
int32_t AspectClassOf(int32_t width, int32_t height);

// Fills info from the first bytes of a file (the headers; 64 KiB are plenty).
// False when the bytes are not an AVI file ("AVI " at byte 8); info then keeps
// the frame rate default of 25000.
bool ReadAviStreamInfo(std::span<const uint8_t> head, TStreamInfo& info);

}  // namespace orvane
