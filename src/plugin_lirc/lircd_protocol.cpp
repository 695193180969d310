/*
 * Turns lircd's byte stream into messages. Feed cuts the bytes into lines and carries an
 * unfinished line over in partial_ between calls. Each whole line goes to Line, a small state
 * machine that either parses a key line at once or walks a BEGIN to END reply block through the
 * Command, Status, DataCount and Data states. Malformed input is counted in badLines_, longLines_
 * or badBlocks_ and dropped, and each broken block sends the machine back to None through
 * ResetBlock. ReportedName stands apart from the parser and maps a button name to the word the
 * plug-in reports.
 */
#include "lircd_protocol.h"

#include <cstring>

namespace lircplug {

namespace {

// At most 16 digits, so the value fits in 64 bits and the shift never loses bits; an empty token
// fails, so a missing field is rejected here.
bool Hex(std::string_view t, uint64_t& v) {
  if (t.empty() || t.size() > 16) return false;
  v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return true;
}

// Takes the next space- or tab-separated word and consumes the input through its end; it returns
// empty once only blanks are left, which ParseKeyLine uses to catch missing and surplus fields.
std::string_view Word(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  size_t j = i;
  while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
  std::string_view w = s.substr(i, j - i);
  s.remove_prefix(j);
  return w;
}

// Rejects control characters and DEL; bytes from 0x80 up pass because c is unsigned.
bool Printable(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

// Exactly four fields: "000000037ff07bfe 00 KEY_UP myremote" gives Code 0x37ff07bfe and Repeat 0.
// A fifth word, a repeat above 32 bits or a control character fails, and out is written only on
// success.
bool ParseKeyLine(std::string_view line, TLircMessage& out) {
  uint64_t code = 0, repeat = 0;
  if (!Hex(Word(line), code) || !Hex(Word(line), repeat) || repeat > 0xFFFFFFFFu) return false;
  std::string_view button = Word(line), remote = Word(line);
  if (button.empty() || remote.empty() || !Word(line).empty()) return false;
  if (!Printable(button) || !Printable(remote)) return false;
  out = TLircMessage{};
  out.Kind = TLircMessage::TKind::Key;
  out.Code = code;
  out.Repeat = static_cast<uint32_t>(repeat);
  out.Button = std::string(button);
  out.Remote = std::string(remote);
  return true;
}

// Drops the half-built reply and returns to the state between blocks; the error counters are kept.
void TLircdParser::ResetBlock() {
  block_ = TBlock::None;
  reply_ = TLircMessage{};
  dataLeft_ = 0;
  statusSeen_ = false;
}

void TLircdParser::Feed(std::string_view bytes, std::vector<TLircMessage>& out) {
  while (!bytes.empty()) {
    // piece is the text up to the newline, or all of bytes when no newline is left.
    const size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    // The tail of an over-long line is thrown away up to its newline; the bytes after it are
    // parsed normally.
    if (skipping_) {
      if (nl == std::string_view::npos) return;
      skipping_ = false;
    } else if (partial_.size() + piece.size() > kMaxLine) {
      ++longLines_;
      partial_.clear();
      if (block_ != TBlock::None) {
        ++badBlocks_;
        ResetBlock();
      }
      // Without a newline the rest of the line may still be arriving, so skipping carries over
      // into the next Feed call.
      if (nl == std::string_view::npos) {
        skipping_ = true;
        return;
      }
    } else if (nl == std::string_view::npos) {
      // No newline yet: the fragment waits in partial_ for the next Feed call.
      partial_.append(piece);
      return;
    } else {
      partial_.append(piece);
      std::string line;
      // Swapping leaves partial_ empty for the next line without a copy.
      line.swap(partial_);
      // A CRLF line end is accepted as well.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Line(line, out);
    }
    // Only reached when a newline was found, so nl + 1 is within bytes.
    bytes.remove_prefix(nl + 1);
  }
}

void TLircdParser::Line(std::string_view line, std::vector<TLircMessage>& out) {
  switch (block_) {
    case TBlock::None:
      // BEGIN always starts a fresh block; blank lines between messages are ignored and not
      // counted.
      if (line == "BEGIN") {
        ResetBlock();
        block_ = TBlock::Command;
        return;
      }
      if (line.empty()) return;
      {
        TLircMessage m;
        if (ParseKeyLine(line, m)) out.push_back(std::move(m));
        else ++badLines_;
      }
      return;
    case TBlock::Command:
      // An END straight after BEGIN, with no command line, makes a broken block.
      if (line == "END" || !Printable(line)) {
        ++badBlocks_;
        ResetBlock();
        return;
      }
      reply_.Command = std::string(line);
      block_ = TBlock::Status;
      return;
    case TBlock::Status:
      if (line == "END") {
        // A status line makes a reply even without DATA; without one, only a SIGHUP block is
        // valid.
        if (statusSeen_) {
          reply_.Kind = TLircMessage::TKind::Reply;
          out.push_back(std::move(reply_));
        } else if (reply_.Command == "SIGHUP") {
          // A block without status: lircd's announcement of a reload.
          TLircMessage m;
          m.Kind = TLircMessage::TKind::Sighup;
          out.push_back(std::move(m));
        } else {
          ++badBlocks_;
        }
        ResetBlock();
        return;
      }
      // Only the first status line is taken; a second SUCCESS or ERROR falls through to the
      // bad-block case below.
      if (!statusSeen_ && (line == "SUCCESS" || line == "ERROR")) {
        statusSeen_ = true;
        reply_.Success = line == "SUCCESS";
        return;  // DATA or END follows
      }
      if (line == "DATA") {
        block_ = TBlock::DataCount;
        return;
      }
      ++badBlocks_;
      ResetBlock();
      return;
    case TBlock::DataCount: {
      uint64_t n = 0;
      // At most eight decimal digits, so n stays below 10^8 and cannot overflow before the
      // kMaxDataLines check; a count of 0 means the next line must be END.
      bool ok = !line.empty() && line.size() <= 8;
      for (char c : line) {
        if (c < '0' || c > '9') ok = false;
        else n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!ok || n > kMaxDataLines) {
        ++badBlocks_;
        ResetBlock();
        return;
      }
      dataLeft_ = static_cast<size_t>(n);
      block_ = TBlock::Data;
      return;
    }
    case TBlock::Data:
      // Data lines are taken as they are, so a data line reading END is still data while dataLeft_
      // is above zero.
      if (dataLeft_ > 0) {
        reply_.Data.emplace_back(line);
        --dataLeft_;
        return;
      }
      // After the counted lines only END may follow; anything else discards the whole reply.
      if (line == "END") {
        reply_.Kind = TLircMessage::TKind::Reply;
        out.push_back(std::move(reply_));
      } else {
        ++badBlocks_;
      }
      ResetBlock();
      return;
  }
}

// Exact, case-sensitive lookup in two steps: KEY_ENTER gives "ok" from kMap, KEY_RED gives "red"
// from kPlain, and an unknown name such as BTN_X is returned unchanged.
std::string ReportedName(std::string_view button) {
  struct TMap {
    const char* Key;
    const char* Word;
  };
  static const TMap kMap[] = {
      {"KEY_VOLUMEUP", "volume_up"},     {"KEY_VOLUMEDOWN", "volume_down"},
      {"KEY_CHANNELUP", "channel_up"},   {"KEY_CHANNELDOWN", "channel_down"},
      {"KEY_FASTFORWARD", "fastforward"}, {"KEY_REWIND", "rewind"},
      {"KEY_ENTER", "ok"},               {"KEY_OK", "ok"},
      {"KEY_BACK", "back"},              {"KEY_ESC", "back"},
      {"KEY_EXIT", "exit"},              {"KEY_POWER", "tv_off"},
      {"KEY_TEXT", "teletext"},          {"KEY_EPG", "epg"},
      {"KEY_PROGRAM", "tv_guide"},       {"KEY_INFO", "info"},
      {"KEY_MENU", "menu"},              {"KEY_HOME", "home"},
      {"KEY_PLAYPAUSE", "pause"},        {"KEY_PVR", "recordings"},
      {"KEY_SUBTITLE", "dvd_subtitle"},  {"KEY_AUDIO", "dvd_audio"},
      {"KEY_LANGUAGE", "dvd_angle"},     {"KEY_PREVIOUS", "previous"},
      {"KEY_NEXT", "next"},              {"KEY_LAST", "live_tv"},
      {"KEY_TV", "tv/radio"},            {"KEY_RADIO", "tv/radio"},
  };
  // kMap is searched first, so a name found there never reaches the lower-casing below.
  for (const TMap& m : kMap)
    if (button == m.Key) return m.Word;
  // KEY_1, KEY_RED, KEY_MUTE, KEY_PLAY, ...: the rest of the name, lower case.
  static const char* const kPlain[] = {"KEY_0", "KEY_1", "KEY_2", "KEY_3", "KEY_4", "KEY_5", "KEY_6", "KEY_7",
                                       "KEY_8", "KEY_9", "KEY_RED", "KEY_GREEN", "KEY_BLUE", "KEY_YELLOW",
                                       "KEY_UP", "KEY_DOWN", "KEY_LEFT", "KEY_RIGHT", "KEY_MUTE", "KEY_PLAY",
                                       "KEY_PAUSE", "KEY_STOP", "KEY_RECORD"};
  for (const char* p : kPlain)
    if (button == p) {
      // Drops the four characters of "KEY_"; only A to Z are lowered, so digits stay as they are
      // (KEY_1 gives "1").
      std::string w(button.substr(4));
      for (char& c : w)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return w;
    }
  return std::string(button);
}

}  // namespace lircplug
