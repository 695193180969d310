#pragma once
// Folders and names the process gets from the system.
#include <string>

namespace orvane::sys {

// Absolute path of the running executable (/proc/self/exe); empty on failure.
std::string ExecutablePath();
// $XDG_CONFIG_HOME when absolute, else $HOME/.config; empty when neither is known.
std::string UserConfigBase();
// The login name of the real uid (passwd entry), else $USER, else the uid in decimal.
std::string LoginName();
// A private runtime folder for this user: $XDG_RUNTIME_DIR/<name> when that
// variable names an absolute folder, else /tmp/<name>-<uid>. Created with
// mode 0700; an existing one must be a real folder (not a link) owned by us
// and closed to everybody else. Empty when that cannot be had.
std::string PrivateRuntimeFolder(const std::string& name);
// Creates one folder level (mkdir) and then sets exactly `mode` on it (the
// umask does not narrow it). True when the folder exists afterwards.
bool MakeFolder(const std::string& path, unsigned mode, bool* created = nullptr);

}  // namespace orvane::sys
