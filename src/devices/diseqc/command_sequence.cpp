/*
 * Turns a "Commands2" text into a bounded list of DiSEqC messages and delay elements, then fits
 * that list to one channel. ParseCommandSequence scans the text once: bracketed groups go through
 * ParseRaw, "W" tokens through ParseWait, and "A" and "B" become committed-switch templates. Any
 * failure rejects the whole text. FitSequence runs per tune on an already parsed list, patching
 * flagged committed switches and filling USALS angle bytes from the site. SequenceNeedsBand looks
 * only at the raw text.
 */
#include "devices/diseqc/command_sequence.h"

#include <algorithm>

#include "channels/tuning_record.h"

namespace orvane {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inside of [ ] or { }: up to six hex bytes of one or two digits each.
std::optional<TDiSEqCMessage> ParseRaw(std::string_view inside, uint8_t flags) {
  // The count check below rejects a seventh item before it would be written, so these six slots
  // are never overrun.
  uint8_t bytes[kDiSEqCMaxLength];
  size_t count = 0, i = 0;
  while (i < inside.size()) {
    if (IsBlank(inside[i])) {
      ++i;
      continue;
    }
    // An item runs to the next blank, so "E0 10 38 F4" yields four items of two digits each.
    size_t j = i;
    while (j < inside.size() && !IsBlank(inside[j])) ++j;
    const std::string_view item = inside.substr(i, j - i);
    if (item.size() > 2 || count == kDiSEqCMaxLength) return std::nullopt;
    int v = 0;
    for (char c : item) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    bytes[count++] = static_cast<uint8_t>(v);
    i = j;
  }
  // At least three bytes and a framing byte E0..E7 are required: "[E0 10]" and "[10 38 F0]" fail,
  // while "[E1 31 6E 00 00]" passes.
  if (count < static_cast<size_t>(kDiSEqCMinLength) || bytes[0] < 0xE0 || bytes[0] > 0xE7) return std::nullopt;
  return TDiSEqCMessage::Make(std::span<const uint8_t>(bytes, count), flags);
}

// "W<ms>": the digits after W, 1..kMaxSequenceWaitMs.
std::optional<TDiSEqCMessage> ParseWait(std::string_view digits) {
  // Nine digits at most keeps v below 10^9, inside uint32_t, so the range check sees the true
  // value: "W0" and "W60001" are both rejected.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v < 1 || v > kMaxSequenceWaitMs) return std::nullopt;
  return TDiSEqCMessage::Delay(v);
}

}  // namespace

std::optional<std::vector<TDiSEqCMessage>> ParseCommandSequence(std::string_view text) {
  if (text.size() > kMaxSequenceText) return std::nullopt;
  std::vector<TDiSEqCMessage> out;
  uint32_t waited = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    std::optional<TDiSEqCMessage> element;
    bool ignored = false;
    if (c == '[' || c == '{') {
      // Groups do not nest; the first closer of the same kind ends the group, so "{E0 10 38 F0]"
      // with no "}" rejects the text.
      const size_t close = text.find(c == '[' ? ']' : '}', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      element = ParseRaw(text.substr(i + 1, close - i - 1), c == '{' ? kDiSEqCFlagPatch : 0);
      if (!element) return std::nullopt;
      i = close + 1;
    } else {
      size_t j = i;
      while (j < text.size() && !IsBlank(text[j]) && text[j] != '[' && text[j] != '{') ++j;
      const std::string_view token = text.substr(i, j - i);
      i = j;
      if (token == "A") {
        element = CommittedTemplate();
        element->Flags |= kDiSEqCFlagBurst;
      } else if (token == "B") {
        element = CommittedTemplate();
        // F4 sets bit 2 of the data byte, which matches the burst B flag set on the next line.
        element->Data[3] = 0xF4;
        element->Flags |= kDiSEqCFlagBurst | kDiSEqCFlagBurstB;
      } else if (token[0] == 'W') {
        element = ParseWait(token.substr(1));
        // Each wait and all of them together: the tuning thread waits them out.
        if (!element || (waited += element->DelayMs()) > kMaxSequenceWaitMs) return std::nullopt;
      } else {
        // Unknown tokens such as "X" add nothing and do not count towards kMaxSequenceElements.
        ignored = true;
      }
    }
    if (ignored) continue;
    if (out.size() == kMaxSequenceElements) return std::nullopt;
    out.push_back(*element);
  }
  // The last real message gets the final flag, and trailing waits are skipped: in "[E0 10 38 F0]
  // W100" the raw message is marked. Messages built from A and B already carry the flag from their
  // template.
  auto last = std::find_if(out.rbegin(), out.rend(), [](const TDiSEqCMessage& m) { return !m.IsDelay(); });
  if (last != out.rend()) last->Flags |= kDiSEqCFlagFinal;
  return out;
}

// True for any "{" in the text, without parsing it.
bool SequenceNeedsBand(std::string_view text) { return text.find('{') != std::string_view::npos; }

std::optional<std::vector<TDiSEqCMessage>> FitSequence(std::vector<TDiSEqCMessage> elements,
                                                       const TTuningRecord& rec, const TSiteLocation& site) {
  for (TDiSEqCMessage& m : elements) {
    if (m.IsDelay()) continue;
    // This is a committed switch when the address lies in 0x10..0x1F and the command is 38. Length
    // of at least 4 guarantees that data byte 3 was given.
    const bool committed = m.Length >= 4 && (m.Data[1] & 0xF0) == 0x10 && m.Data[2] == kDiSEqCCmdCommitted;
    if ((m.Flags & kDiSEqCFlagPatch) && committed) {
      // Bits 2..7 are kept. Bit 0 becomes the tone and bit 1 horizontal polarisation: F4 with tone
      // on and vertical becomes F5, and F4 with horizontal and tone off becomes F6.
      m.Data[3] = static_cast<uint8_t>((m.Data[3] & ~3) | (ToneOn(rec) ? 1 : 0) | (IsVertical(rec) ? 0 : 2));
      if (m.Data[3] & 4) m.Flags |= kDiSEqCFlagBurstB;
    }
    // Any goto-angle to the polar positioner is filled, flagged or not. Length is raised to 5, so
    // "[E0 31 6E]" still gets both angle bytes.
    if (m.Data[1] == kDiSEqCAddressPolar && m.Data[2] == kDiSEqCCmdGotoAngle) {
      const auto angle = UsalsAngle(site, rec.DiSEqCValue);
      // One unusable angle drops the whole sequence.
      if (!angle) return std::nullopt;
      m.Data[3] = angle->Hh;
      m.Data[4] = angle->Ll;
      m.Length = std::max<uint8_t>(m.Length, 5);
    }
  }
  return elements;
}

}  // namespace orvane
