#pragma once
// The LIRC daemon's socket protocol, read side. lircd writes one line per
// decoded infrared frame:
//   <code in hex> <repeat count in hex> <button name> <remote name>\n
// and answers commands (and announces a reload) in blocks:
//   BEGIN\n<command>\n[SUCCESS|ERROR\n][DATA\n<n>\n<n lines>]END\n
// The parser takes the bytes as they come and reports whole messages. Lines
// longer than kMaxLine and blocks with more than kMaxDataLines data lines are
// dropped and counted; nothing from the socket is trusted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lircplug {

inline constexpr size_t kMaxLine = 1024;
inline constexpr size_t kMaxDataLines = 1000;

struct TLircMessage {
  enum class TKind { Key, Reply, Sighup } Kind = TKind::Key;
  // Key
  uint64_t Code = 0;
  uint32_t Repeat = 0;
  std::string Button;
  std::string Remote;
  // Reply
  std::string Command;
  bool Success = false;
  std::vector<std::string> Data;
};

class TLircdParser {
 public:
  // Appends every message completed by these bytes.
  void Feed(std::string_view bytes, std::vector<TLircMessage>& out);

  uint64_t BadLines() const { return badLines_; }       // key lines that do not parse
  uint64_t LongLines() const { return longLines_; }     // lines over kMaxLine
  uint64_t BadBlocks() const { return badBlocks_; }     // reply blocks that do not parse

 private:
  void Line(std::string_view line, std::vector<TLircMessage>& out);
  void ResetBlock();

  enum class TBlock { None, Command, Status, DataCount, Data };
  std::string partial_;
  bool skipping_ = false;  // inside an over-long line
  TBlock block_ = TBlock::None;
  TLircMessage reply_;
  size_t dataLeft_ = 0;
  bool statusSeen_ = false;
  uint64_t badLines_ = 0, longLines_ = 0, badBlocks_ = 0;
};

// A key line; false when it is not one.
bool ParseKeyLine(std::string_view line, TLircMessage& out);

// The name the plug-in reports for a button: names of the Linux input key
// namespace (KEY_VOLUMEUP, KEY_1, ...) become the key words the player's
// default key map knows ("volume_up", "1", ...); other names stay as they are.
std::string ReportedName(std::string_view button);

}  // namespace lircplug
