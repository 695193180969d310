// AVI headers come from files the user opens.
#include <cstddef>
#include <cstdint>

#include "playback/avi_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvane::TStreamInfo info;
  orvane::ReadAviStreamInfo(std::span<const uint8_t>(data, size), info);
  return 0;
}
