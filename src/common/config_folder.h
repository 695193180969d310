#pragma once
// Where every file of the program lives: the program folder (next to the
// executable) and the configuration folder chosen by "UserMode.ini":
//   user mode 0  the program folder itself
//   user mode 1  $XDG_CONFIG_HOME (or ~/.config) + root
//   user mode 2  the shared data folder ($ORVANE_COMMON_DATA_DIR or /var/lib)
//                + root; created group-shared (setgid, 2770), never writable
//                by everyone.
// The program ships a "UserMode.ini" with user mode 1 (data/), so that out of
// the box each user keeps a configuration of their own under $XDG_CONFIG_HOME.
// A folder named by ORVANE_CONFIG_DIR (or orvane-cli --config-dir) takes the
// place of all of this: scripts and tests keep a configuration where they say.
// The root defaults to "Jorv/Orvane Player". Names handed to ConfigFilePath
// may use "\" as separator ("Transponders\*.ini"); they are read as "/".
//
// All paths end with "/". The state is process-wide; InitConfigFolder sets it
// up (the first call of ProgramFolder/ConfigFolder does so with defaults), and
// tests call it again with temporary folders.
#include <string>

namespace orvane {

struct TConfigFolderSetup {
  std::string ProgramFolder;     // empty: the folder of the running executable
  std::string UserDataFolder;    // empty: $XDG_CONFIG_HOME, else $HOME/.config
  std::string CommonDataFolder;  // empty: $ORVANE_COMMON_DATA_DIR, else /var/lib
  // The configuration folder itself, whatever "UserMode.ini" says; created
  // (private to the user) when missing. Empty: $ORVANE_CONFIG_DIR, else the
  // user mode decides. A relative folder is taken from the current folder.
  std::string ConfigFolder;
};

// Reads "UserMode.ini" (program folder, else its parent folder) and forgets
// any configuration folder computed before.
void InitConfigFolder(const TConfigFolderSetup& setup = {});

// Folder of the program file, with trailing "/".
std::string ProgramFolder();
// The configuration folder, with trailing "/"; computed (and created) on the
// first call, cached afterwards. Falls back to the program folder when the
// base folder is unknown or a folder cannot be created.
std::string ConfigFolder();
// Full path of a configuration file. With copyDefault, a file missing in the
// configuration folder is copied from the program folder first; wild cards
// ("Transponders/*.ini") copy every matching file that is still missing, and
// never overwrite a copy the user has edited. When a copy fails the program
// folder's path is returned instead.
std::string ConfigFilePath(const std::string& name, bool copyDefault);

// The state read by InitConfigFolder: 0, 1 or 2, and the root with trailing "/".
// Both are as "UserMode.ini" says, even when a configuration folder is named.
int UserMode();
std::string ConfigRoot();
// The folder named by the setup or $ORVANE_CONFIG_DIR (with trailing "/"), or
// empty when the user mode decides.
std::string ChosenConfigFolder();

// "\" becomes "/".
std::string ToSlashes(std::string name);

}  // namespace orvane
