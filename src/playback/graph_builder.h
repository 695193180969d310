#pragma once
// TGraphBuilder: assembles the playback graph (a GstBin) behind a renderer,
// pad by pad, from caps. Decoder and parser candidates come from the element
// factory registry filtered by the pad's caps and sorted by rank; media type
// groups name a preferred decoder for caps, the blacklist names factories
// never (or only on confirmation) used, and the preferred renderers name the
// sink factories. The tables are read from the settings ([MTG], [Source],
// [Blacklist], [Ignore], [Show], [Preferred]); every step is logged through
// the logging callback with the renderer's texts.
//
// Threads: called on the application thread, or on a pad's streaming thread
// when a codec change re-renders that pad or a parser announces its format.
// Elements are marked while they are being linked, so that a render on one
// thread never takes the free input of another's element half-way.
#include <gst/gst.h>

#include <functional>
#include <string>
#include <vector>

namespace orvane {

class TIniFile;

struct TMediaTypeGroup {
  std::string Name;
  std::string PreferredDecoder;  // element factory name; empty = none
  std::string Caps;              // the group's media types as GStreamer caps
};

struct TSourceFileType {
  std::string Name;
  std::string Extensions;  // ";"-separated patterns ("*.ofr;*.ofs")
  std::string SourceFilter;    // factory name
  std::string SplitterFilter;  // factory name; "" or "Auto" = search
  bool NeedsSplitter = false;
};

struct TBlackListSettings {
  std::vector<std::string> Filters;  // factory names
  bool IgnoreBlacklisted = true;
  bool ConfirmBlacklisted = false;
};

std::vector<TMediaTypeGroup> DefaultMediaTypeGroups();
std::vector<TSourceFileType> DefaultSourceFileTypes();

class TGraphBuilder {
 public:
  using TLogFn = std::function<void(const std::string&)>;
  // Asked before a blacklisted filter is used (confirmBlacklisted); true = OK.
  using TConfirmFn = std::function<bool(const std::string& text)>;

  explicit TGraphBuilder(TLogFn log = {});

  // Reads the tables; sections that are missing keep the built-in defaults.
  void LoadSettings(const TIniFile& ini);
  void SaveSettings(TIniFile& ini) const;

  std::vector<TMediaTypeGroup> Groups;
  std::vector<TSourceFileType> SourceTypes;
  TBlackListSettings Blacklist;
  std::string PreferredAudioRenderer;  // sink factory name or bin description; empty = autoaudiosink
  std::string PreferredVideoRenderer;  // empty = autovideosink
  // Sinks made by the renderer itself (an appsink bin for the video widget,
  // fakesink in tests); when set they win over the preferred names.
  std::function<GstElement*()> MakeAudioSink;
  std::function<GstElement*()> MakeVideoSink;
  // The multichannel audio setting: raw audio of more than two channels goes
  // to a sink named "Default WaveOut Device" that plays every channel.
  bool MultichannelAudio = false;
  // That sink; default the system audio sink (pulsesink, else autoaudiosink).
  std::function<GstElement*()> MakeMultichannelAudioSink;
  // Asked before a blacklisted filter is used (confirmBlacklisted, with
  // ignoreBlacklisted off); true = OK, false = Cancel (the filter is skipped).
  // Unset: Cancel. The program backs it with a message box. It may be called
  // on a streaming thread (a decoder chosen once a parser knows the format):
  // the answer must then come from the main thread while that thread waits.
  TConfirmFn Confirm;
  // Insert the "Audio Filter" before the audio renderer.
  bool UseAudioFilter = true;

  bool IsBlacklisted(const std::string& factoryName) const;
  // The blacklist rule: may this factory be used?
  bool MayUse(const std::string& factoryName);
  // The preferred decoder of the first group whose caps take `caps`; "" none.
  std::string PreferredDecoderFor(const GstCaps* caps) const;
  // Decoder and parser factory names that take `caps`: parsers first while the
  // stream is not parsed yet, then by rank; blacklisted ones are left out.
  std::vector<std::string> Candidates(const GstCaps* caps, bool parsed) const;
  // The decoders RenderPin would try first behind the parser of `caps`: the
  // preferred decoder of its group (unless blacklisted) and the best ranked one.
  std::vector<std::string> LikelyDecoders(const GstCaps* caps) const;

  bool RenderPin(GstBin* graph, GstPad* pad, bool preview = false);
  bool AddAudioRenderer(GstBin* graph, GstPad* pad) { return AddAudioRendererFor(graph, pad, nullptr); }
  bool AddVideoRenderer(GstBin* graph, GstPad* pad);
  // Removes every element downstream of the pad from the graph.
  void DisconnectDownstream(GstBin* graph, GstPad* pad);
  // The first element of the graph made by this factory (a new reference), or nullptr.
  GstElement* FindFilterByClass(GstBin* graph, const std::string& factoryName);
  // Builds the source chain of a file or URL; returns the last element (the
  // splitter, or the source) or nullptr.
  GstElement* RenderFile(GstBin* graph, const std::string& nameOrUrl);

 private:
  void Log(const std::string& text) const {
    if (log_) log_(text);
  }
  bool RenderPinDepth(GstBin* graph, GstPad* pad, int depth);
  // caps: the pad's caps when they are known before the pad has them (a caps event).
  bool AddAudioRendererFor(GstBin* graph, GstPad* pad, const GstCaps* caps);
  bool TryElementsInGraph(GstBin* graph, GstPad* pad, int depth);
  void DeferUntilCaps(GstBin* graph, GstPad* pad, int depth);
  bool RenderCaps(GstBin* graph, GstPad* pad, GstCaps* caps, int depth);  // takes caps
  void RenderDeferred(GstBin* graph, GstPad* pad, GstCaps* caps, int depth);
  bool TryElement(GstBin* graph, GstPad* pad, GstElement* element, int depth);
  bool RenderOutputs(GstBin* graph, GstElement* element, int depth);
  bool LinkSink(GstBin* graph, GstPad* pad, GstElement* sink);
  TLogFn log_;
};

// Loads the plugins of these element factories (unknown names are passed
// over). A plugin loaded the first time can take a good part of a second
// (libav's); loaded ahead, the decoder is made at once when the format is
// known. Safe on any thread; returns how many were loaded.
int LoadFactoryPlugins(const std::vector<std::string>& factories);

// "FilterName=<element>; PinName=<pad>" of a pad.
std::string PadDescription(GstPad* pad);

}  // namespace orvane
