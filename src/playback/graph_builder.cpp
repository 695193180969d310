/*
 * Builds GStreamer playback chains downstream of a pad. RenderPin starts a recursive walk
 * (RenderPinDepth) that first tries free inputs of elements already in the bin, sends raw video
 * and audio to renderer sinks, passes over text streams, and waits for the caps event of an
 * unfixed parser output before going on. Otherwise RenderCaps tries the media type group's
 * preferred decoder and then ranked decoder and parser factories. Each candidate is linked by
 * TryElement, which renders its outputs recursively and tears the whole branch out with
 * DisconnectDownstream when the chain does not complete. Elements carry a "being linked" mark
 * between being added and being linked, so a second thread rendering at the same time leaves their
 * inputs alone. RenderFile picks the source element and splitter for a path or URI, and
 * LoadSettings/SaveSettings map the groups, source types, blacklist and preferred renderers to the
 * ini file.
 */
#include "playback/graph_builder.h"

#include <gst/base/gsttypefindhelper.h>

#include <algorithm>
#include <cstdio>
#include <fnmatch.h>
#include <fstream>
#include <sys/stat.h>

#include "common/ini_file.h"
#include "playback/audio_filter.h"
#include "playback/dvb_source.h"

namespace orvane {

namespace {

// Lowercases byte by byte through unsigned char, so bytes above 127 are passed to tolower without
// undefined behaviour. It is used for case-insensitive factory names and file name patterns.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The src pads of an element, collected first so that callers may unlink and
// remove downstream elements while they walk them. Each pad carries a
// reference the caller drops.
std::vector<GstPad*> SrcPads(GstElement* e) {
  std::vector<GstPad*> pads;
  GstIterator* it = gst_element_iterate_src_pads(e);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    // g_value_reset drops the iterator's hold on the pad, so an own reference is taken here. A
    // RESYNC, ERROR or DONE result from the iterator ends the walk.
    pads.push_back(GST_PAD(gst_object_ref(g_value_get_object(&item))));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return pads;
}

// Eight uppercase hex digits of the bit pattern: the unsigned cast makes a negative status print
// in full, e.g. -1 gives "FFFFFFFF".
std::string Hex(int code) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(code));
  return b;
}

std::string ElementName(GstElement* e) {
  // A null element gives an empty name; gst_element_get_name returns a copy that is freed here.
  if (!e) return {};
  gchar* n = gst_element_get_name(e);
  std::string s = n ? n : "";
  g_free(n);
  return s;
}

std::string FactoryName(GstElement* e) {
  // Empty when the element is null or was not made by a factory; the factory's name is read in
  // place, not copied.
  GstElementFactory* f = e ? gst_element_get_factory(e) : nullptr;
  return f ? GST_OBJECT_NAME(f) : "";
}

// The negotiated caps when there are any, else what the pad could take now (possibly unfixed). The
// caller owns the returned reference.
GstCaps* PadCaps(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  return caps;
}

// Log text of caps: "(none)" for null or empty, "ANY" for any caps, else the serialized caps.
std::string CapsTypeLine(const GstCaps* caps) {
  std::string out;
  if (!caps || gst_caps_is_empty(caps)) return "(none)";
  if (gst_caps_is_any(caps)) return "ANY";
  gchar* text = gst_caps_to_string(caps);
  out = text;
  g_free(text);
  return out;
}

// Parser or not, judged from the factory's klass metadata.
bool IsParserFactory(GstElementFactory* f) {
  return gst_element_factory_list_is_type(f, GST_ELEMENT_FACTORY_TYPE_PARSER);
}

// True only when every structure has the given name, e.g. "video/x-raw; video/x-h264" is false.
// Null, empty and ANY caps are false too, so they go on to the decoder search.
bool AllCapsRaw(const GstCaps* caps, const char* name) {
  if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return false;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i)
    if (!gst_structure_has_name(gst_caps_get_structure(caps, i), name)) return false;
  return true;
}

// Only the first structure decides.
bool IsTextCaps(const GstCaps* caps) {
  if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return false;
  const char* n = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  return g_str_has_prefix(n, "text/") || g_str_has_prefix(n, "subpicture/") || g_str_has_prefix(n, "subtitle/");
}

// Elements of the chain upstream of a pad (their factory names).
std::vector<std::string> UpstreamFactories(GstPad* pad) {
  // The pad's own element comes first, then each element feeding the previous one, found through
  // its static "sink" pad's peer. The walk stops at an element without a static sink pad, at an
  // unlinked sink pad, or after 16 elements.
  std::vector<std::string> out;
  GstElement* e = gst_pad_get_parent_element(pad);
  for (int guard = 0; e && guard < 16; ++guard) {
    out.push_back(FactoryName(e));
    GstPad* sink = gst_element_get_static_pad(e, "sink");
    // Each element's reference is dropped as soon as its sink pad is taken; `e` is reset so the
    // final unref below only fires when the loop ended on the guard.
    gst_object_unref(e);
    e = nullptr;
    if (!sink) break;
    GstPad* peer = gst_pad_get_peer(sink);
    gst_object_unref(sink);
    if (!peer) break;
    e = gst_pad_get_parent_element(peer);
    gst_object_unref(peer);
  }
  if (e) gst_object_unref(e);
  return out;
}

// Links with the default checks; any successful link return counts.
bool LinkResult(GstPad* src, GstPad* sink) { return GST_PAD_LINK_SUCCESSFUL(gst_pad_link(src, sink)); }

// An element the builder has just added and not linked yet: another thread
// rendering a stream at the same time must not take its free input pad.
constexpr const char* kBeingLinked = "orvane-being-linked";
// The mark is set before gst_bin_add, so no iteration of the bin can see the element unmarked. The
// bin takes the element's floating reference.
void AddBeingLinked(GstBin* graph, GstElement* e) {
  g_object_set_data(G_OBJECT(e), kBeingLinked, GINT_TO_POINTER(1));
  gst_bin_add(graph, e);
}
// Clearing the data removes the mark; Linked must follow every AddBeingLinked, or
// TryElementsInGraph skips the element for good.
void Linked(GstElement* e) { g_object_set_data(G_OBJECT(e), kBeingLinked, nullptr); }
bool BeingLinked(GstElement* e) { return g_object_get_data(G_OBJECT(e), kBeingLinked) != nullptr; }

// Channels of raw audio caps; 0 while not known.
int RawChannels(const GstCaps* caps) {
  // Only a fixed integer "channels" field of the first structure counts. A range, a list or a
  // missing field gives 0.
  if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return 0;
  int channels = 0;
  const GValue* v = gst_structure_get_value(gst_caps_get_structure(caps, 0), "channels");
  if (v && G_VALUE_HOLDS_INT(v)) channels = g_value_get_int(v);
  return channels;
}

// Null gives false.
bool IsAudioFilter(GstElement* e) { return e && G_TYPE_CHECK_INSTANCE_TYPE(e, AudioFilterType()); }

// The top-level elements of a graph (each with a reference the caller drops).
std::vector<GstElement*> GraphElements(GstBin* graph) {
  // Direct children only; nested bins are not entered.
  std::vector<GstElement*> out;
  GstIterator* it = gst_bin_iterate_elements(graph);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    out.push_back(GST_ELEMENT(gst_object_ref(g_value_get_object(&item))));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  // The iterator walks the bin from the last element added; keep insertion order.
  std::reverse(out.begin(), out.end());
  return out;
}

// Free input pads of an element that exist already (request pads are not made).
std::vector<GstPad*> FreeSinkPads(GstElement* e) {
  // Only pads that are unlinked at this moment get a reference for the caller; the iterator's own
  // hold ends at each reset.
  std::vector<GstPad*> pads;
  GstIterator* it = gst_element_iterate_sink_pads(e);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstPad* p = GST_PAD(g_value_get_object(&item));
    if (!gst_pad_is_linked(p)) pads.push_back(GST_PAD(gst_object_ref(p)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return pads;
}

// True when `e` lies upstream of `pad` (or owns it): linking to it would loop.
bool IsUpstream(GstPad* pad, GstElement* e) {
  // The parent of `pad` itself counts as upstream. From each element only its first sink pad is
  // followed, so for an element with several inputs one branch is checked, up to 32 steps.
  GstElement* cur = gst_pad_get_parent_element(pad);
  for (int guard = 0; cur && guard < 32; ++guard) {
    if (cur == e) {
      gst_object_unref(cur);
      return true;
    }
    GstElement* next = nullptr;
    GstIterator* it = gst_element_iterate_sink_pads(cur);
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      GstPad* peer = gst_pad_get_peer(GST_PAD(g_value_get_object(&item)));
      if (peer) {
        next = gst_pad_get_parent_element(peer);
        gst_object_unref(peer);
      }
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(cur);
    cur = next;
  }
  if (cur) gst_object_unref(cur);
  return false;
}

}  // namespace

// Log form "FilterName=<element>; PinName=<pad>"; the element part is empty for a pad without a
// parent.
std::string PadDescription(GstPad* pad) {
  GstElement* parent = gst_pad_get_parent_element(pad);
  std::string s = "FilterName=" + ElementName(parent) + "; PinName=" + GST_PAD_NAME(pad);
  if (parent) gst_object_unref(parent);
  return s;
}

// Every built-in group has an empty preferred decoder, so PreferredDecoderFor finds nothing until
// the settings name one. A ';' in a caps string lists alternative structures.
std::vector<TMediaTypeGroup> DefaultMediaTypeGroups() {
  return {
      {"MPEG Layer II", "", "audio/mpeg, mpegversion=(int)1, layer=(int)2"},
      {"MPEG Layer III", "", "audio/mpeg, mpegversion=(int)1, layer=(int)3"},
      {"Vorbis", "", "audio/x-vorbis"},
      {"Dolby AC3", "", "audio/x-ac3; audio/ac3"},
      {"XviD", "", "video/x-xvid"},
      {"DivX 3", "", "video/x-divx, divxversion=(int)3"},
      {"DivX 4", "", "video/x-divx, divxversion=(int)4"},
      {"DivX 5", "", "video/x-divx, divxversion=(int)5"},
      {"MPEG 1 Video", "", "video/mpeg, mpegversion=(int)1, systemstream=(boolean)false"},
      {"MPEG 2 Video", "", "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false"},
      {"AAC Audio", "", "audio/mpeg, mpegversion=(int){2,4}"},
      {"H264", "", "video/x-h264"},
      {"HEVC", "", "video/x-h265"},
  };
}

// Extensions are ';'-separated fnmatch patterns. A splitter of "Auto" makes RenderFile search by
// content type.
std::vector<TSourceFileType> DefaultSourceFileTypes() {
  return {
      {"MusePack Audio Files", "*.mpc", "filesrc", "Auto", true},
      {"AVI Files", "*.avi", "filesrc", "avidemux", true},
      {"APE Files", "*.ape", "filesrc", "Auto", true},
      {"OptimFROG Files", "*.ofr;*.ofs", "filesrc", "Auto", true},
      {"Matroska Video", "*.mkv", "filesrc", "matroskademux", true},
      {"MP4 Http Source", "*.mp4", "souphttpsrc", "qtdemux", true},
  };
}

TGraphBuilder::TGraphBuilder(TLogFn log)
    : Groups(DefaultMediaTypeGroups()), SourceTypes(DefaultSourceFileTypes()), log_(std::move(log)) {}

// A section replaces its list only when it exists; otherwise the current (default) list stays.
// Counts are clamped to 0..256 (blacklist 0..1024), so a negative or huge Count cannot drive the
// loop. Entries with an empty name are dropped, e.g. Count=3 with Name1 empty yields two groups.
void TGraphBuilder::LoadSettings(const TIniFile& ini) {
  if (ini.SectionExists("MTG")) {
    std::vector<TMediaTypeGroup> groups;
    const int n = std::clamp(ini.ReadInteger("MTG", "Count", 0), 0, 256);
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      TMediaTypeGroup g{ini.ReadString("MTG", "Name" + k), ini.ReadString("MTG", "Decoder" + k),
                        ini.ReadString("MTG", "Types" + k)};
      if (!g.Name.empty()) groups.push_back(std::move(g));
    }
    Groups = std::move(groups);
  }
  if (ini.SectionExists("Source")) {
    std::vector<TSourceFileType> types;
    const int n = std::clamp(ini.ReadInteger("Source", "Count", 0), 0, 256);
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      TSourceFileType t{ini.ReadString("Source", "Name" + k), ini.ReadString("Source", "Extensions" + k),
                        ini.ReadString("Source", "SourceFilter" + k), ini.ReadString("Source", "Splitter" + k),
                        ini.ReadBool("Source", "NeedsSplitter" + k, false)};
      if (!t.Name.empty()) types.push_back(std::move(t));
    }
    SourceTypes = std::move(types);
  }
  if (ini.SectionExists("Blacklist")) {
    // The blacklist is emptied only when the section exists. The flags and renderer names below
    // keep their current values when their keys are missing.
    Blacklist.Filters.clear();
    const int n = std::clamp(ini.ReadInteger("Blacklist", "Count", 0), 0, 1024);
    for (int i = 0; i < n; ++i) {
      std::string f = ini.ReadString("Blacklist", "Filter" + std::to_string(i));
      if (!f.empty()) Blacklist.Filters.push_back(std::move(f));
    }
  }
  Blacklist.IgnoreBlacklisted = ini.ReadBool("Ignore", "Blacklisted", Blacklist.IgnoreBlacklisted);
  Blacklist.ConfirmBlacklisted = ini.ReadBool("Show", "Blacklisted", Blacklist.ConfirmBlacklisted);
  PreferredAudioRenderer = ini.ReadString("Preferred", "AudioRenderer", PreferredAudioRenderer);
  PreferredVideoRenderer = ini.ReadString("Preferred", "VideoRenderer", PreferredVideoRenderer);
}

void TGraphBuilder::SaveSettings(TIniFile& ini) const {
  // Each section is erased before it is written, so indexed keys left from a longer earlier list
  // do not survive. The indices 0..size-1 match what LoadSettings reads back.
  ini.EraseSection("MTG");
  ini.WriteInteger("MTG", "Count", int64_t(Groups.size()));
  for (size_t i = 0; i < Groups.size(); ++i) {
    const std::string k = std::to_string(i);
    ini.WriteString("MTG", "Name" + k, Groups[i].Name);
    ini.WriteString("MTG", "Decoder" + k, Groups[i].PreferredDecoder);
    ini.WriteString("MTG", "Types" + k, Groups[i].Caps);
  }
  ini.EraseSection("Source");
  ini.WriteInteger("Source", "Count", int64_t(SourceTypes.size()));
  for (size_t i = 0; i < SourceTypes.size(); ++i) {
    const std::string k = std::to_string(i);
    ini.WriteString("Source", "Name" + k, SourceTypes[i].Name);
    ini.WriteString("Source", "Extensions" + k, SourceTypes[i].Extensions);
    ini.WriteString("Source", "SourceFilter" + k, SourceTypes[i].SourceFilter);
    ini.WriteString("Source", "Splitter" + k, SourceTypes[i].SplitterFilter);
    ini.WriteBool("Source", "NeedsSplitter" + k, SourceTypes[i].NeedsSplitter);
  }
  ini.EraseSection("Blacklist");
  ini.WriteInteger("Blacklist", "Count", int64_t(Blacklist.Filters.size()));
  for (size_t i = 0; i < Blacklist.Filters.size(); ++i)
    ini.WriteString("Blacklist", "Filter" + std::to_string(i), Blacklist.Filters[i]);
  ini.WriteBool("Ignore", "Blacklisted", Blacklist.IgnoreBlacklisted);
  ini.WriteBool("Show", "Blacklisted", Blacklist.ConfirmBlacklisted);
  ini.WriteString("Preferred", "AudioRenderer", PreferredAudioRenderer);
  ini.WriteString("Preferred", "VideoRenderer", PreferredVideoRenderer);
}

// Case-insensitive whole-name comparison; no wildcards.
bool TGraphBuilder::IsBlacklisted(const std::string& factoryName) const {
  const std::string n = Lower(factoryName);
  return std::any_of(Blacklist.Filters.begin(), Blacklist.Filters.end(),
                     [&](const std::string& f) { return Lower(f) == n; });
}

// Not blacklisted: allowed. Blacklisted with IgnoreBlacklisted: refused. Else with
// ConfirmBlacklisted: the Confirm callback decides, and no callback means refused. Otherwise a
// blacklisted factory is used anyway.
bool TGraphBuilder::MayUse(const std::string& factoryName) {
  if (!IsBlacklisted(factoryName)) return true;
  if (Blacklist.IgnoreBlacklisted) return false;
  if (Blacklist.ConfirmBlacklisted)
    return Confirm && Confirm("A blacklisted filter is about to be added to graph : \n" + factoryName);
  return true;
}

// The first group, in list order, with both a decoder and caps whose parsed caps intersect `caps`.
// Caps strings that do not parse are skipped.
std::string TGraphBuilder::PreferredDecoderFor(const GstCaps* caps) const {
  for (const TMediaTypeGroup& g : Groups) {
    if (g.PreferredDecoder.empty() || g.Caps.empty()) continue;
    GstCaps* gc = gst_caps_from_string(g.Caps.c_str());
    if (!gc) continue;
    const bool match = gst_caps_can_intersect(gc, caps);
    gst_caps_unref(gc);
    if (match) return g.PreferredDecoder;
  }
  return {};
}

// Decoders and parsers of at least marginal rank whose sink templates can take `caps`.
std::vector<std::string> TGraphBuilder::Candidates(const GstCaps* caps, bool parsed) const {
  std::vector<std::string> out;
  GList* all = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_PARSER, GST_RANK_MARGINAL);
  // FALSE for subset-only: any intersection with a sink template is enough.
  GList* fit = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  gst_plugin_feature_list_free(all);
  std::vector<GstElementFactory*> list;
  for (GList* l = fit; l; l = l->next) list.push_back(GST_ELEMENT_FACTORY(l->data));
  // While the stream is unparsed, parsers sort before decoders, then higher rank comes first. The
  // stable sort keeps the registry order for equal ranks.
  std::stable_sort(list.begin(), list.end(), [parsed](GstElementFactory* a, GstElementFactory* b) {
    if (!parsed) {
      const bool pa = IsParserFactory(a), pb = IsParserFactory(b);
      if (pa != pb) return pa;
    }
    return gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(a)) > gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(b));
  });
  for (GstElementFactory* f : list) {
    std::string name = GST_OBJECT_NAME(f);
    // A parsed stream gets no second parser.
    if (parsed && IsParserFactory(f)) continue;
    // Blacklisted names are dropped here only under IgnoreBlacklisted; otherwise MayUse asks again
    // when each one is tried.
    if (Blacklist.IgnoreBlacklisted && IsBlacklisted(name)) continue;
    out.push_back(std::move(name));
  }
  gst_plugin_feature_list_free(fit);
  return out;
}

// At most two names: the preferred decoder when it is not blacklisted, then the highest-ranked
// non-parser candidate that differs from it.
std::vector<std::string> TGraphBuilder::LikelyDecoders(const GstCaps* caps) const {
  std::vector<std::string> out;
  const std::string preferred = PreferredDecoderFor(caps);
  if (!preferred.empty() && !IsBlacklisted(preferred)) out.push_back(preferred);
  for (const std::string& name : Candidates(caps, true)) {
    if (name == preferred) continue;
    out.push_back(name);
    break;
  }
  return out;
}

// Loads the plugin of each named factory and counts those that loaded. Unknown names are skipped.
// The loaded feature is a new reference, dropped here.
int LoadFactoryPlugins(const std::vector<std::string>& factories) {
  int loaded = 0;
  for (const std::string& name : factories) {
    GstElementFactory* f = gst_element_factory_find(name.c_str());
    if (!f) continue;
    if (GstPluginFeature* feature = gst_plugin_feature_load(GST_PLUGIN_FEATURE(f))) {
      ++loaded;
      gst_object_unref(feature);
    }
    gst_object_unref(f);
  }
  return loaded;
}

// Searches nested bins too and returns the first element whose factory name matches exactly
// (case-sensitive). The caller owns the returned reference; nullptr when there is none.
GstElement* TGraphBuilder::FindFilterByClass(GstBin* graph, const std::string& factoryName) {
  GstIterator* it = gst_bin_iterate_recurse(graph);
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    if (FactoryName(e) == factoryName) found = GST_ELEMENT(gst_object_ref(e));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// Removes everything reachable from the peer of `pad`, depth first. An element fed by several pads
// leaves the bin together with all its links.
void TGraphBuilder::DisconnectDownstream(GstBin* graph, GstPad* pad) {
  GstPad* peer = gst_pad_get_peer(pad);
  if (!peer) return;
  gst_pad_unlink(pad, peer);
  GstElement* e = gst_pad_get_parent_element(peer);
  gst_object_unref(peer);
  if (!e) return;
  // Everything downstream of e's src pads goes first.
  for (GstPad* p : SrcPads(e)) {
    DisconnectDownstream(graph, p);
    gst_object_unref(p);
  }
  // Locked first, so a state change of the bin cannot bring the element back up between NULL and
  // its removal.
  gst_element_set_locked_state(e, TRUE);
  gst_element_set_state(e, GST_STATE_NULL);
  gst_bin_remove(graph, e);
  gst_object_unref(e);
}

// The bin takes the sink's floating reference, so the sink is consumed either way. On failure it
// is unlinked, set to NULL and leaves the bin, which drops it.
bool TGraphBuilder::LinkSink(GstBin* graph, GstPad* pad, GstElement* sink) {
  if (!sink) return false;
  AddBeingLinked(graph, sink);
  GstPad* in = gst_element_get_static_pad(sink, "sink");
  bool ok = in && LinkResult(pad, in);
  Linked(sink);
  if (in) gst_object_unref(in);
  if (ok && !gst_element_sync_state_with_parent(sink)) ok = false;
  if (!ok) {
    gst_pad_unlink(pad, in);
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_bin_remove(graph, sink);
  }
  return ok;
}

// Channels come from `known` when given, else from the pad's caps. An unknown count (0) takes the
// stereo path, and the multichannel sink is used only with the setting on and more than 2
// channels. An Audio Filter goes in front unless the pad already comes from one.
bool TGraphBuilder::AddAudioRendererFor(GstBin* graph, GstPad* pad, const GstCaps* known) {
  Log("GraphBuilder.AddAudioRenderer - " + PadDescription(pad));
  GstCaps* padCaps = known ? nullptr : PadCaps(pad);
  const int channels = RawChannels(known ? known : padCaps);
  if (padCaps) gst_caps_unref(padCaps);
  const bool multichannel = MultichannelAudio && channels > 2;
  if (multichannel) Log("GraphBuilder.AddAudioRenderer - found more than 2 channels - trying Default WaveOut Device");

  GstPad* out = pad;
  GstElement* upstream = gst_pad_get_parent_element(pad);
  const bool behindFilter = IsAudioFilter(upstream);  // the pad is the Audio Filter's own output
  if (upstream) gst_object_unref(upstream);
  if (UseAudioFilter && !behindFilter) {
    // The filter of the graph when one is there and free, else a new one.
    GstElement* filter = nullptr;
    // The first filter whose input is still free is taken; every reference from GraphElements is
    // dropped.
    for (GstElement* e : GraphElements(graph)) {
      if (!filter && IsAudioFilter(e)) {
        GstPad* in = gst_element_get_static_pad(e, "sink");
        if (in && !gst_pad_is_linked(in)) filter = GST_ELEMENT(gst_object_ref(e));
        if (in) gst_object_unref(in);
      }
      gst_object_unref(e);
    }
    const bool existing = filter != nullptr;
    if (!filter) {
      filter = gst_element_factory_make("orvaneaudiofilter", nullptr);
      // The extra reference keeps `filter` valid after the bin takes the floating one; it is
      // dropped after the filter has been used.
      if (filter) AddBeingLinked(graph, GST_ELEMENT(gst_object_ref(filter)));
    }
    bool ok = false;
    if (filter) {
      GstPad* in = gst_element_get_static_pad(filter, "sink");
      ok = LinkResult(pad, in);
      Linked(filter);
      ok = ok && gst_element_sync_state_with_parent(filter);
      // Unlinked only when the link was made, so a failed link leaves nothing to undo.
      if (!ok && gst_pad_is_linked(in)) gst_pad_unlink(pad, in);
      gst_object_unref(in);
      // A filter that was already in the graph stays there; only one made here is removed.
      if (!ok && !existing) {
        gst_element_set_state(filter, GST_STATE_NULL);
        gst_bin_remove(graph, filter);
      }
    }
    Log(std::string("         Adding Audio Filter : \"Audio Filter\"") + (ok ? " Succeeded" : " Failed"));
    // On success the renderer chain attaches to the filter's output. This reference is dropped at
    // the end, because `out` then differs from `pad`.
    if (ok) out = gst_element_get_static_pad(filter, "src");
    if (filter) gst_object_unref(filter);
  }

  // The system's own sink plays every channel it is given.
  auto systemSink = [] {
    // pulsesink first; autoaudiosink when that factory is missing.
    GstElement* e = gst_element_factory_make("pulsesink", nullptr);
    return e ? e : gst_element_factory_make("autoaudiosink", nullptr);
  };
  // Tries one sink behind an audioconvert ! audioresample; takes `sink`.
  auto trySink = [&](GstElement* sink, const char* name) {
    if (!sink) return false;
    if (name) {
      // Names are unique in a bin: a second graph chain keeps the one it got.
      GstElement* taken = gst_bin_get_by_name(graph, name);
      // When the name is taken, the sink keeps the name it was made with.
      if (taken)
        gst_object_unref(taken);
      else
        gst_element_set_name(sink, name);
    }
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    // When a converter is missing, each created element's floating reference is sunk and dropped,
    // so `sink` is consumed here too.
    if (!convert || !resample) {
      for (GstElement* e : {sink, convert, resample})
        if (e) gst_object_unref(gst_object_ref_sink(e));
      return false;
    }
    // All three are marked before they are linked, so a concurrent render does not take their
    // inputs.
    for (GstElement* e : {convert, resample, sink}) AddBeingLinked(graph, e);
    GstPad* cin = gst_element_get_static_pad(convert, "sink");
    // The chain built is out ! audioconvert ! audioresample ! sink.
    bool ok = LinkResult(out, cin) && gst_element_link_many(convert, resample, sink, nullptr);
    for (GstElement* e : {convert, resample, sink}) Linked(e);
    // Downstream elements come up first, so buffers from the converter do not reach an element
    // still in a lower state.
    ok = ok && gst_element_sync_state_with_parent(sink) && gst_element_sync_state_with_parent(resample) &&
         gst_element_sync_state_with_parent(convert);
    if (!ok) {
      // Leave nothing half-linked behind.
      if (gst_pad_is_linked(cin)) gst_pad_unlink(out, cin);
      // Removal drops the bin's references, which ends these elements.
      for (GstElement* e : {sink, resample, convert}) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(graph, e);
      }
    }
    gst_object_unref(cin);
    return ok;
  };

  // Order: the multichannel sink when needed; on failure or otherwise the MakeAudioSink callback,
  // else autoaudiosink when no preferred renderer is set, else the preferred renderer with
  // autoaudiosink behind it. With MakeAudioSink set there is no further fallback.
  bool ok = false;
  if (multichannel) {
    ok = trySink(MakeMultichannelAudioSink ? MakeMultichannelAudioSink() : systemSink(), "Default WaveOut Device");
    if (!ok) Log("GraphBuilder.AddAudioRenderer - Default WaveOut Device could not be connected");
  }
  if (!ok) {
    if (MakeAudioSink) {
      ok = trySink(MakeAudioSink(), nullptr);
    } else if (PreferredAudioRenderer.empty()) {
      ok = trySink(gst_element_factory_make("autoaudiosink", nullptr), "Default DirectSound Device");
    } else {
      GstElement* preferred = gst_element_factory_make(PreferredAudioRenderer.c_str(), nullptr);
      // A factory name that cannot be made leaves `preferred` null and goes straight to
      // autoaudiosink.
      ok = preferred && trySink(preferred, nullptr);
      if (!ok) ok = trySink(gst_element_factory_make("autoaudiosink", nullptr), "Default DirectSound Device");
    }
  }
  if (out != pad) gst_object_unref(out);
  return ok;
}

// The MakeVideoSink callback, else the preferred factory. When that gives no sink or the link
// fails, autovideosink is tried.
bool TGraphBuilder::AddVideoRenderer(GstBin* graph, GstPad* pad) {
  Log("GraphBuilder.AddVideoRenderer - " + PadDescription(pad));
  GstElement* sink = nullptr;
  if (MakeVideoSink) {
    sink = MakeVideoSink();
  } else if (!PreferredVideoRenderer.empty()) {
    sink = gst_element_factory_make(PreferredVideoRenderer.c_str(), nullptr);
  }
  if (sink && LinkSink(graph, pad, sink)) return true;
  // The preferred renderer could not be used: the framework's default.
  GstElement* fallback = gst_element_factory_make("autovideosink", nullptr);
  return fallback && LinkSink(graph, pad, fallback);
}

bool TGraphBuilder::RenderPin(GstBin* graph, GstPad* pad, bool preview) {
  // A pad without a parent element cannot be rendered; the walk starts at depth 0.
  GstElement* parent = gst_pad_get_parent_element(pad);
  if (!parent) {
    Log("GraphBuilder.RenderStream - ParentFilter = NIL - unexpected error !!");
    return false;
  }
  gst_object_unref(parent);
  Log("GraphBuilder.RenderStream - " + PadDescription(pad));
  return RenderPinDepth(graph, pad, 0);
}

// Renders each unlinked src pad and stops at the first failure; later pads are only released.
// False for an element that has no src pads yet, such as one whose outputs appear only once data
// flows. Pads that are already linked count as done.
bool TGraphBuilder::RenderOutputs(GstBin* graph, GstElement* element, int depth) {
  std::vector<GstPad*> pads = SrcPads(element);
  bool ok = !pads.empty();
  for (GstPad* p : pads) {
    if (ok && !gst_pad_is_linked(p)) ok = RenderPinDepth(graph, p, depth + 1);
    gst_object_unref(p);
  }
  return ok;
}

// Takes the element's floating reference into the bin. The recursion depth grows in RenderOutputs,
// not here.
bool TGraphBuilder::TryElement(GstBin* graph, GstPad* pad, GstElement* element, int depth) {
  AddBeingLinked(graph, element);
  GstPad* in = gst_element_get_static_pad(element, "sink");
  bool ok = in && LinkResult(pad, in);
  Linked(element);
  if (ok) ok = RenderOutputs(graph, element, depth);
  // The element starts only after its downstream chain exists, so it does not push into unlinked
  // pads.
  if (ok) ok = gst_element_sync_state_with_parent(element);
  if (!ok) {
    // Not a complete chain: take out what this candidate brought in.
    for (GstPad* p : SrcPads(element)) {
      DisconnectDownstream(graph, p);
      gst_object_unref(p);
    }
    if (in) gst_pad_unlink(pad, in);
    gst_element_set_locked_state(element, TRUE);
    gst_element_set_state(element, GST_STATE_NULL);
    gst_bin_remove(graph, element);
  }
  if (in) gst_object_unref(in);
  return ok;
}

bool TGraphBuilder::TryElementsInGraph(GstBin* graph, GstPad* pad, int depth) {
  // The Audio Filter takes any caps but only audio is meant for it.
  GstCaps* caps = PadCaps(pad);
  // Only the first caps structure decides whether the stream counts as audio.
  const bool audio = caps && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps) &&
                     g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/");
  if (caps) gst_caps_unref(caps);
  bool done = false;
  for (GstElement* e : GraphElements(graph)) {
    // Skipped: elements another render is still linking, elements upstream of `pad` (a link would
    // close a loop), and the Audio Filter for streams that are not audio.
    if (!done && !BeingLinked(e) && !IsUpstream(pad, e) && (audio || !IsAudioFilter(e))) {
      for (GstPad* in : FreeSinkPads(e)) {
        if (!done && LinkResult(pad, in)) {
          Log("      Connected To : FilterName=" + ElementName(e) + "; PinName=" + GST_PAD_NAME(in));
          const bool isSink = GST_OBJECT_FLAG_IS_SET(e, GST_ELEMENT_FLAG_SINK);
          std::vector<GstPad*> outs = SrcPads(e);
          // A sink without outputs completes the chain. An element with outputs completes it when
          // its unlinked outputs all render, and at once when they are all linked already. An
          // element that is no sink and has no outputs fails.
          bool ok = isSink && outs.empty();
          if (!outs.empty()) ok = RenderOutputs(graph, e, depth);
          if (ok) ok = gst_element_sync_state_with_parent(e);
          if (ok) {
            done = true;
          } else {
            // No complete chain through it: disconnect again and go on.
            for (GstPad* p : outs) DisconnectDownstream(graph, p);
            gst_pad_unlink(pad, in);
          }
          for (GstPad* p : outs) gst_object_unref(p);
        }
        gst_object_unref(in);
      }
    }
    gst_object_unref(e);
  }
  return done;
}

void TGraphBuilder::DeferUntilCaps(GstBin* graph, GstPad* pad, int depth) {
  struct TDeferred {
    TGraphBuilder* builder;
    GstBin* graph;
    int depth;
  };
  // A blocking probe on downstream events. The render runs on the streaming thread that pushes the
  // first caps event, with the negotiated caps; the caller has already been told success.
  gst_pad_add_probe(
      pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      [](GstPad* p, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
        // Other events, such as stream-start, pass unchanged.
        if (!ev || GST_EVENT_TYPE(ev) != GST_EVENT_CAPS) return GST_PAD_PROBE_PASS;
        auto* d = static_cast<TDeferred*>(data);
        GstCaps* now = nullptr;
        gst_event_parse_caps(ev, &now);
        d->builder->Log("      Stream format known : " + CapsTypeLine(now));
        // After the callback returns, the probe is removed and the caps event goes on to the newly
        // linked chain.
        d->builder->RenderDeferred(d->graph, p, now, d->depth);
        return GST_PAD_PROBE_REMOVE;
      },
      new TDeferred{this, graph, depth}, [](gpointer d) { delete static_cast<TDeferred*>(d); });
}

bool TGraphBuilder::RenderPinDepth(GstBin* graph, GstPad* pad, int depth) {
  // More than 8 levels fails, which ends chains that keep adding elements.
  if (depth > 8) return false;
  GstCaps* caps = PadCaps(pad);
  if (!caps) return false;
  // Filters already in the graph come first.
  if (TryElementsInGraph(graph, pad, depth)) {
    gst_caps_unref(caps);
    return true;
  }
  if (AllCapsRaw(caps, "video/x-raw")) {
    gst_caps_unref(caps);
    return AddVideoRenderer(graph, pad);
  }
  if (AllCapsRaw(caps, "audio/x-raw")) {
    // The channel count decides the sink when the multichannel setting is on;
    // a decoder tells it with its first caps.
    const bool unknown = MultichannelAudio && !gst_pad_has_current_caps(pad) && RawChannels(caps) == 0;
    gst_caps_unref(caps);
    if (unknown) {
      DeferUntilCaps(graph, pad, depth);
      return true;
    }
    return AddAudioRenderer(graph, pad);
  }
  // Text and subtitle streams report success without a link, so they do not fail their demuxer's
  // chain.
  if (IsTextCaps(caps)) {
    gst_caps_unref(caps);
    return true;  // passed over
  }
  // A parser's output is known once data went through it: the decoder is
  // chosen then, from the caps it announces (layer, profile, framing).
  if (!gst_pad_has_current_caps(pad) && !gst_caps_is_fixed(caps)) {
    GstElement* parent = gst_pad_get_parent_element(pad);
    GstElementFactory* pf = parent ? gst_element_get_factory(parent) : nullptr;
    // Only a parser's output waits; unfixed caps from other elements go straight to RenderCaps.
    const bool fromParser = pf && IsParserFactory(pf);
    if (parent) gst_object_unref(parent);
    if (fromParser) {
      gst_caps_unref(caps);
      DeferUntilCaps(graph, pad, depth);
      return true;
    }
  }
  return RenderCaps(graph, pad, caps, depth);
}

void TGraphBuilder::RenderDeferred(GstBin* graph, GstPad* pad, GstCaps* caps, int depth) {
  // RenderCaps consumes its caps, while these belong to the caps event, so an own reference is
  // passed. The depth grows by one for the level that waited.
  if (!RenderCaps(graph, pad, gst_caps_ref(caps), depth + 1)) {
    Log("      ## ERROR ## - No decoder takes " + CapsTypeLine(caps));
    GstElement* parent = gst_pad_get_parent_element(pad);
    if (parent) {
      // Not fatal for the other streams: this one is left out and reported.
      GST_ELEMENT_WARNING(parent, CORE, MISSING_PLUGIN, ("No decoder takes %s", CapsTypeLine(caps).c_str()),
                          (nullptr));
      gst_object_unref(parent);
    }
  }
}

// Consumes `caps` on every path.
bool TGraphBuilder::RenderCaps(GstBin* graph, GstPad* pad, GstCaps* caps, int depth) {
  if (AllCapsRaw(caps, "video/x-raw")) {
    gst_caps_unref(caps);
    return AddVideoRenderer(graph, pad);
  }
  if (AllCapsRaw(caps, "audio/x-raw")) {
    const bool ok = AddAudioRendererFor(graph, pad, caps);
    gst_caps_unref(caps);
    return ok;
  }
  const std::vector<std::string> upstream = UpstreamFactories(pad);
  // The stream counts as parsed when the pad's own element is a parser.
  bool parsed = false;
  if (!upstream.empty()) {
    if (GstElementFactory* f = gst_element_factory_find(upstream.front().c_str())) {
      parsed = IsParserFactory(f);
      gst_object_unref(f);
    }
  }
  // A factory already in the chain upstream is not added again, e.g. a second instance of the same
  // parser or decoder.
  auto inChain = [&](const std::string& f) { return std::find(upstream.begin(), upstream.end(), f) != upstream.end(); };

  // The preferred decoder of the media type group.
  Log("         RLGraphBuilder.CreatePreferredFilter");
  Log("            Type : " + CapsTypeLine(caps));
  // While a stream is not parsed yet its parser comes first; the preferred
  // decoder is chosen behind it.
  std::vector<std::string> candidates = Candidates(caps, parsed);
  bool parserFirst = false;
  if (!parsed && !candidates.empty()) {
    if (GstElementFactory* f = gst_element_factory_find(candidates.front().c_str())) {
      // When the top candidate is a parser it goes first, and the preferred decoder is left for
      // the level behind it.
      parserFirst = IsParserFactory(f);
      gst_object_unref(f);
    }
  }
  std::string preferred = parserFirst ? std::string() : PreferredDecoderFor(caps);
  if (preferred.empty()) {
    Log("            Not Found");
  } else if (MayUse(preferred) && !inChain(preferred)) {
    GstElement* e = gst_element_factory_make(preferred.c_str(), nullptr);
    Log("            Trying Filter : Name=" + preferred + " " + (e ? ": Success" : ": Failed"));
    if (e) {
      if (TryElement(graph, pad, e, depth)) {
        Log("      Connected To Preferred Filter : FilterName=" + preferred);
        gst_caps_unref(caps);
        return true;
      }
    }
  }

  Log("      Enumerating Available Filters : ");
  Log("      Type " + CapsTypeLine(caps));
  // The caps are released here; the candidate list was taken from them already.
  gst_caps_unref(caps);
  if (candidates.empty()) {
    Log("      ## ERROR ## - No matches found");
    return false;
  }
  // Candidates run in the order Candidates sorted them, and the first that completes a chain wins.
  for (const std::string& name : candidates) {
    if (inChain(name) || name == preferred) continue;
    if (!MayUse(name)) continue;
    Log("      Trying New Filter : FilterName=" + name);
    GstElement* e = gst_element_factory_make(name.c_str(), nullptr);
    if (!e) {
      Log("      Filter Could Not Be Created (" + name + ") : 0x" + Hex(int(0x80004005u)));
      continue;
    }
    if (TryElement(graph, pad, e, depth)) {
      Log("      Connected To Filter : FilterName=" + name);
      return true;
    }
  }
  return false;
}

GstElement* TGraphBuilder::RenderFile(GstBin* graph, const std::string& name) {
  // Returns the element whose outputs the caller renders next: the source when no splitter is
  // needed, else the splitter, or nullptr on failure. Names containing "://" are URIs; any other
  // name must exist on disk.
  struct stat st {};
  const bool isUrl = name.find("://") != std::string::npos;
  if (!isUrl && stat(name.c_str(), &st) != 0) {
    Log("      Error - URL Does not exist : " + name + " - Exiting !!!");
    return nullptr;
  }
  const TSourceFileType* type = nullptr;
  // The base name after the last '/', or the whole name when there is none.
  std::string base = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
  const std::string lbase = Lower(base);
  for (const TSourceFileType& t : SourceTypes) {
    size_t pos = 0;
    // Patterns are split at ';' and pos runs one past the end, so the last pattern is read too;
    // e.g. "*.ofr;*.ofs" yields "*.ofr" (pos 0) and "*.ofs" (pos 6), then pos 12 ends the loop.
    // Empty patterns, as in ";;", are skipped.
    while (!type && pos <= t.Extensions.size()) {
      size_t end = t.Extensions.find(';', pos);
      if (end == std::string::npos) end = t.Extensions.size();
      std::string pat = Lower(t.Extensions.substr(pos, end - pos));
      // Matched against the lowercased base name, so "/media/Clip.MKV" gives "clip.mkv", which
      // "*.mkv" matches. The first matching type in list order wins.
      if (!pat.empty() && fnmatch(pat.c_str(), lbase.c_str(), 0) == 0) type = &t;
      pos = end + 1;
    }
    if (type) break;
  }
  GstElement* source = nullptr;
  std::string splitterName;
  if (type) {
    Log("      Source Record found for : " + name);
    Log("      Trying Source Type : " + type->Name);
    Log("              Extensions : " + type->Extensions);
    // A blacklisted factory that MayUse refuses counts as a failed source.
    source = MayUse(type->SourceFilter) ? gst_element_factory_make(type->SourceFilter.c_str(), nullptr) : nullptr;
    Log("      Creating Source Filter : " + type->SourceFilter + " - " + type->SourceFilter + (source ? " SUCCEEDED" : " FAILED"));
    if (!source) return nullptr;
    // An element without "location" is not in the bin yet, so its floating reference is sunk and
    // dropped here.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(source), "location")) {
      Log("      !!! ERROR !!! - Source Filter does not support IFileSourceFilter interface");
      gst_object_unref(gst_object_ref_sink(source));
      return nullptr;
    }
    gst_bin_add(graph, source);
    Log("      Source Filter successfully added to graph");
    g_object_set(source, "location", name.c_str(), nullptr);
    Log("      URL Successfully opened by source filter");
    if (!type->NeedsSplitter) {
      Log("      No need for splitter - exiting : SUCCESS");
      return source;
    }
    splitterName = type->SplitterFilter;
  } else if (isUrl) {
    // A URI without a source type gets the element that handles its scheme.
    source = gst_element_make_from_uri(GST_URI_SRC, name.c_str(), nullptr, nullptr);
    Log(std::string("    Trying to use the ASF Reader") + (source ? " : SUCCEEDED" : " : FAILED"));
    if (!source) return nullptr;
    gst_bin_add(graph, source);
    Log("      Trying automatically for a proper splitter");
  } else {
    Log("    Trying source filter from registry");
    source = gst_element_factory_make("filesrc", nullptr);
    if (!source) return nullptr;
    g_object_set(source, "location", name.c_str(), nullptr);
    gst_bin_add(graph, source);
    Log("      Trying automatically for a proper splitter");
  }
  GstPad* src = gst_element_get_static_pad(source, "src");
  // Adds the splitter and links the source's "src" pad to its "sink" pad. On failure the splitter
  // leaves the bin, which drops it.
  auto tryLink = [&](GstElement* splitter) {
    gst_bin_add(graph, splitter);
    GstPad* in = gst_element_get_static_pad(splitter, "sink");
    const bool ok = in && LinkResult(src, in);
    if (in) gst_object_unref(in);
    if (!ok) {
      gst_bin_remove(graph, splitter);
    }
    return ok;
  };
  // An empty splitter name or "auto" in any case goes straight to the content search.
  if (!splitterName.empty() && Lower(splitterName) != "auto") {
    GstElement* s = MayUse(splitterName) ? gst_element_factory_make(splitterName.c_str(), nullptr) : nullptr;
    Log("      Creating Splitter Filter : " + splitterName + (s ? " SUCCEEDED" : " FAILED"));
    if (s) {
      Log("      Splitter Filter successfully added to graph");
      const bool ok = tryLink(s);
      Log(std::string("      Trying connection... ") + (ok ? "SUCCEEDED" : "FAILED"));
      if (ok) {
        gst_object_unref(src);
        return s;
      }
    }
    Log("      Preferred splitter could not be used... trying automatically for another one");
  }
  // Automatic search by the file's content type (local files).
  GstCaps* caps = nullptr;
  // Only local files are examined: up to 64 KiB of their head, with the file's extension as a hint
  // (e.g. "ts" for "clip.ts"). URIs get no caps, so no splitter is found for them.
  if (!isUrl) {
    std::ifstream f(name, std::ios::binary);
    std::vector<uint8_t> head(65536);
    f.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    // A shorter file yields fewer bytes; gcount trims the buffer, so the type search sees only
    // what was read.
    head.resize(size_t(f.gcount()));
    const size_t dot = base.find_last_of('.');
    caps = gst_type_find_helper_for_data_with_extension(
        nullptr, head.data(), head.size(), dot == std::string::npos ? nullptr : base.c_str() + dot + 1, nullptr);
  }
  GstElement* found = nullptr;
  Log("      Enumerating Available Splitters : ");
  if (caps) {
    Log("      Type " + CapsTypeLine(caps));
    GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DEMUXER, GST_RANK_MARGINAL);
    GList* fit = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
    gst_plugin_feature_list_free(all);
    // Sorted by rank, highest first.
    fit = g_list_sort(fit, gst_plugin_feature_rank_compare_func);
    if (!fit) Log("      ## ERROR ## - No matches found");
    // The first splitter that links is kept; each one that fails is removed again by tryLink.
    for (GList* l = fit; l && !found; l = l->next) {
      const std::string fname = GST_OBJECT_NAME(l->data);
      if (!MayUse(fname)) continue;
      GstElement* s = gst_element_factory_create(GST_ELEMENT_FACTORY(l->data), nullptr);
      if (!s) {
        Log("      GraphBuilder.AddFilter Failed (" + fname + ") : unknown error");
        continue;
      }
      if (tryLink(s)) {
        Log("      Splitter Succeeded : " + fname);
        found = s;
      }
    }
    gst_plugin_feature_list_free(fit);
    gst_caps_unref(caps);
  } else {
    Log("      ## ERROR ## - No matches found");
  }
  // When no splitter is found, the source stays in the graph and nullptr is returned.
  gst_object_unref(src);
  Log(found ? "      Splitter located successfully" : "      No proper splitter could be found : 0x80004005");
  return found;
}

}  // namespace orvane
