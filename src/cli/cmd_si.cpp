// orvane-cli si FILE [--json] [--pid PID]: reads a transport stream file,
// collects every SI table the SI parser decodes (PAT, PMT, NIT, SDT, BAT,
// EIT, TDT, TOT and the ATSC MGT, VCT, STT, EIT, ETT) and prints each
// distinct section decoded, with the counters of what was dropped and why.
// PMT PIDs come from the PAT and the ATSC EIT and ETT PIDs from the MGT, as
// the program finds them. With --pid only the tables of that PID are read.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "cli/cli_commands.h"
#include "si/descriptors/atsc_descriptors.h"
#include "si/descriptors/event_descriptors.h"
#include "si/descriptors/linkage_descriptor.h"
#include "si/descriptors/network_descriptors.h"
#include "si/si_parser.h"
#include "si/tables/atsc_tables.h"
#include "si/tables/dvb_tables.h"
#include "si/text/text_convert.h"
#include "si/ts_framer.h"

namespace orvane::cli {

namespace {

// A small document tree, printed either as JSON or as indented text.
struct TNode;
using TObject = std::vector<std::pair<std::string, TNode>>;
using TArray = std::vector<TNode>;
struct TNode {
  std::variant<std::monostate, bool, int64_t, std::string, TArray, TObject> v;
  TNode() = default;
  TNode(bool b) : v(b) {}
  TNode(int64_t i) : v(i) {}
  TNode(int i) : v(int64_t(i)) {}
  TNode(unsigned i) : v(int64_t(i)) {}
  TNode(std::string s) : v(SanitizeUtf8(s)) {}
  TNode(const char* s) : v(std::string(s)) {}
  TNode(TArray a) : v(std::move(a)) {}
  TNode(TObject o) : v(std::move(o)) {}
};

void Json(const TNode& n, std::string& out) {
  if (std::holds_alternative<std::monostate>(n.v)) out += "null";
  else if (auto* b = std::get_if<bool>(&n.v)) out += *b ? "true" : "false";
  else if (auto* i = std::get_if<int64_t>(&n.v)) out += std::to_string(*i);
  else if (auto* s = std::get_if<std::string>(&n.v)) out += "\"" + JsonEscape(*s) + "\"";
  else if (auto* a = std::get_if<TArray>(&n.v)) {
    out += "[";
    for (size_t k = 0; k < a->size(); ++k) {
      if (k) out += ",";
      Json((*a)[k], out);
    }
    out += "]";
  } else if (auto* o = std::get_if<TObject>(&n.v)) {
    out += "{";
    for (size_t k = 0; k < o->size(); ++k) {
      if (k) out += ",";
      out += "\"" + JsonEscape((*o)[k].first) + "\":";
      Json((*o)[k].second, out);
    }
    out += "}";
  }
}

bool IsScalar(const TNode& n) {
  return !std::holds_alternative<TArray>(n.v) && !std::holds_alternative<TObject>(n.v);
}
std::string Scalar(const TNode& n) {
  if (auto* s = std::get_if<std::string>(&n.v)) return "\"" + *s + "\"";
  std::string out;
  Json(n, out);
  return out;
}

// Text: scalars of an object on one line, nested lists indented below.
void Text(const TObject& o, int indent, std::string& out) {
  std::string line;
  for (const auto& [key, value] : o) {
    if (!IsScalar(value)) continue;
    if (!line.empty()) line += "  ";
    line += key + " " + Scalar(value);
  }
  if (!line.empty()) out += std::string(size_t(indent), ' ') + line + "\n";
  for (const auto& [key, value] : o) {
    if (IsScalar(value)) continue;
    if (auto* a = std::get_if<TArray>(&value.v)) {
      if (a->empty()) continue;
      out += std::string(size_t(indent), ' ') + key + ":\n";
      for (const TNode& item : *a) {
        if (auto* io = std::get_if<TObject>(&item.v)) Text(*io, indent + 2, out);
        else out += std::string(size_t(indent + 2), ' ') + Scalar(item) + "\n";
      }
    } else if (auto* io = std::get_if<TObject>(&value.v)) {
      out += std::string(size_t(indent), ' ') + key + ":\n";
      Text(*io, indent + 2, out);
    }
  }
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

TNode Strings(const TMultipleStringList& list) {
  TArray a;
  for (const auto& s : list) a.push_back(TObject{{"language", s.Language}, {"text", s.Text}});
  return a;
}

TNode DescriptorNode(const TBaseDescriptor& d) {
  TObject o{{"tag", int(d.Tag)}, {"name", d.Name()}, {"length", int(d.Length)}};
  if (d.Malformed) o.emplace_back("malformed", true);
  if (auto* x = dynamic_cast<const TShortEventDescriptor*>(&d)) {
    o.emplace_back("language", x->Language);
    o.emplace_back("event_name", x->EventName);
    o.emplace_back("text", x->Text);
  } else if (auto* x = dynamic_cast<const TExtendedEventDescriptor*>(&d)) {
    o.emplace_back("descriptor_number", int(x->DescriptorNumber));
    o.emplace_back("last_descriptor_number", int(x->LastDescriptorNumber));
    o.emplace_back("language", x->Language);
    TArray items;
    for (const auto& i : x->Items) items.push_back(TObject{{"description", i.Description}, {"item", i.Item}});
    o.emplace_back("items", items);
    o.emplace_back("text", x->Text);
  } else if (auto* x = dynamic_cast<const TComponentDescriptor*>(&d)) {
    o.emplace_back("stream_content", int(x->StreamContent));
    o.emplace_back("component_type", int(x->ComponentType));
    o.emplace_back("component_tag", int(x->ComponentTag));
    o.emplace_back("language", x->Language);
    o.emplace_back("text", x->Text);
    o.emplace_back("description", ComponentText(x->StreamContent, x->ComponentType));
  } else if (auto* x = dynamic_cast<const TContentDescriptor*>(&d)) {
    TArray items;
    for (const auto& i : x->Items)
      items.push_back(TObject{{"nibble1", int(i.Nibble1)}, {"nibble2", int(i.Nibble2)}, {"user", int(i.User1 << 4 | i.User2)}});
    o.emplace_back("items", items);
  } else if (auto* x = dynamic_cast<const TParentalRatingDescriptor*>(&d)) {
    TArray items;
    for (const auto& i : x->Items)
      items.push_back(TObject{{"country", i.Country}, {"rating", int(i.Rating)}, {"text", RatingText(i.Rating)}});
    o.emplace_back("items", items);
  } else if (auto* x = dynamic_cast<const TLinkageDescriptor*>(&d)) {
    o.emplace_back("transport_stream_id", int(x->TransportStreamId));
    o.emplace_back("original_network_id", int(x->OriginalNetworkId));
    o.emplace_back("service_id", int(x->ServiceId));
    o.emplace_back("linkage_type", int(x->LinkageType));
    if (x->LinkageType == 8) {
      o.emplace_back("hand_over_type", int(x->HandOverType));
      o.emplace_back("origin_type", int(x->OriginType));
      o.emplace_back("network_id", int(x->NetworkId));
      o.emplace_back("initial_service_id", int(x->InitialServiceId));
    }
    o.emplace_back("private_data", Hex(x->PrivateData));
  } else if (auto* x = dynamic_cast<const TPrivateDataSpecifierDescriptor*>(&d)) {
    o.emplace_back("private_data_specifier", int64_t(x->PrivateDataSpecifier));
  } else if (auto* x = dynamic_cast<const TPDCDescriptor*>(&d)) {
    o.emplace_back("programme_identification_label", int64_t(x->ProgrammeIdentificationLabel));
  } else if (auto* x = dynamic_cast<const TNetworkNameDescriptor*>(&d)) {
    o.emplace_back("text", x->Text);
  } else if (auto* x = dynamic_cast<const TServiceListDescriptor*>(&d)) {
    TArray items;
    for (const auto& s : x->Services)
      items.push_back(TObject{{"service_id", int(s.ServiceId)}, {"service_type", int(s.ServiceType)}});
    o.emplace_back("services", items);
  } else if (auto* x = dynamic_cast<const TDvbServiceDescriptor*>(&d)) {
    o.emplace_back("service_type", int(x->ServiceType));
    o.emplace_back("provider", x->Provider);
    o.emplace_back("service_name", x->ServiceName);
  } else if (auto* x = dynamic_cast<const TSatelliteDeliveryDescriptor*>(&d)) {
    o.emplace_back("frequency_khz", int64_t(x->FrequencyKHz));
    o.emplace_back("orbital_position", int(x->OrbitalPosition));
    o.emplace_back("east", x->East);
    o.emplace_back("polarization", int(x->Polarization));
    o.emplace_back("dvb_s2", x->DvbS2);
    o.emplace_back("modulation_type", int(x->ModulationType));
    o.emplace_back("symbol_rate", int64_t(x->SymbolRate));
    o.emplace_back("fec_inner", int(x->FecInner));
  } else if (auto* x = dynamic_cast<const TCableDeliveryDescriptor*>(&d)) {
    o.emplace_back("frequency_khz", int64_t(x->FrequencyKHz));
    o.emplace_back("modulation", int(x->Modulation));
    o.emplace_back("symbol_rate", int64_t(x->SymbolRate));
    o.emplace_back("fec_inner", int(x->FecInner));
  } else if (auto* x = dynamic_cast<const TTerrestrialDeliveryDescriptor*>(&d)) {
    o.emplace_back("frequency_khz", int64_t(x->FrequencyKHz));
    o.emplace_back("bandwidth", int(x->Bandwidth));
    o.emplace_back("constellation", int(x->Constellation));
    o.emplace_back("transmission_mode", int(x->TransmissionMode));
  } else if (auto* x = dynamic_cast<const TLocalTimeOffsetDescriptor*>(&d)) {
    TArray items;
    for (const auto& i : x->Items)
      items.push_back(TObject{{"country", i.Country},
                              {"region_id", int(i.RegionId)},
                              {"offset_minutes", i.OffsetMinutes},
                              {"time_of_change", FormatDateTime(i.TimeOfChange)},
                              {"next_offset_minutes", i.NextOffsetMinutes}});
    o.emplace_back("items", items);
  } else if (auto* x = dynamic_cast<const TExtendedChannelNameDescriptor*>(&d)) {
    o.emplace_back("long_channel_name", Strings(x->LongChannelName));
  } else if (auto* x = dynamic_cast<const TServiceLocationDescriptor*>(&d)) {
    o.emplace_back("pcr_pid", int(x->PcrPid));
    TArray items;
    for (const auto& e : x->Elements)
      items.push_back(TObject{{"stream_type", int(e.StreamType)}, {"pid", int(e.Pid)}, {"language", e.Language}});
    o.emplace_back("elements", items);
  } else if (auto* x = dynamic_cast<const TCaptionServiceDescriptor*>(&d)) {
    TArray items;
    for (const auto& s : x->Services)
      items.push_back(TObject{{"language", s.Language},
                              {"digital", s.Digital},
                              {"service_number", int(s.ServiceNumber)},
                              {"easy_reader", s.EasyReader},
                              {"wide_aspect_ratio", s.WideAspectRatio}});
    o.emplace_back("services", items);
  } else if (auto* x = dynamic_cast<const TContentAdvisoryDescriptor*>(&d)) {
    TArray regions;
    for (const auto& r : x->Regions) {
      TArray dims;
      for (const auto& v : r.Dimensions) dims.push_back(TObject{{"dimension", int(v.Dimension)}, {"value", int(v.Value)}});
      regions.push_back(TObject{{"region", int(r.RegionId)}, {"dimensions", dims}, {"description", Strings(r.Description)}});
    }
    o.emplace_back("regions", regions);
  } else if (auto* x = dynamic_cast<const TComponentNameDescriptor*>(&d)) {
    o.emplace_back("component_name", Strings(x->ComponentName));
  } else {
    o.emplace_back("data", Hex(d.Body));
  }
  return o;
}

TNode Descriptors(const TBaseObject& obj) {
  TArray a;
  for (const auto& d : obj.Descriptors()) a.push_back(DescriptorNode(*d));
  return a;
}

TNode SectionNode(const TBaseSection& s) {
  TObject o{{"pid", int(s.Pid)}, {"table_id", int(s.TableId)}};
  if (s.SyntaxIndicator) {
    o.emplace_back("table_id_extension", int(s.TableIdExtension));
    o.emplace_back("version", int(s.Version));
    o.emplace_back("section_number", int(s.SectionNumber));
    o.emplace_back("last_section_number", int(s.LastSectionNumber));
  }
  if (auto* x = dynamic_cast<const TProgramAssociationSection*>(&s)) {
    o.emplace_back("transport_stream_id", int(x->TransportStreamId()));
    TArray a;
    for (const auto& p : x->Programs) a.push_back(TObject{{"program_number", int(p.ProgramNumber)}, {"pid", int(p.Pid)}});
    o.emplace_back("programs", a);
  } else if (auto* x = dynamic_cast<const TProgramMapSection*>(&s)) {
    o.emplace_back("program_number", int(x->ProgramNumber()));
    o.emplace_back("pcr_pid", int(x->PcrPid));
    o.emplace_back("descriptors", Descriptors(*x));
    TArray a;
    for (const auto& e : x->Streams)
      a.push_back(TObject{{"stream_type", int(e.StreamType)}, {"pid", int(e.Pid)}, {"descriptors", Descriptors(e)}});
    o.emplace_back("streams", a);
  } else if (auto* x = dynamic_cast<const TNetworkInformationSection*>(&s)) {
    o.emplace_back(dynamic_cast<const TBouquetAssociationSection*>(&s) ? "bouquet_id" : "network_id",
                   int(x->TableIdExtension));
    o.emplace_back("descriptors", Descriptors(*x));
    TArray a;
    for (const auto& t : x->Transports)
      a.push_back(TObject{{"transport_stream_id", int(t.TransportStreamId)},
                          {"original_network_id", int(t.OriginalNetworkId)},
                          {"descriptors", Descriptors(t)}});
    o.emplace_back("transport_streams", a);
  } else if (auto* x = dynamic_cast<const TServiceDescriptionSection*>(&s)) {
    o.emplace_back("transport_stream_id", int(x->TransportStreamId()));
    o.emplace_back("original_network_id", int(x->OriginalNetworkId));
    TArray a;
    for (const auto& v : x->Services)
      a.push_back(TObject{{"service_id", int(v.ServiceId)},
                          {"eit_schedule", v.EitSchedule},
                          {"eit_present_following", v.EitPresentFollowing},
                          {"running_status", int(v.RunningStatus)},
                          {"free_ca_mode", v.FreeCaMode},
                          {"descriptors", Descriptors(v)}});
    o.emplace_back("services", a);
  } else if (auto* x = dynamic_cast<const TEventInformationSection*>(&s)) {
    o.emplace_back("service_id", int(x->ServiceId()));
    o.emplace_back("transport_stream_id", int(x->TransportStreamId));
    o.emplace_back("original_network_id", int(x->OriginalNetworkId));
    o.emplace_back("segment_last_section_number", int(x->SegmentLastSectionNumber));
    o.emplace_back("last_table_id", int(x->LastTableId));
    TArray a;
    for (const auto& e : x->Events())
      a.push_back(TObject{{"event_id", int(e.EventId)},
                          {"start_time", FormatDateTime(e.StartTime)},
                          {"duration", FormatDuration(e.Duration)},
                          {"running_status", int(e.RunningStatus)},
                          {"free_to_air", e.FreeToAir},
                          {"descriptors", Descriptors(e)}});
    o.emplace_back("events", a);
    if (x->EventsMalformed()) o.emplace_back("events_malformed", true);
  } else if (auto* x = dynamic_cast<const TTimeDateSection*>(&s)) {
    o.emplace_back("utc_time", FormatDateTime(x->UtcTime));
  } else if (auto* x = dynamic_cast<const TTimeOffsetSection*>(&s)) {
    o.emplace_back("utc_time", FormatDateTime(x->UtcTime));
    o.emplace_back("descriptors", Descriptors(*x));
  } else if (auto* x = dynamic_cast<const TMasterGuideSection*>(&s)) {
    o.emplace_back("protocol_version", int(x->ProtocolVersion));
    TArray a;
    for (const auto& t : x->Tables)
      a.push_back(TObject{{"table_type", int(t.TableType)},
                          {"pid", int(t.Pid)},
                          {"version", int(t.Version)},
                          {"number_bytes", int64_t(t.NumberBytes)},
                          {"descriptors", Descriptors(t)}});
    o.emplace_back("tables", a);
    o.emplace_back("descriptors", Descriptors(*x));
  } else if (auto* x = dynamic_cast<const TVirtualChannelSection*>(&s)) {
    o.emplace_back("transport_stream_id", int(x->TransportStreamId()));
    TArray a;
    for (const auto& c : x->Channels)
      a.push_back(TObject{{"short_name", c.ShortName},
                          {"major_channel", int(c.MajorChannel)},
                          {"minor_channel", int(c.MinorChannel)},
                          {"modulation_mode", int(c.ModulationMode)},
                          {"carrier_frequency", int64_t(c.CarrierFrequency)},
                          {"channel_tsid", int(c.ChannelTsid)},
                          {"program_number", int(c.ProgramNumber)},
                          {"etm_location", int(c.EtmLocation)},
                          {"access_controlled", c.AccessControlled},
                          {"hidden", c.Hidden},
                          {"hide_guide", c.HideGuide},
                          {"service_type", int(c.ServiceType)},
                          {"source_id", int(c.SourceId)},
                          {"descriptors", Descriptors(c)}});
    o.emplace_back("channels", a);
    o.emplace_back("descriptors", Descriptors(*x));
  } else if (auto* x = dynamic_cast<const TATSCEventInformationSection*>(&s)) {
    o.emplace_back("source_id", int(x->SourceId()));
    TArray a;
    for (const auto& e : x->Events())
      a.push_back(TObject{{"event_id", int(e.EventId)},
                          {"start_time", FormatDateTime(e.StartTime)},
                          {"length_seconds", int64_t(e.LengthSeconds)},
                          {"etm_location", int(e.EtmLocation)},
                          {"title", Strings(e.Title)},
                          {"descriptors", Descriptors(e)}});
    o.emplace_back("events", a);
    if (x->EventsMalformed()) o.emplace_back("events_malformed", true);
  } else if (auto* x = dynamic_cast<const TExtendedTextSection*>(&s)) {
    o.emplace_back("source_id", int(x->SourceId));
    o.emplace_back("event_id", int(x->EventId));
    o.emplace_back("is_event_text", x->IsEventText);
    o.emplace_back("text", Strings(x->Text()));
  } else if (auto* x = dynamic_cast<const TSystemTimeSection*>(&s)) {
    o.emplace_back("system_time", int64_t(x->SystemTime));
    o.emplace_back("gps_utc_offset", int(x->GpsUtcOffset));
    o.emplace_back("utc_time", FormatDateTime(x->UtcTime()));
    o.emplace_back("daylight_saving", int(x->DaylightSaving));
    o.emplace_back("descriptors", Descriptors(*x));
  }
  return o;
}

// The table ids that have a section class.
const std::vector<uint8_t>& KnownTableIds() {
  static const std::vector<uint8_t> ids = [] {
    std::vector<uint8_t> v;
    for (int t = 0; t < 256; ++t)
      if (IsKnownTableId(uint8_t(t))) v.push_back(uint8_t(t));
    return v;
  }();
  return ids;
}

// The order of the table kinds in the output.
const char* const kKinds[] = {"pat", "pmt", "nit_actual", "nit_other", "sdt_actual", "sdt_other", "bat",
                              "eit_pf_actual", "eit_pf_other", "eit_schedule_actual", "eit_schedule_other",
                              "tdt", "tot", "mgt", "tvct", "cvct", "stt", "atsc_eit", "ett"};

// Packet stride of the file: 188, 192 (M2TS) or 204, whichever puts sync
// bytes in line first.
size_t DetectStride(const std::vector<uint8_t>& head) {
  for (size_t stride : {size_t(188), size_t(192), size_t(204)}) {
    for (size_t first = 0; first < stride && first < head.size(); ++first) {
      int hits = 0;
      for (size_t p = first; p < head.size() && head[p] == 0x47; p += stride) ++hits;
      if (hits >= 5) return stride;
    }
  }
  return 188;
}

int RunSi(const Args& argsIn) {
  Args args = argsIn;
  const bool json = TakeFlag(args, "--json");
  std::string pidText;
  int onlyPid = -1;
  if (TakeOption(args, "--pid", pidText)) {
    try {
      size_t used = 0;
      onlyPid = std::stoi(pidText, &used, 0);
      if (used != pidText.size()) onlyPid = -2;
    } catch (...) {
      onlyPid = -2;
    }
    if (onlyPid < 0 || onlyPid > 0x1FFF) {
      std::fprintf(stderr, "orvane-cli si: --pid needs a PID from 0 to 8191, not '%s'\n", pidText.c_str());
      return 2;
    }
  }
  if (args.size() != 1 || args[0].empty() || args[0].rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: orvane-cli si FILE [--json] [--pid PID]\n");
    return 2;
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "orvane-cli si: cannot read %s\n", args[0].c_str());
    return 1;
  }

  // Distinct sections by PID, table, extension, section number and version,
  // first seen first; repetitions are counted.
  using TKey = std::tuple<uint16_t, uint8_t, uint16_t, uint8_t, uint8_t, uint32_t>;
  std::map<TKey, size_t> seen;
  std::vector<std::unique_ptr<TBaseSection>> sections;
  uint64_t repeats = 0;
  TSIParser* parser = nullptr;
  auto registerPid = [&](uint16_t pid, std::initializer_list<uint8_t> tables) {
    if (onlyPid >= 0 && pid != onlyPid) return;
    for (uint8_t t : tables) parser->AddTable(pid, t);
  };
  TSIParser p([&](TSITable& t) {
    TBaseSection& s = *t.Section;
    // Short sections (TDT, TOT) change with every repetition: keep each by its CRC or time.
    const uint32_t tail = s.SyntaxIndicator ? 0 : uint32_t(std::hash<std::string>{}(std::string(s.Raw.begin(), s.Raw.end())));
    const TKey key{s.Pid, s.TableId, s.TableIdExtension, s.SectionNumber, s.Version, tail};
    if (seen.count(key)) {
      ++repeats;
      return;
    }
    if (auto* pat = dynamic_cast<TProgramAssociationSection*>(&s)) {
      for (const auto& prog : pat->Programs) {
        if (prog.ProgramNumber == 0) registerPid(prog.Pid, {0x40, 0x41});
        else registerPid(prog.Pid, {0x02});
      }
    } else if (auto* mgt = dynamic_cast<TMasterGuideSection*>(&s)) {
      for (const TATSCTable& e : mgt->Tables) {
        if (e.TableType >= 0x0100 && e.TableType <= 0x017F) registerPid(e.Pid, {0xCB});
        else if (e.TableType >= 0x0200 && e.TableType <= 0x027F) registerPid(e.Pid, {0xCC});
      }
    }
    seen[key] = sections.size();
    sections.push_back(std::move(t.Section));
  });
  parser = &p;
  if (onlyPid >= 0) {
    for (uint8_t t : KnownTableIds()) p.AddTable(uint16_t(onlyPid), t);
  } else {
    registerPid(0x0000, {0x00});
    registerPid(0x0010, {0x40, 0x41});
    registerPid(0x0011, {0x42, 0x46, 0x4A});
    for (int t = 0x4E; t <= 0x6F; ++t) p.AddTable(0x0012, uint8_t(t));
    registerPid(0x0014, {0x70, 0x73});
    registerPid(0x1FFB, {0xC7, 0xC8, 0xC9, 0xCD});
  }

  std::vector<uint8_t> buffer(1 << 16);
  in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()));
  size_t got = size_t(in.gcount());
  if (got == 0 && in.bad()) {
    std::fprintf(stderr, "orvane-cli si: cannot read %s\n", args[0].c_str());
    return 1;
  }
  TTsFramer framer(DetectStride(std::vector<uint8_t>(buffer.begin(), buffer.begin() + std::ptrdiff_t(got))));
  auto onPacket = [&](const uint8_t* packet) { p.PushPacket(packet); };
  while (got > 0) {
    framer.Feed(std::span<const uint8_t>(buffer.data(), got), onPacket);
    in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()));
    got = size_t(in.gcount());
  }
  framer.Flush(onPacket);
  if (in.bad()) {
    std::fprintf(stderr, "orvane-cli si: read error in %s\n", args[0].c_str());
    return 1;
  }

  const TSIParserStats& st = p.Stats();
  TObject dropped{{"crc", int64_t(st.CrcErrors)},
                  {"length", int64_t(st.LengthErrors)},
                  {"truncated", int64_t(st.Truncated)},
                  {"malformed", int64_t(st.Malformed)},
                  {"not_current", int64_t(st.NotCurrent)},
                  {"unknown_table", int64_t(st.UnknownTable)},
                  {"continuity_gaps", int64_t(st.ContinuityGaps)},
                  {"incomplete", int64_t(st.Incomplete)},
                  {"duplicate_packets", int64_t(st.Duplicates)},
                  {"pointer_past_end", int64_t(st.PointerPastEnd)},
                  {"error_packets", int64_t(st.ErrorPackets)},
                  {"unusable_packets", int64_t(st.Unusable)},
                  {"skipped_bytes", int64_t(framer.SkippedBytes())}};
  TObject doc{{"file", args[0]},
              {"packets", int64_t(st.Packets)},
              {"packet_size", int64_t(framer.Stride())},
              {"sections", int64_t(st.Dispatched)},
              {"repeated_sections", int64_t(repeats)},
              {"dropped", dropped}};
  std::map<std::string, TArray> byKind;
  for (const auto& s : sections) byKind[s->Name()].push_back(SectionNode(*s));
  if (json) {
    for (const char* kind : kKinds) doc.emplace_back(kind, byKind.count(kind) ? byKind[kind] : TArray{});
    std::string out;
    Json(TNode(doc), out);
    std::printf("%s\n", out.c_str());
  } else {
    std::string out;
    Text(doc, 0, out);
    for (const char* kind : kKinds) {
      if (!byKind.count(kind)) continue;
      for (const TNode& n : byKind[kind]) {
        out += std::string(kind) + "\n";
        Text(std::get<TObject>(n.v), 2, out);
      }
    }
    std::fputs(out.c_str(), stdout);
  }
  if (sections.empty()) {
    std::fprintf(stderr, "orvane-cli si: no SI table found in %s\n", args[0].c_str());
    return 1;
  }
  return 0;
}

}  // namespace

extern const TCommand kSiCommand = {"si", "FILE [--json] [--pid PID]",
                                    "decodes every SI table of a transport stream file", RunSi};

}  // namespace orvane::cli
