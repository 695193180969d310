#pragma once
// ARIB STD-B24 8-unit code: the text coding of ISDB service information and
// captions. DecodeAribText turns one text into UTF-8; the ISDB caption
// decoder drives AribDecode itself with a control-code handler that sees
// every control code and the decoder's state.
//
// Every read is bounded by the bytes given: a control sequence or a two-byte
// character that runs past the end ends decoding (reported as failure), and
// numeric parameters saturate instead of overflowing. The character sets
// (JIS X 0208 through code page 932, the additional symbols) are built once
// per process on first use, thread-safely.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace orvane {

struct TISDBInfo;

// Called after each control code with its bytes and the state; around a
// macro expansion with one byte (the macro's character) before and with an
// empty span after.
using TAribControlHandler = std::function<void(std::span<const uint8_t> code, TISDBInfo& state)>;

// The decoder's state; ResetAribDecoder sets it up.
struct TISDBInfo {
  bool controlHandled = false;  // the last control code was LS0, LS1, SS2, SS3, ESC or RPC (true around macros)
  uint8_t gl = 0;               // G set (0-3) invoked into GL
  uint8_t gr = 0;               // G set (0-3) invoked into GR
  uint8_t singleShift = 0;      // 0, or 2 / 3 for the next character only
  std::array<uint8_t, 4> designations{};  // final byte F of G0-G3; bit 7 added for DRCS
  std::string text;                       // UTF-8 output so far
  uint8_t repeatCount = 0;                // pending RPC count
  uint8_t macroState = 0;                 // 1 while a macro starts, 255 when it ends, else 0
  uint8_t finalByte = 0;                  // F of the last escape or CSI sequence (bit 7 for DRCS)
  uint8_t paramCount = 0;                 // numeric parameters of the last CSI / TIME sequence
  std::array<uint32_t, 4> params{};       // ESC: kind and G index; CSI / TIME: the parameters
  TAribControlHandler onControl;          // may be empty
};

// Clears the state (the control handler is kept) and sets GL = G0, GR = G2
// and the designations: Kanji, alphanumeric, hiragana, katakana when
// `japanese`, else alphanumeric twice, Latin extension, special characters.
void ResetAribDecoder(TISDBInfo& state, bool japanese);

// Decodes bytes, appending to state.text. True when every byte was taken;
// false when a control sequence is unknown or cut short, a character set is
// unknown, or a two-byte character is cut short (the text decoded up to
// there stays in state.text).
bool AribDecode(std::span<const uint8_t> bytes, TISDBInfo& state);

// A fresh state (ResetAribDecoder) over the whole text. `text` receives the
// UTF-8 result also on failure.
bool DecodeAribText(std::span<const uint8_t> bytes, bool japanese, std::string& text);

}  // namespace orvane
