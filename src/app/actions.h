#pragma once
// The main window's actions as one table: name, caption, default shortcut,
// command number (for "-x" and skin buttons), category (for the key-map
// editor), the rule that refreshes the action's state, and for the
// remote-key actions the key they deliver. The window binds a handler to
// each entry and builds its menus, shortcuts and the remote-key entry point
// from this table; nothing here knows Qt.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What the update rules read.
struct TProgramState {
  bool Renderer = false;      // something plays, live or from a file
  bool Live = false;          // the renderer is the live renderer
  bool Recording = false;     // a recording runs (the renderer's or the scheduler's)
  bool DeviceHeld = false;
  int AudioTracks = 0;        // the renderer's audio tracks
  int Subtitles = 0;          // the renderer's subtitle streams
  bool CamInterface = false;  // the current device has a CA interface
  bool DialogOpen = false;    // the guide, recorder, options, about or CA window shows
  bool Switching = false;
  bool LastChannel = false;   // a last channel key exists
  bool RecorderVisible = false;
  bool Fullscreen = false, OnTop = false, WidgetMode = false;
  bool ChannelListPinned = false;
  bool VideoRenderer = false;  // the renderer's graph holds a video renderer
  bool PipShown = false, CurrentChannel = false, PreviewRuns = false, PreviewSound = false;
  int AspectMode = 0;  // 0 Auto, 1 None, 2 4:3, 3 14:9, 4 16:9, 5 Cinemascope
  int Speaker = 0;     // 0 left, 1 centre, 2 right
  // Subsystems the program has (TFeature bits); an action that needs one
  // that is missing is hidden and disabled.
  uint32_t Features = 0;
};

// Subsystems an action needs beyond the window itself.
enum TFeature : uint32_t {
  kFeatureNone = 0,
  kFeaturePiP = 1u << 0,
  kFeatureCam = 1u << 1,
  kFeatureEqualizer = 1u << 2,
  kFeatureRecorderWindow = 1u << 3,
  kFeatureGuideWindow = 1u << 4,
  kFeatureOptions = 1u << 5,
  kFeatureScanner = 1u << 6,
  kFeatureNewsCheck = 1u << 7,
  kFeatureVendorPage = 1u << 8,
  kFeatureSignalWindow = 1u << 9,
  kFeatureRecorder = 1u << 10,      // recordings (the recording subsystem)
  kFeatureSeek = 1u << 11,          // renderers that seek
  kFeatureSubtitles = 1u << 12,     // subtitle streams
  kFeatureAudioFilter = 1u << 13,   // the audio filter's channel modes
};

struct TActionState {
  bool Visible = true, Enabled = true, Checked = false;
  bool operator==(const TActionState&) const = default;
};

enum class TUpdateRule : uint8_t {
  Always,        // no rule: always enabled
  Renderer,      // enabled while a renderer exists
  Aspect,        // Renderer; checked in its aspect-ratio mode
  Speaker,       // Renderer; checked on its output channel
  Live,          // enabled while live
  Record,        // Live; checked while recording
  Signal,        // renderer and device
  AudioTracks,   // at least one audio track
  Subtitles,     // always enabled; checked with at least one subtitle stream
  Exit,          // enabled unless recording
  Cam,           // enabled with a CA interface
  Dialogs,       // disabled while one of the windows shows
  FileOpen,      // disabled while switching
  LastChannel,   // a last channel key exists
  Recorder,      // checked while the recorder window shows
  Fullscreen,    // checked in full screen
  OnTop,         // checked on top
  WidgetMode,    // checked in widget mode, disabled in full screen
  Channellist,   // checked while the side panel is pinned
  Screenshot,    // a renderer with a video renderer
  ShowPiP,       // checked while shown; enabled with a channel or while shown
  PreviewRuns,   // enabled while the preview runs
  SwapPiPAudio,  // PreviewRuns; checked while the preview's sound is heard
  PipMove,       // enabled while the PiP panel shows
  Never,         // never visible, never enabled
  Invisible,     // never visible (enabled)
};

struct TActionDef {
  const char* Name;
  const char* Caption;
  const char* Shortcut;  // portable text ("Ctrl+M", "Alt+Enter", "F12"), "" for none
  int Command;           // command number, -1 for none
  const char* Category;  // "" for none
  TUpdateRule Rule;
  int Value;             // aspect mode, speaker channel or display command; -1 none
  const char* Key;       // remote-key actions: the key they deliver ("1", "Plus", "F1", "Enter"); "" none
  uint32_t Needs;        // TFeature bits
};

// Every action, in list order (the "Remote" category in the order the key-map
// editor shows it).
std::span<const TActionDef> ActionTable();
// The entry of that name (case-sensitive, as action names are); none for an
// empty or unknown name.
const TActionDef* FindActionDef(std::string_view name);
// The action of a command number, or null (Table of command numbers).
const TActionDef* ActionForCommand(int number);
// The state an update rule gives in a program state.
TActionState UpdateAction(const TActionDef& action, const TProgramState& state);
// Names of the actions of a category, in list order.
std::vector<std::string> ActionsOfCategory(std::string_view category);

}  // namespace orvane
