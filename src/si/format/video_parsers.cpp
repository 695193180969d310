// Video elementary-stream header parsers: MPEG-2 sequence header and
// extension, H.264 and HEVC sequence parameter sets.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "si/format/bit_reader.h"
#include "si/format/format_info.h"

namespace orvane {

namespace {

int32_t Clamp32(int64_t v) {
  // Saturates instead of wrapping, so an oversized bit rate or frame rate becomes INT32_MAX rather
  // than a negative number.
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Display aspect (sarW * width):(sarH * height), reduced so it fits 32 bits.
void SetDisplayAspect(TFormatInfo& info, int64_t sarW, int64_t sarH) {
  // size1 and size2 must already hold the picture size. Example: SAR 4:3 on 1440x1080 gives
  // 5760:3240, and the gcd of 360 reduces it to 16:9. A zero size leaves 0 in that component,
  // since the gcd is then the other value or 0.
  int64_t x = sarW * info.size1, y = sarH * info.size2;
  int64_t g = std::gcd(x, y);
  if (g > 1) {
    x /= g;
    y /= g;
  }
  // Reached only with large custom SARs; halving both sides keeps the ratio roughly and stops the
  // int32 casts from overflowing.
  while (x > INT32_MAX || y > INT32_MAX) {
    x >>= 1;
    y >>= 1;
  }
  info.aspectX = static_cast<int32_t>(x);
  info.aspectY = static_cast<int32_t>(y);
}

// Sample aspect ratios of aspect_ratio_idc 1..16 (H.264/HEVC table E-1).
constexpr int kSar[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
                             {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// aspect_ratio_info of a VUI; leaves sar unchanged when absent or unspecified.
void ReadSar(TBitReader& r, int64_t& sarW, int64_t& sarH) {
  // aspect_ratio_info_present_flag. idc 0 and 17..254 keep the caller's 1:1 default. 255 is an
  // extended SAR with explicit 16-bit width and height, and a zero in either one is ignored.
  if (!r.ReadBit()) return;
  uint32_t idc = r.ReadBits(8);
  if (idc >= 1 && idc <= 16) {
    sarW = kSar[idc][0];
    sarH = kSar[idc][1];
  } else if (idc == 255) {
    uint32_t w = r.ReadBits(16), h = r.ReadBits(16);
    if (w && h) {
      sarW = w;
      sarH = h;
    }
  }
}

// Reads and discards the VUI fields between the aspect ratio and the timing info, which H.264 and
// HEVC lay out alike. The 24 skipped bits are the colour description.
void SkipSignalAndChroma(TBitReader& r) {
  if (r.ReadBit()) r.ReadBit();  // overscan_info_present -> overscan_appropriate
  if (r.ReadBit()) {             // video_signal_type_present
    r.SkipBits(4);               // video_format, video_full_range
    if (r.ReadBit()) r.SkipBits(24);
  }
  if (r.ReadBit()) {  // chroma_loc_info_present
    r.ReadUE(5);
    r.ReadUE(5);
  }
}

// Offsets of 00 00 00 01 start codes whose NAL header satisfies pred.
template <typename Check>
int SearchFourByteStartCode(TBytes data, TFormatInfo& info, Check check) {
  // Keeps every offset representable in the int return value.
  if (data.size() > size_t{INT32_MAX}) data = data.first(size_t{INT32_MAX});
  for (size_t pos = 0; pos + 5 <= data.size(); ++pos) {
    // A byte above 1 at pos + 2 cannot lie inside a 00 00 00 01 beginning at pos, pos + 1 or pos +
    // 2, so the scan jumps ahead. The loop bound also guarantees that the predicate can read the
    // NAL header byte at offset 4.
    if (data[pos + 2] > 1) {
      pos += 2;  // no start code can begin before pos + 3
      continue;
    }
    if (data[pos] || data[pos + 1] || data[pos + 2] || data[pos + 3] != 1) continue;
    if (check(data.subspan(pos), info)) return static_cast<int>(pos);
  }
  return -1;
}

}  // namespace

// ---- MPEG-2 video -----------------------------------------------------------

bool CheckMpeg2SequenceHeader(TBytes d, TFormatInfo& info) {
  // Needs the four-byte start code plus 8 bytes of fields. The sizes are 12 bits here; the
  // extension can add 2 more bits to each.
  if (d.size() < 12 || d[0] || d[1] || d[2] != 1 || d[3] != 0xB3) return false;
  TBitReader r(d.subspan(4));
  int32_t width = r.ReadBits(12), height = r.ReadBits(12);
  int aspectCode = r.ReadBits(4);
  int rateCode = r.ReadBits(4);
  int64_t bitRateValue = r.ReadBits(18);
  // Aspect code 0 and frame rate codes outside 1..8 are forbidden, so such bytes are treated as a
  // false match.
  if (!width || !height || aspectCode == 0 || rateCode < 1 || rateCode > 8) return false;
  if (!r.ReadBit()) return false;  // marker
  r.SkipBits(11);                  // vbv_buffer_size, constrained_parameters
  if (r.Failed()) return false;
  // Frame rates in thousandths of a frame per second: code 3 is 25000 (25 fps) and code 4 is
  // 29970.
  static constexpr int32_t kRates[9] = {0, 23976, 24000, 25000, 29970, 30000, 50000, 59940, 60000};
  // All results go into a copy, so info stays untouched on every false return, including a
  // truncated extension. The defaults hold unless a sequence extension follows.
  TFormatInfo out = info;
  out.kind = skMpeg2Video;
  out.interlaced = 1;
  out.profile = mpMain;
  out.level = mlMain;
  int32_t frameRate = kRates[rateCode];

  // Header length with the quantiser matrices; the load flags sit at the
  // last bit of byte 11 and, after an intra matrix, at the last bit of byte 75.
  bool intra = d[11] & 0x02;
  // Example: with both matrices loaded the header is 12 + 64 + 64 = 140 bytes. When d is shorter
  // than that, complete is false, and neither the matrices nor the extension are used.
  size_t length = intra ? 76 : 12;
  bool nonIntra = intra ? (d.size() >= 76 && (d[75] & 0x01)) : (d[11] & 0x01);
  if (nonIntra) length += 64;
  bool complete = length <= d.size();
  std::vector<uint8_t> setup;
  if (info.flags & kFormatDetect) {
    if (complete) {
      setup.assign(d.begin(), d.begin() + length);
    } else {
      // Keep a header that the decoder can take on its own: without the
      // matrices that were cut off. Only this copy is changed.
      setup.assign(d.begin(), d.begin() + 12);
      // Clears both load flags so the 12-byte copy does not announce matrices it no longer
      // carries.
      setup[11] &= 0xFC;
    }
  }

  // Sequence extension: the next start code after the header.
  if (complete) {
    // Scans for the next 00 00 01 and accepts only start code B5 with extension id 1, which is the
    // sequence extension. It needs 10 bytes: the start code plus 6 bytes of fields.
    size_t p = length;
    while (p + 4 <= d.size() && !(d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1)) ++p;
    if (p + 10 <= d.size() && d[p + 3] == 0xB5 && (d[p + 4] >> 4) == 1) {
      TBitReader x(d.subspan(p + 4, 6));
      x.SkipBits(4);
      x.ReadBit();  // escape
      int profile = x.ReadBits(3);
      int level = x.ReadBits(4);
      int progressive = x.ReadBit();
      x.SkipBits(2);  // chroma_format
      width |= x.ReadBits(2) << 12;
      height |= x.ReadBits(2) << 12;
      bitRateValue |= int64_t{x.ReadBits(12)} << 18;
      x.SkipBits(1 + 8 + 1);  // marker, vbv ext, low_delay
      int n = x.ReadBits(2), dd = x.ReadBits(5);
      if (x.Failed()) return false;
      // Profile codes run in reverse order, so code 1 becomes 5 and code 5 becomes 1. Codes
      // outside 1..5 keep mpMain.
      if (profile >= 1 && profile <= 5) out.profile = 6 - profile;
      // Level 4 maps to High, 6 to High 1440 and 10 to Low. Code 8 and the odd codes 5, 7 and 9
      // fall to Main.
      if (level >= 4 && level <= 10) {
        switch (level) {
          case 4: out.level = mlHigh; break;
          case 6: out.level = mlHigh1440; break;
          case 10: out.level = mlLow; break;
          default: out.level = mlMain; break;
        }
      }
      out.interlaced = progressive ? 0 : 1;
      // frame_rate_extension_n and _d scale the base rate by (n+1)/(d+1). Example: 30000 with n =
      // 1 and d = 0 becomes 60000.
      frameRate = static_cast<int32_t>(std::lround(double(frameRate) * (n + 1) / (dd + 1)));
      // The decoder set-up gets the extension, start code included, right after the header.
      if (info.flags & kFormatDetect) setup.insert(setup.end(), d.begin() + p, d.begin() + p + 10);
    }
  }
  out.size1 = width;
  out.size2 = height;
  switch (aspectCode) {
    // Code 1 means square pixels, so the display aspect equals the picture size.
    case 1: out.aspectX = width; out.aspectY = height; break;
    case 2: out.aspectX = 4; out.aspectY = 3; break;
    case 3: out.aspectX = 16; out.aspectY = 9; break;
    case 4: out.aspectX = 221; out.aspectY = 100; break;
    default: out.aspectX = 0; out.aspectY = 0; break;  // reserved codes
  }
  out.frameRate = frameRate;
  // bit_rate_value counts units of 400 bit/s. Example: 37500 gives 15,000,000, stored in
  // frameLength. Thirty-bit values above about 5.3 million clamp to INT32_MAX.
  out.frameLength = Clamp32(bitRateValue * 400);
  if (info.flags & kFormatDetect) out.extraData = std::move(setup);
  NormaliseAspect(out);
  info = std::move(out);
  return true;
}

int SearchMpeg2SequenceHeader(TBytes data, TFormatInfo& info) {
  // Same skip trick as the four-byte search, for three-byte start codes. It returns the offset of
  // the first header that CheckMpeg2SequenceHeader accepts, or -1 with info unchanged.
  if (data.size() > size_t{INT32_MAX}) data = data.first(size_t{INT32_MAX});
  for (size_t pos = 0; pos + 12 <= data.size(); ++pos) {
    if (data[pos + 2] > 1) {
      pos += 2;
      continue;
    }
    if (data[pos] || data[pos + 1] || data[pos + 2] != 1 || data[pos + 3] != 0xB3) continue;
    if (CheckMpeg2SequenceHeader(data.subspan(pos), info)) return static_cast<int>(pos);
  }
  return -1;
}

// ---- H.264 ------------------------------------------------------------------

bool CheckH264Sps(TBytes d, TFormatInfo& info) {
  if (d.size() < 8 || d[0] || d[1] || d[2] || d[3] != 1) return false;
  // Forbidden bit clear, nal_ref_idc non-zero and nal_unit_type 7 (SPS).
  if ((d[4] & 0x80) || (d[4] & 0x60) == 0 || (d[4] & 0x1F) != 7) return false;
  TBitReader r(d.subspan(5), true);
  int profile = r.ReadBits(8);
  int constraints = r.ReadBits(8);
  int level = r.ReadBits(8);
  // Only these profile_idc values are accepted, and the low four constraint bits must be zero.
  // Anything else is taken as a false start code match.
  switch (profile) {
    case 66: case 77: case 88: case 100: case 110: case 122: case 144: break;
    default: return false;
  }
  if (constraints & 0x0F) return false;
  r.ReadUE(31);  // seq_parameter_set_id
  TFormatInfo out = info;
  // Used when the VUI carries no fixed-rate timing: 25 fps in thousandths, progressive.
  out.frameRate = 25000;
  out.interlaced = 0;
  // High profiles carry chroma format, bit depths and optional scaling lists before
  // log2_max_frame_num.
  if (profile >= 100) {
    uint32_t chroma = r.ReadUE(3);
    if (chroma == 3) r.ReadBit();  // separate_colour_plane
    r.ReadUE(6);                   // bit_depth_luma_minus8
    r.ReadUE(6);                   // bit_depth_chroma_minus8
    r.ReadBit();                   // qpprime_y_zero_transform_bypass
    if (r.ReadBit()) {             // seq_scaling_matrix_present
      // There are 8 lists, or 12 for 4:4:4 chroma. The first six are 4x4 (16 entries), the rest
      // 8x8 (64). A list ends early once next reaches 0, and a delta outside -128..127 rejects the
      // SPS.
      int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (!r.ReadBit()) continue;
        int size = i < 6 ? 16 : 64;
        int last = 8, next = 8;
        for (int j = 0; j < size && next != 0; ++j) {
          int32_t delta = r.ReadSE();
          if (delta < -128 || delta > 127) return false;
          next = (last + delta + 256) % 256;
          if (next != 0) last = next;
        }
      }
    }
  }
  r.ReadUE(12);  // log2_max_frame_num_minus4
  // Type 0 carries one lsb length. Type 1 carries a flag, two offsets and a cycle of offsets. Type
  // 2 carries nothing.
  uint32_t pocType = r.ReadUE(2);
  if (pocType == 0) {
    r.ReadUE(12);
  } else if (pocType == 1) {
    r.ReadBit();
    r.ReadSE();
    r.ReadSE();
    uint32_t cycle = r.ReadUE(255);
    for (uint32_t i = 0; i < cycle; ++i) r.ReadSE();
  }
  r.ReadUE(32);  // max_num_ref_frames
  r.ReadBit();   // gaps_in_frame_num_value_allowed
  // Sizes are in 16-pixel macroblocks: 119 gives 1920 and 67 gives 1088. Cropping is not applied,
  // so 1080-line streams report 1088.
  int32_t width = static_cast<int32_t>(r.ReadUE(1023) + 1) * 16;
  int32_t height = static_cast<int32_t>(r.ReadUE(1023) + 1) * 16;
  // Without frame_mbs_only the height counts field-pair map units, so 33 gives 34 * 16 * 2 = 1088,
  // and the stream is marked interlaced.
  if (!r.ReadBit()) {  // frame_mbs_only_flag
    height *= 2;
    out.interlaced = 1;
    r.ReadBit();  // mb_adaptive_frame_field
  }
  r.ReadBit();     // direct_8x8_inference
  if (r.ReadBit()) {  // frame_cropping: read, not applied
    for (int i = 0; i < 4; ++i) r.ReadUE();
  }
  out.size1 = width;
  out.size2 = height;
  int64_t sarW = 1, sarH = 1;
  if (r.ReadBit()) {  // vui_parameters_present
    ReadSar(r, sarW, sarH);
    SkipSignalAndChroma(r);
    if (r.ReadBit()) {  // timing_info_present
      // Only applied with fixed_frame_rate_flag. The rate is time_scale / num_units_in_tick / 2 in
      // thousandths, so 50000 / 1000 * 500 = 25000 (25 fps).
      uint32_t units = r.ReadBits(32);
      uint32_t scale = r.ReadBits(32);
      bool fixed = r.ReadBit();
      if (fixed && units != 0 && scale != 0)
        out.frameRate = Clamp32(std::llround(double(scale) / units * 500.0));
    }
  }
  // Any read past the data rejects the whole SPS, with info unchanged.
  if (r.Failed()) return false;
  SetDisplayAspect(out, sarW, sarH);
  out.kind = skH264Video;
  out.profile = profile;
  out.level = level;
  out.frameLength = 0;
  NormaliseAspect(out);
  info = std::move(out);
  return true;
}

int SearchH264Sps(TBytes data, TFormatInfo& info) {
  // Checks the NAL type before the full parse, so only SPS candidates are decoded.
  return SearchFourByteStartCode(data, info, [](TBytes at, TFormatInfo& i) {
    return (at[4] & 0x1F) == 7 && CheckH264Sps(at, i);
  });
}

// ---- HEVC -------------------------------------------------------------------

namespace {

// Skips HEVC scaling_list_data. For sizeId 3 only matrices 0 and 3 exist, and coefficient counts
// are 16, 64, 64, 64. Sizes 2 and 3 add a DC value in -7..247, and out-of-range values end the
// skip through Require.
void SkipHevcScalingListData(TBitReader& r) {
  for (int sizeId = 0; sizeId < 4; ++sizeId) {
    for (int matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
      if (!r.ReadBit()) {
        r.ReadUE(static_cast<uint32_t>(matrixId / (sizeId == 3 ? 3 : 1)));  // pred_matrix_id_delta
      } else {
        int coefs = std::min(64, 1 << (4 + (sizeId << 1)));
        if (sizeId > 1) {
          int32_t dc = r.ReadSE();
          if (!r.Require(dc >= -7 && dc <= 247)) return;
        }
        for (int i = 0; i < coefs; ++i) {
          int32_t delta = r.ReadSE();
          if (!r.Require(delta >= -128 && delta <= 127)) return;
        }
      }
    }
  }
}

// st_ref_pic_set(idx) as carried in the SPS; counts[] holds NumDeltaPocs.
void SkipShortTermRefPicSet(TBitReader& r, uint32_t idx, std::vector<uint32_t>& counts) {
  // Inter prediction is only possible from set 1 on and always refers to the previous set. The
  // loop runs NumDeltaPocs[ref] + 1 times, and each entry kept by used_by_curr_pic or use_delta
  // adds to this set's count, capped at 16.
  bool inter = idx != 0 && r.ReadBit();
  if (inter) {
    r.ReadBit();             // delta_rps_sign
    r.ReadUE(32767);         // abs_delta_rps_minus1
    uint32_t ref = idx - 1;  // delta_idx_minus1 is 0 inside the SPS
    uint32_t n = 0;
    for (uint32_t j = 0; j <= counts[ref]; ++j) {
      bool used = r.ReadBit();
      bool useDelta = used || r.ReadBit();
      if (useDelta) ++n;
    }
    if (!r.Require(n <= 16)) return;
    counts[idx] = n;
  } else {
    // An explicit set lists negative and positive pictures, each with a delta and a used flag, at
    // most 16 in all.
    uint32_t neg = r.ReadUE(16), pos = r.ReadUE(16);
    if (!r.Require(neg + pos <= 16)) return;
    for (uint32_t i = 0; i < neg + pos; ++i) {
      r.ReadUE(32767);
      r.ReadBit();
    }
    counts[idx] = neg + pos;
  }
}

}  // namespace

bool CheckHevcSps(TBytes d, TFormatInfo& info) {
  // Ten bytes cover the start code, the two-byte NAL header and the first fixed fields.
  if (d.size() < 10 || d[0] || d[1] || d[2] || d[3] != 1) return false;
  // forbidden bit 0, type 33, layer id 0, temporal id plus 1 non-zero
  if ((d[4] & 0x80) || ((d[4] >> 1) & 0x3F) != 33 || (d[4] & 1) || (d[5] & 0xF8) || (d[5] & 7) == 0) return false;
  TBitReader r(d.subspan(6), true);
  r.SkipBits(4);                    // sps_video_parameter_set_id
  // At most 7 sub-layers; only profile_idc 1..3 is accepted.
  uint32_t subLayers = r.ReadBits(3);  // max_sub_layers_minus1
  if (subLayers > 6) return false;
  r.ReadBit();       // temporal_id_nesting
  r.SkipBits(3);     // profile_space, tier
  int profile = r.ReadBits(5);
  if (profile < 1 || profile > 3) return false;
  r.SkipBits(80);    // compatibility and constraint flags
  int level = r.ReadBits(8);
  // With sub-layers present, the presence flag pairs are padded to eight with reserved bits. Each
  // present sub-layer profile then takes 88 bits and each level 8 bits.
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (uint32_t i = 0; i < subLayers; ++i) {
    profilePresent[i] = r.ReadBit();
    levelPresent[i] = r.ReadBit();
  }
  if (subLayers > 0)
    for (uint32_t i = subLayers; i < 8; ++i) r.SkipBits(2);
  for (uint32_t i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) r.SkipBits(88);
    if (levelPresent[i]) r.SkipBits(8);
  }
  r.ReadUE(15);  // sps_seq_parameter_set_id
  uint32_t chroma = r.ReadUE(3);
  if (chroma == 3) r.ReadBit();
  // Luma samples read directly; a zero size rejects the SPS.
  uint32_t width = r.ReadUE(16888), height = r.ReadUE(16888);
  if (!width || !height) return false;
  if (r.ReadBit()) {  // conformance window: read, not applied
    for (int i = 0; i < 4; ++i) r.ReadUE();
  }
  r.ReadUE(8);  // bit_depth_luma_minus8
  r.ReadUE(8);  // bit_depth_chroma_minus8
  // Kept because long-term reference entries below are log2PocLsb bits wide, plus a used flag.
  uint32_t log2PocLsb = r.ReadUE(12) + 4;
  bool orderingAll = r.ReadBit();
  // Ordering info for every sub-layer, or only the highest: three values each.
  for (uint32_t i = orderingAll ? 0 : subLayers; i <= subLayers; ++i) {
    r.ReadUE();
    r.ReadUE();
    r.ReadUE();
  }
  r.ReadUE(3);  // log2_min_luma_coding_block_size_minus3
  r.ReadUE(3);  // log2_diff_max_min_luma_coding_block_size
  r.ReadUE(3);  // log2_min_luma_transform_block_size_minus2
  r.ReadUE(3);  // log2_diff_max_min_luma_transform_block_size
  r.ReadUE(4);  // max_transform_hierarchy_depth_inter
  r.ReadUE(4);  // max_transform_hierarchy_depth_intra
  // The data-present flag is read only when scaling lists are enabled.
  if (r.ReadBit() && r.ReadBit()) SkipHevcScalingListData(r);
  r.ReadBit();  // amp_enabled
  r.ReadBit();  // sample_adaptive_offset_enabled
  // PCM bit depths (4 + 4 bits), two block sizes and the loop filter flag.
  if (r.ReadBit()) {  // pcm_enabled
    r.SkipBits(8);
    r.ReadUE(2);
    r.ReadUE(3);
    r.ReadBit();
  }
  uint32_t sets = r.ReadUE(64);
  // One slot per set, so each set can read the count of its predecessor. The loop stops once the
  // reader has failed.
  std::vector<uint32_t> counts(sets + 1, 0);
  for (uint32_t i = 0; i < sets && r.Ok(); ++i) SkipShortTermRefPicSet(r, i, counts);
  if (r.ReadBit()) {  // long_term_ref_pics_present
    uint32_t n = r.ReadUE(32);
    for (uint32_t i = 0; i < n; ++i) r.SkipBits(log2PocLsb + 1);
  }
  r.ReadBit();  // sps_temporal_mvp_enabled
  r.ReadBit();  // strong_intra_smoothing_enabled
  TFormatInfo out = info;
  int64_t sarW = 1, sarH = 1;
  int fieldSeq = 0;
  int32_t frameRate = 25000;
  if (r.ReadBit()) {  // vui_parameters_present
    ReadSar(r, sarW, sarH);
    SkipSignalAndChroma(r);
    r.ReadBit();  // neutral_chroma_indication
    // field_seq_flag means pictures are fields, so the height is doubled and the timing rate
    // halved. Example: 50000 / 1000 / 2 * 1000 gives 25000; without fields it gives 50000.
    fieldSeq = r.ReadBit();
    r.ReadBit();  // frame_field_info_present
    if (r.ReadBit()) {  // default_display_window
      for (int i = 0; i < 4; ++i) r.ReadUE();
    }
    if (r.ReadBit()) {  // vui_timing_info_present
      uint32_t units = r.ReadBits(32);
      uint32_t scale = r.ReadBits(32);
      if (units != 0 && scale != 0)
        frameRate = Clamp32(std::llround(double(scale) / units / (fieldSeq + 1) * 1000.0));
    }
  }
  // A failure anywhere discards the parse and leaves info untouched.
  if (r.Failed()) return false;
  out.kind = skHevcVideo;
  out.size1 = static_cast<int32_t>(width);
  out.size2 = static_cast<int32_t>(fieldSeq ? height * 2 : height);
  out.interlaced = static_cast<uint8_t>(fieldSeq);
  out.frameRate = frameRate;
  out.frameLength = 0;
  out.profile = profile;
  out.level = level;
  SetDisplayAspect(out, sarW, sarH);
  NormaliseAspect(out);
  info = std::move(out);
  return true;
}

int SearchHevcSps(TBytes data, TFormatInfo& info) {
  // Only NAL type 33 (SPS) positions reach the full parse.
  return SearchFourByteStartCode(data, info, [](TBytes at, TFormatInfo& i) {
    return ((at[4] >> 1) & 0x3F) == 33 && CheckHevcSps(at, i);
  });
}

}  // namespace orvane
