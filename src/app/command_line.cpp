/*
 * Carries out command texts on the main window and keeps the program's arguments for later switch
 * lookups. ApplyCommandLine logs the text with credentials masked, drops the log and display
 * switches, and parses the rest with TParamParser. It then calls the target for one of: open
 * media, stop, switch by id or name, switch by index, or run the listed commands. Full screen and
 * minimise follow whichever of these ran, and failures go to the current TErrorHandler.
 */
#include "app/command_line.h"

#include "app/error_handler.h"
#include "app/param_parser.h"

namespace orvane {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The unsigned cast keeps UTF-8 bytes (0x80 and up) from counting as blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// An action that failed goes to the error handler's log, as an exception
// reaching the message loop would.
void ReportFailure(const char* step) {
  // Logs std::current_exception(), so call it only inside a catch block; with no handler installed
  // the failure is dropped.
  if (TErrorHandler* h = TErrorHandler::Current()) {
    TErrorHandler::TSender sender;
    sender.ClassName = std::string("TfrmMain.") + step;
    h->HandleException(std::current_exception(), sender);
  }
}

std::vector<std::string>& Arguments() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

void SetProgramArguments(std::vector<std::string> args) { Arguments() = std::move(args); }
const std::vector<std::string>& ProgramArguments() { return Arguments(); }

bool HasProgramSwitch(std::string_view name) {
  std::string wanted = Lower(name);
  // "/NoPopup" matches "nopopup" because the prefix is dropped and both sides are lower-cased.
  for (const std::string& a : Arguments())
    if (a.size() >= 2 && (a[0] == '-' || a[0] == '/') && Lower(std::string_view(a).substr(1)) == wanted) return true;
  return false;
}

bool IsProgramSwitch(std::string_view arg) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return false;
  std::string name = Lower(arg.substr(1));
  return name == "debug" || name == "osddebug" || name == "nopopup" || name == "dshow";
}

std::string HideCredentials(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    size_t authority = scheme + 3;
    size_t end = text.find_first_of("/?#\r\n \t", authority);
    if (end == std::string_view::npos) end = text.size();
    // The last '@' before the authority's end; it is masked only when it lies inside the authority
    // with at least one user character before it.
    size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    out.append(text.substr(pos, authority - pos));
    if (at != std::string_view::npos && at > authority && at < end) {
      out.append("***");
      pos = at;
    } else {
      pos = authority;
    }
  }
  out.append(text.substr(pos));
  return out;
}

std::string CommandTextFromArguments(const std::vector<std::string>& args) {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) text.push_back('\r');
    text += args[i];
  }
  size_t b = 0, e = text.size();
  while (b < e && IsBlankOrControl(text[b])) ++b;
  while (e > b && IsBlankOrControl(text[e - 1])) --e;
  return text.substr(b, e - b);
}

void ApplyCommandLine(ICommandLineTarget& target, std::string_view text) {
  try {
    target.LogCommandLine("TfrmMain", "params", HideCredentials(text));
  } catch (...) {
    ReportFailure("LogCommandLine");
  }
  std::string_view trimmed = text;
  while (!trimmed.empty() && IsBlankOrControl(trimmed.front())) trimmed.remove_prefix(1);
  // A text starting with "-i" after leading blanks is logged but not carried out.
  if (trimmed.substr(0, 2) == "-i") return;

  // The log and display switches are read elsewhere (at start-up); they are
  // no media names, so they are left out before parsing.
  std::string filtered;
  for (const std::string& arg : TParamParser::SplitArguments(text)) {
    if (IsProgramSwitch(arg)) continue;
    if (!filtered.empty()) filtered.push_back('\r');
    filtered += arg;
  }
  TParamParser params(filtered);
  try {
    target.ShowAndForeground();
    // Only the first case that applies runs, and the results of the switch calls are ignored.
    if (!params.MediaName.empty()) {
      target.OpenMedia(params.MediaName);
    } else if (params.StopRequest) {
      target.StopPlayback();
    } else if (!params.ChannelName.empty() || params.ChannelID != 0) {
      // Example: ID 0 with name "News" gives "0|News".
      target.SwitchToChannelByIdString(std::to_string(params.ChannelID) + "|" + params.ChannelName);
    } else if (params.ChannelIndex >= 0) {
      target.SwitchToChannelByIndex(params.ChannelIndex);
    } else {
      for (int32_t command : params.Commands) target.RunCommand(command);
    }
    if (params.Fullscreen) target.EnterFullscreen();
    if (params.Minimize) target.PostMinimize();
  } catch (...) {
    // A failing action never takes the caller (the message loop) down.
    ReportFailure("ApplyCommandLine");
  }
}

}  // namespace orvane
