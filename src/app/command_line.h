#pragma once
// Carrying out a command text: the program's own arguments at the first
// activation of the main window, and every text a second start forwards
// (message 1124). The main window implements ICommandLineTarget; the
// channel lookups go through it to the channel list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class ICommandLineTarget {
 public:
  virtual ~ICommandLineTarget() = default;
  // Debug log line (level 2) of the text, with the window's class name.
  virtual void LogCommandLine(const std::string& className, const std::string& title, const std::string& text) = 0;
  // Shows the window if hidden, restores the program if minimised, brings it to the front.
  virtual void ShowAndForeground() = 0;
  // Opens a file or address for playback.
  virtual void OpenMedia(const std::string& nameOrAddress) = 0;
  // Stops playback and releases the device.
  virtual void StopPlayback() = 0;
  // Looks the channel up by its "id|name" text and switches to it; false when not found.
  virtual bool SwitchToChannelByIdString(const std::string& idString) = 0;
  // Switches to the channel at a 0-based list position; false when there is none.
  virtual bool SwitchToChannelByIndex(int32_t index) = 0;
  // Runs the action mapped to a command number; false when none is mapped.
  virtual bool RunCommand(int32_t number) = 0;
  // Restores the program if minimised, switches full screen on, focuses the window.
  virtual void EnterFullscreen() = 0;
  // Posts a minimise request to the main window.
  virtual void PostMinimize() = 0;
};

// Carries out text on target. Exceptions from the target are swallowed.
void ApplyCommandLine(ICommandLineTarget& target, std::string_view text);

// The program's own arguments (argv[1..]) as one command text: joined by
// carriage returns and trimmed.
std::string CommandTextFromArguments(const std::vector<std::string>& args);

// An address with "user:password@" (or "user@") in its authority part shows
// "***@" instead; other texts are returned as they are.
std::string HideCredentials(std::string_view text);

// The program's own arguments (argv[1..]), kept at start-up so that windows
// can read the switches "nopopup" and "dshow" later (main thread).
void SetProgramArguments(std::vector<std::string> args);
const std::vector<std::string>& ProgramArguments();
// True when an argument is "-" or "/" followed by name, compared without regard to case.
bool HasProgramSwitch(std::string_view name);

// True for the log and display switches ("debug", "osddebug", "nopopup",
// "dshow" after "-" or "/", any case), which are never media names.
bool IsProgramSwitch(std::string_view argument);

}  // namespace orvane
