#pragma once
// TParamParser: reads one command text (the program's arguments, or the text
// a second start forwarded) into the options it asks for. Arguments are
// separated by carriage returns or line feeds; texts are UTF-8.
//
//   -f            full screen          -m        minimise
//   -c            stop playback        -cN       channel at list position N
//   -cName[:Id]   channel by name and id (only a whole number after ":" cuts the name)
//   -xN           run command number N (repeatable)
//   -n..., -k...  no splash            -a...:V   V is kept    -sN   N is kept
//   -d, -t, -w, -v, -i   ignored here
//   anything else        the media name (file or address); the last one wins
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class TParamParser {
 public:
  explicit TParamParser(std::string_view text);

  bool Fullscreen = false;
  bool Minimize = false;
  bool NoSplash = false;
  std::string MediaName;
  int32_t ChannelIndex = -1;
  uint32_t ChannelID = 0;
  std::string ChannelName;
  bool StopRequest = false;
  std::vector<int32_t> Commands;
  std::string AValue;  // behind ":" of "-a"
  int32_t SValue = -1; // number of "-s"

  // The arguments of a text: blanks and control characters around the whole
  // text are removed, then CR LF, CR or LF end an argument.
  static std::vector<std::string> SplitArguments(std::string_view text);
};

// A whole decimal number (optional sign) that fits 32 bits.
bool ParseWholeNumber(std::string_view s, int32_t& value);

}  // namespace orvane
