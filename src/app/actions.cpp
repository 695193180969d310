/*
 * Holds one static table of every action, grouped by category, and answers lookups on it by name,
 * by command number and by category. UpdateAction turns a row and a snapshot of program state into
 * visibility, enabled and checked flags. First the row's rule picks which state fields count. Then
 * the row's required-feature mask can hide and disable it, whatever the rule said. The lookups are
 * linear scans in table order, so where two rows match, the earlier one wins.
 */
#include "app/actions.h"

#include <iterator>
#include <vector>

namespace orvane {

namespace {

using R = TUpdateRule;
// Short alias for rows whose Needs column names no feature. Needs is masked against the program's
// features at the end of UpdateAction.
constexpr uint32_t kNo = kFeatureNone;

// clang-format off
const TActionDef kActions[] = {
    // "Remote", in the key-map editor's order.
    {"actRemote1", "1", "", -1, "Remote", R::Always, -1, "1", kNo},
    {"actRemote2", "2", "", -1, "Remote", R::Always, -1, "2", kNo},
    {"actRemote3", "3", "", -1, "Remote", R::Always, -1, "3", kNo},
    {"actRemote4", "4", "", -1, "Remote", R::Always, -1, "4", kNo},
    {"actRemote5", "5", "", -1, "Remote", R::Always, -1, "5", kNo},
    {"actRemote6", "6", "", -1, "Remote", R::Always, -1, "6", kNo},
    {"actRemote7", "7", "", -1, "Remote", R::Always, -1, "7", kNo},
    {"actRemote8", "8", "", -1, "Remote", R::Always, -1, "8", kNo},
    {"actRemote9", "9", "", -1, "Remote", R::Always, -1, "9", kNo},
    {"actRemote0", "0", "", -1, "Remote", R::Always, -1, "0", kNo},
    {"actRemoteRed", "Red", "", -1, "Remote", R::Always, -1, "F1", kNo},
    {"actRemoteGreen", "Green", "", -1, "Remote", R::Always, -1, "F2", kNo},
    {"actRemoteBlue", "Blue", "", -1, "Remote", R::Always, -1, "F4", kNo},
    {"actRemoteYellow", "Yellow", "", -1, "Remote", R::Always, -1, "F3", kNo},
    {"actRemoteUp", "Up", "", -1, "Remote", R::Always, -1, "Up", kNo},
    {"actRemoteDown", "Down", "", -1, "Remote", R::Always, -1, "Down", kNo},
    {"actRemoteLeft", "Left", "", -1, "Remote", R::Always, -1, "Left", kNo},
    {"actRemoteRight", "Right", "", -1, "Remote", R::Always, -1, "Right", kNo},
    {"actRemoteOK", "OK", "", -1, "Remote", R::Always, -1, "Enter", kNo},
    {"actRemoteBack", "Back", "", -1, "Remote", R::Always, -1, "Delete", kNo},
    {"actRemoteVolumeUp", "Volume Up", "", 14, "Remote", R::Always, -1, "Plus", kNo},
    {"actRemoteVolumeDown", "Volume Down", "", 15, "Remote", R::Always, -1, "Minus", kNo},
    {"actRemoteEPG", "EPG", "", 11002, "Remote", R::Always, -1, "E", kNo},
    {"actRemoteRecordings", "Recordings", "", -1, "Remote", R::Always, -1, "R", kNo},
    {"actRemoteLanguage", "Language", "", -1, "Remote", R::Always, -1, "L", kNo},
    {"actRemoteChannels", "Channels", "", -1, "Remote", R::Always, -1, "C", kNo},
    {"actRemoteTeletext", "Teletext", "", -1, "Remote", R::Always, -1, "T", kNo},
    {"actRemoteMenu", "Menu", "", -1, "Remote", R::Always, -1, "M", kNo},
    {"actMute", "Mute", "Ctrl+M", 25, "Remote", R::Always, -1, "", kNo},
    {"actExit", "&Exit", "", 6, "Remote", R::Exit, -1, "", kNo},
    {"actPlay", "Play", "", 92, "Remote", R::Renderer, -1, "", kNo},
    {"actPause", "Pause", "", 0, "Remote", R::Renderer, -1, "", kNo},
    {"actStop", "Stop/Live", "", 93, "Remote", R::Renderer, -1, "", kNo},
    {"actRecord", "Record", "", 34, "Remote", R::Record, -1, "", kFeatureRecorder},
    {"actFullscreen", "Fullscreen", "Alt+Enter", 14000, "Remote", R::Fullscreen, -1, "", kNo},
    {"actLastChannel", "Last Channel", "", 63, "Remote", R::LastChannel, -1, "", kNo},
    {"actChUp", "Channel Up", "", 9, "Remote", R::Live, -1, "", kNo},
    {"actChDown", "Channel Down", "", 8, "Remote", R::Live, -1, "", kNo},
    {"actFastForward", "Fast Forward", "", 17, "Remote", R::Renderer, -1, "", kFeatureSeek},
    {"actRewind", "Rewind", "", 18, "Remote", R::Renderer, -1, "", kFeatureSeek},
    {"actRemoteScreenshot", "Screenshot", "F12", -1, "Remote", R::Screenshot, -1, "", kNo},
    {"actRemoteMiniEPG", "Mini EPG", "", 11005, "Remote", R::Always, -1, "", kNo},
    {"actOSDMenu", "OSD Menu", "", -1, "Remote", R::Always, -1, "M", kNo},
    // "Windows".
    {"actVCR", "&Recorder...", "V", 11003, "Windows", R::Recorder, -1, "", kFeatureRecorderWindow},
    {"actEPG", "&TV Guide...", "", -1, "Windows", R::Always, -1, "", kFeatureGuideWindow},
    {"actOptions", "&Options...", "O", 11006, "Windows", R::Dialogs, -1, "", kFeatureOptions},
    {"actCam", "&Conditional Access Module...", "", 11007, "Windows", R::Cam, -1, "", kFeatureCam},
    {"actFileopen", "Open File...", "", 11000, "Windows", R::FileOpen, -1, "", kNo},
    {"actEqualizer", "E&qualizer", "Q", -1, "Windows", R::Always, -1, "", kFeatureEqualizer},
    {"actUrl", "Vendor", "", 111, "Windows", R::Always, -1, "", kFeatureVendorPage},
    {"actAbout", "About", "F1", 11004, "Windows", R::Always, -1, "", kNo},
    {"actWindowLess", "WindowLess", "/", -1, "Windows", R::WidgetMode, -1, "", kNo},
    {"actWidgetMode", "Widget-Mode", "Ctrl+W", -1, "Windows", R::WidgetMode, -1, "", kNo},
    {"actOnTop", "On Top", "", -1, "Windows", R::OnTop, -1, "", kNo},
    {"actHelp", "Help", "", -1, "Windows", R::Always, -1, "", kNo},
    {"actBosskey", "Boss Key", "Ctrl+Alt+B", -1, "Windows", R::Invisible, -1, "", kNo},
    {"actWebCheck", "Check for News...", "", -1, "Windows", R::Always, -1, "", kFeatureNewsCheck},
    {"actChannellist", "Channellist...", "", -1, "Windows", R::Channellist, -1, "", kNo},
    // "Playback".
    {"actTeletext", "Teletext", "", 11008, "Playback", R::Always, 20, "", kNo},
    {"actNextAudioTrack", "Next Audio Track", "", 10, "Playback", R::AudioTracks, -1, "", kNo},
    {"actPreviousAudioTrack", "Previous Audio Track", "", 11, "Playback", R::AudioTracks, -1, "", kNo},
    {"actNextSubtitle", "Next Subtitle", "", 12, "Playback", R::Subtitles, -1, "", kFeatureSubtitles},
    {"actPreviousSubtitle", "Previous Subtitle", "", 13, "Playback", R::Subtitles, -1, "", kFeatureSubtitles},
    {"actMulticast", "Multicast", "", -1, "Playback", R::Never, -1, "", kNo},
    {"actRebuildGraph", "Rebuild Graph", "Ctrl+R", -1, "Playback", R::Always, -1, "", kNo},
    {"actLeftSpeaker", "Left", "", -1, "Playback", R::Speaker, 0, "", kFeatureAudioFilter},
    {"actCenterSpeaker", "Center", "", -1, "Playback", R::Speaker, 1, "", kFeatureAudioFilter},
    {"actRightSpeaker", "Right", "", -1, "Playback", R::Speaker, 2, "", kFeatureAudioFilter},
    // "Renderer". Ctrl+R of actRefreshDisplay reaches actRebuildGraph, which
    // comes first: the window registers one shortcut per key.
    {"actPlayPause", "Play/Pause", "", 16, "Renderer", R::Renderer, -1, "", kNo},
    {"actSignal", "Signal", "", -1, "Renderer", R::Signal, -1, "", kNo},
    {"actRefreshDisplay", "Refresh Display", "Ctrl+R", -1, "Renderer", R::Always, -1, "", kNo},
    // "PiP".
    {"actShowPiP", "Show PiP", "", -1, "PiP", R::ShowPiP, -1, "", kFeaturePiP},
    {"actSwapPiP", "Swap Channels", "", -1, "PiP", R::PreviewRuns, -1, "", kFeaturePiP},
    {"actSwapPiPAudio", "Swap Audio", "", -1, "PiP", R::SwapPiPAudio, -1, "", kFeaturePiP},
    {"actPipMoveWindow", "Move Window", "", -1, "PiP", R::PipMove, -1, "", kFeaturePiP},
    {"actCameraRecorder", "Record PiP", "", -1, "PiP", R::Always, -1, "", kFeaturePiP},
    // "Aspect Ratio".
    {"act4_3", "4:3", "", -1, "Aspect Ratio", R::Aspect, 2, "", kNo},
    {"act16_9", "16:9", "", -1, "Aspect Ratio", R::Aspect, 4, "", kNo},
    {"act14_9", "14:9", "", -1, "Aspect Ratio", R::Aspect, 3, "", kNo},
    {"actNoAspect", "None", "", -1, "Aspect Ratio", R::Aspect, 1, "", kNo},
    {"actAuto", "Auto", "", -1, "Aspect Ratio", R::Aspect, 0, "", kNo},
    {"actCycle", "Cycle Aspect", "", -1, "Aspect Ratio", R::Always, -1, "", kNo},
    {"actCinemascope", "Cinemascope", "", -1, "Aspect Ratio", R::Aspect, 5, "", kNo},
    // "Teletext".
    {"actPageUp", "Page Up", "", -1, "Teletext", R::Always, -1, "", kNo},
    {"actPageDown", "Page Down", "", -1, "Teletext", R::Always, -1, "", kNo},
    // No category.
    {"actScanner", "Scanner", "", 11001, "", R::Dialogs, -1, "", kFeatureScanner},
};
// clang-format on

}  // namespace

// The span covers the static array, so it stays valid for the whole program and keeps the table's
// order.
std::span<const TActionDef> ActionTable() { return {std::begin(kActions), std::end(kActions)}; }

// Linear scan that returns the first row whose Name equals the argument. An empty name is turned
// away before the scan.
const TActionDef* FindActionDef(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const TActionDef& a : kActions)
    if (name == a.Name) return &a;
  return nullptr;
}

// Negative numbers are rejected first, because -1 marks rows that have no command. Without this
// check, ActionForCommand(-1) would return actRemote1. For example, 11002 yields actRemoteEPG and
// 0 yields actPause.
const TActionDef* ActionForCommand(int number) {
  if (number < 0) return nullptr;
  for (const TActionDef& a : kActions)
    if (a.Command == number) return &a;
  return nullptr;
}

// Copies the names in table order. "Aspect Ratio" gives seven names, from act4_3 to
// actCinemascope, actCycle included even though its rule is Always. An empty category gives only
// actScanner.
std::vector<std::string> ActionsOfCategory(std::string_view category) {
  std::vector<std::string> out;
  for (const TActionDef& a : kActions)
    if (category == a.Category) out.emplace_back(a.Name);
  return out;
}

// Starts from a default TActionState. Each rule sets only the flags it names; the others keep
// their defaults.
TActionState UpdateAction(const TActionDef& a, const TProgramState& s) {
  TActionState st;
  switch (a.Rule) {
    case R::Always: break;
    case R::Renderer: st.Enabled = s.Renderer; break;
    // Value holds the mode that a row stands for, so exactly the row with the matching value is
    // checked. For example, AspectMode 4 checks act16_9 and unchecks the other six aspect rows.
    case R::Aspect:
      st.Enabled = s.Renderer;
      st.Checked = s.AspectMode == a.Value;
      break;
    case R::Speaker:
      st.Enabled = s.Renderer;
      // Without a renderer the speaker counts as 0, so actLeftSpeaker (Value 0) shows checked
      // while all three rows are disabled.
      st.Checked = (s.Renderer ? s.Speaker : 0) == a.Value;
      break;
    case R::Live: st.Enabled = s.Renderer && s.Live; break;
    case R::Record:
      // Record and Live share the same enabled test. Record also shows the recording state as a
      // check, even when it is disabled.
      st.Enabled = s.Renderer && s.Live;
      st.Checked = s.Recording;
      break;
    case R::Signal: st.Enabled = s.Renderer && s.DeviceHeld; break;
    case R::AudioTracks: st.Enabled = s.Renderer && s.AudioTracks >= 1; break;
    // Only Checked is set here; Enabled keeps its default, so subtitle rows stay usable when there
    // is no renderer.
    case R::Subtitles: st.Checked = s.Renderer && s.Subtitles >= 1; break;
    // Exit is disabled while a recording runs.
    case R::Exit: st.Enabled = !s.Recording; break;
    case R::Cam: st.Enabled = s.CamInterface; break;
    case R::Dialogs: st.Enabled = !s.DialogOpen; break;
    case R::FileOpen: st.Enabled = !s.Switching; break;
    case R::LastChannel: st.Enabled = s.LastChannel; break;
    case R::Recorder: st.Checked = s.RecorderVisible; break;
    case R::Fullscreen: st.Checked = s.Fullscreen; break;
    case R::OnTop: st.Checked = s.OnTop; break;
    case R::WidgetMode:
      st.Checked = s.WidgetMode;
      // Widget mode cannot be toggled while fullscreen, but its check still mirrors the current
      // mode.
      st.Enabled = !s.Fullscreen;
      break;
    case R::Channellist: st.Checked = s.ChannelListPinned; break;
    case R::Screenshot: st.Enabled = s.Renderer && s.VideoRenderer; break;
    case R::ShowPiP:
      st.Checked = s.PipShown;
      // Enabled when there is a current channel to show, or when PiP is already shown so it can be
      // turned off.
      st.Enabled = s.CurrentChannel || s.PipShown;
      break;
    case R::PreviewRuns: st.Enabled = s.PreviewRuns; break;
    case R::SwapPiPAudio:
      st.Enabled = s.PreviewRuns;
      st.Checked = s.PreviewSound;
      break;
    case R::PipMove: st.Enabled = s.PipShown; break;
    // Never both hides and disables, whereas Invisible (actBosskey) only hides and leaves Enabled
    // at its default.
    case R::Never:
      st.Visible = false;
      st.Enabled = false;
      break;
    case R::Invisible: st.Visible = false; break;
  }
  // Every bit of Needs must be present in Features. Otherwise the row is hidden and disabled,
  // overriding what the rule set; Checked is left as it was. For example, actFastForward needs
  // kFeatureSeek, so without that bit it is hidden even while the renderer runs.
  if ((a.Needs & s.Features) != a.Needs) {
    st.Visible = false;
    st.Enabled = false;
  }
  return st;
}

}  // namespace orvane
