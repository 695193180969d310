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
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "si/descriptors/atsc_descriptors.h"
#include "si/descriptors/event_descriptors.h"
#include "si/descriptors/linkage_descriptor.h"
#include "si/descriptors/network_descriptors.h"
#include "si/si_parser.h"
#include "si/tables/atsc_tables.h"
#include "si/tables/dvb_tables.h"
#include "si/ts_framer.h"

namespace orvane::cli {

// Declared ahead so that usage errors inside RunSi can name the command defined at the end of the
// file.
extern const TCommand kSiCommand;

namespace {

// --json selects compact JSON output; --pid takes a PID value that limits reading to that PID.
constexpr TOption kOptions[] = {{"--json", TOptionKind::Flag}, {"--pid", TOptionKind::Value}};
// Exactly one positional argument, the transport stream file, so RunSi can index Positional()[0]
// directly.
const TSyntax kSyntax{kOptions, 1, 1, "FILE"};

// Objects keep their fields in order (TJson is an ordered JSON object).
using TObject = TJson;

// Text form: the scalars of an object on one line, nested lists and objects
// indented below.
std::string Scalar(const TJson& v) {
  // Strings are wrapped in quotes without escaping. Numbers, booleans and null come from dump().
  if (v.is_string()) return "\"" + v.get<std::string>() + "\"";
  return v.dump();
}

// Writes the scalars of an object as "key value" pairs joined by two spaces on one line at the
// current indent. Then, for each non-empty nested object or array, it writes "key:" and recurses
// two spaces deeper. Array items that are objects recurse; other items go one per line. Empty
// arrays are left out, so {"pid":0,"programs":[]} prints only "pid 0".
void Text(const TJson& o, int indent, std::string& out) {
  const std::string pad(size_t(indent), ' ');
  std::string line;
  for (const auto& [key, value] : o.items()) {
    if (value.is_structured()) continue;
    if (!line.empty()) line += "  ";
    line += key + " " + Scalar(value);
  }
  if (!line.empty()) out += pad + line + "\n";
  for (const auto& [key, value] : o.items()) {
    if (!value.is_structured() || value.empty()) continue;
    out += pad + key + ":\n";
    if (value.is_object()) {
      Text(value, indent + 2, out);
      continue;
    }
    for (const TJson& item : value) {
      if (item.is_object()) Text(item, indent + 2, out);
      else out += pad + "  " + Scalar(item) + "\n";
    }
  }
}


// Two lowercase hex digits per byte with no separators; for example, bytes 0x0A 0xFF give "0aff".
// An empty span gives an empty string.
std::string Hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// Each entry of a multiple-string list becomes a language/text pair, in list order.
TJson Strings(const TMultipleStringList& list) {
  TJson a = TJson::array();
  for (const auto& s : list) a.push_back(TJson{{"language", s.Language}, {"text", s.Text}});
  return a;
}

// Tries each decoded descriptor class in turn; the first dynamic_cast that matches decides the
// fields. Descriptors of any other class fall back to their body as hex. The tag, name and length
// are always present, and "malformed" appears only when it is set.
TJson DescriptorNode(const TBaseDescriptor& d) {
  TObject o{{"tag", int(d.Tag)}, {"name", d.Name()}, {"length", int(d.Length)}};
  if (d.Malformed) o["malformed"] = true;
  if (auto* x = dynamic_cast<const TShortEventDescriptor*>(&d)) {
    o["language"] = x->Language;
    o["event_name"] = x->EventName;
    o["text"] = x->Text;
  } else if (auto* x = dynamic_cast<const TExtendedEventDescriptor*>(&d)) {
    o["descriptor_number"] = int(x->DescriptorNumber);
    o["last_descriptor_number"] = int(x->LastDescriptorNumber);
    o["language"] = x->Language;
    TJson items = TJson::array();
    for (const auto& i : x->Items) items.push_back(TJson{{"description", i.Description}, {"item", i.Item}});
    o["items"] = items;
    o["text"] = x->Text;
  } else if (auto* x = dynamic_cast<const TComponentDescriptor*>(&d)) {
    o["stream_content"] = int(x->StreamContent);
    o["component_type"] = int(x->ComponentType);
    o["component_tag"] = int(x->ComponentTag);
    o["language"] = x->Language;
    o["text"] = x->Text;
    o["description"] = ComponentText(x->StreamContent, x->ComponentType);
  } else if (auto* x = dynamic_cast<const TContentDescriptor*>(&d)) {
    TJson items = TJson::array();
    for (const auto& i : x->Items)
      items.push_back(TJson{{"nibble1", int(i.Nibble1)}, {"nibble2", int(i.Nibble2)}, {"user", int(i.User1 << 4 | i.User2)}});
    o["items"] = items;
  } else if (auto* x = dynamic_cast<const TParentalRatingDescriptor*>(&d)) {
    TJson items = TJson::array();
    for (const auto& i : x->Items)
      items.push_back(TJson{{"country", i.Country}, {"rating", int(i.Rating)}, {"text", RatingText(i.Rating)}});
    o["items"] = items;
  } else if (auto* x = dynamic_cast<const TLinkageDescriptor*>(&d)) {
    o["transport_stream_id"] = int(x->TransportStreamId);
    o["original_network_id"] = int(x->OriginalNetworkId);
    o["service_id"] = int(x->ServiceId);
    o["linkage_type"] = int(x->LinkageType);
    // The hand-over fields are written only for linkage type 8; for any other type they are left
    // out, and the private data follows either way.
    if (x->LinkageType == 8) {
      o["hand_over_type"] = int(x->HandOverType);
      o["origin_type"] = int(x->OriginType);
      o["network_id"] = int(x->NetworkId);
      o["initial_service_id"] = int(x->InitialServiceId);
    }
    o["private_data"] = Hex(x->PrivateData);
  } else if (auto* x = dynamic_cast<const TPrivateDataSpecifierDescriptor*>(&d)) {
    // Cast to int64_t so that a 32-bit unsigned value above INT32_MAX is never written as a
    // negative number.
    o["private_data_specifier"] = int64_t(x->PrivateDataSpecifier);
  } else if (auto* x = dynamic_cast<const TPDCDescriptor*>(&d)) {
    o["programme_identification_label"] = int64_t(x->ProgrammeIdentificationLabel);
  } else if (auto* x = dynamic_cast<const TNetworkNameDescriptor*>(&d)) {
    o["text"] = x->Text;
  } else if (auto* x = dynamic_cast<const TServiceListDescriptor*>(&d)) {
    TJson items = TJson::array();
    for (const auto& s : x->Services)
      items.push_back(TJson{{"service_id", int(s.ServiceId)}, {"service_type", int(s.ServiceType)}});
    o["services"] = items;
  } else if (auto* x = dynamic_cast<const TDvbServiceDescriptor*>(&d)) {
    o["service_type"] = int(x->ServiceType);
    o["provider"] = x->Provider;
    o["service_name"] = x->ServiceName;
  } else if (auto* x = dynamic_cast<const TSatelliteDeliveryDescriptor*>(&d)) {
    o["frequency_khz"] = int64_t(x->FrequencyKHz);
    o["orbital_position"] = int(x->OrbitalPosition);
    o["east"] = x->East;
    o["polarization"] = int(x->Polarization);
    o["dvb_s2"] = x->DvbS2;
    o["modulation_type"] = int(x->ModulationType);
    o["symbol_rate"] = int64_t(x->SymbolRate);
    o["fec_inner"] = int(x->FecInner);
  } else if (auto* x = dynamic_cast<const TCableDeliveryDescriptor*>(&d)) {
    o["frequency_khz"] = int64_t(x->FrequencyKHz);
    o["modulation"] = int(x->Modulation);
    o["symbol_rate"] = int64_t(x->SymbolRate);
    o["fec_inner"] = int(x->FecInner);
  } else if (auto* x = dynamic_cast<const TTerrestrialDeliveryDescriptor*>(&d)) {
    o["frequency_khz"] = int64_t(x->FrequencyKHz);
    o["bandwidth"] = int(x->Bandwidth);
    o["constellation"] = int(x->Constellation);
    o["transmission_mode"] = int(x->TransmissionMode);
  } else if (auto* x = dynamic_cast<const TLocalTimeOffsetDescriptor*>(&d)) {
    TJson items = TJson::array();
    for (const auto& i : x->Items)
      items.push_back(TJson{{"country", i.Country},
                              {"region_id", int(i.RegionId)},
                              {"offset_minutes", i.OffsetMinutes},
                              {"time_of_change", FormatDateTime(i.TimeOfChange)},
                              {"next_offset_minutes", i.NextOffsetMinutes}});
    o["items"] = items;
  } else if (auto* x = dynamic_cast<const TExtendedChannelNameDescriptor*>(&d)) {
    o["long_channel_name"] = Strings(x->LongChannelName);
  } else if (auto* x = dynamic_cast<const TServiceLocationDescriptor*>(&d)) {
    o["pcr_pid"] = int(x->PcrPid);
    TJson items = TJson::array();
    for (const auto& e : x->Elements)
      items.push_back(TJson{{"stream_type", int(e.StreamType)}, {"pid", int(e.Pid)}, {"language", e.Language}});
    o["elements"] = items;
  } else if (auto* x = dynamic_cast<const TCaptionServiceDescriptor*>(&d)) {
    TJson items = TJson::array();
    for (const auto& s : x->Services)
      items.push_back(TJson{{"language", s.Language},
                              {"digital", s.Digital},
                              {"service_number", int(s.ServiceNumber)},
                              {"easy_reader", s.EasyReader},
                              {"wide_aspect_ratio", s.WideAspectRatio}});
    o["services"] = items;
  } else if (auto* x = dynamic_cast<const TContentAdvisoryDescriptor*>(&d)) {
    TJson regions = TJson::array();
    for (const auto& r : x->Regions) {
      TJson dims = TJson::array();
      for (const auto& v : r.Dimensions) dims.push_back(TJson{{"dimension", int(v.Dimension)}, {"value", int(v.Value)}});
      regions.push_back(TJson{{"region", int(r.RegionId)}, {"dimensions", dims}, {"description", Strings(r.Description)}});
    }
    o["regions"] = regions;
  } else if (auto* x = dynamic_cast<const TComponentNameDescriptor*>(&d)) {
    o["component_name"] = Strings(x->ComponentName);
  } else {
    // Catch-all for descriptors without a decoded class: the raw body goes out as hex.
    o["data"] = Hex(d.Body);
  }
  return o;
}

// Converts each descriptor attached to the object in order; an object without descriptors yields
// an empty array, which Text then omits.
TJson Descriptors(const TBaseObject& obj) {
  TJson a = TJson::array();
  for (const auto& d : obj.Descriptors()) a.push_back(DescriptorNode(*d));
  return a;
}

// PID and table id are always written. The extension, version and section numbers are added only
// for sections with the syntax indicator set, because short sections do not carry them.
TJson SectionNode(const TBaseSection& s) {
  TObject o{{"pid", int(s.Pid)}, {"table_id", int(s.TableId)}};
  if (s.SyntaxIndicator) {
    o["table_id_extension"] = int(s.TableIdExtension);
    o["version"] = int(s.Version);
    o["section_number"] = int(s.SectionNumber);
    o["last_section_number"] = int(s.LastSectionNumber);
  }
  // Like DescriptorNode, the first matching section class decides which fields follow the common
  // header.
  if (auto* x = dynamic_cast<const TProgramAssociationSection*>(&s)) {
    o["transport_stream_id"] = int(x->TransportStreamId());
    TJson a = TJson::array();
    for (const auto& p : x->Programs) a.push_back(TJson{{"program_number", int(p.ProgramNumber)}, {"pid", int(p.Pid)}});
    o["programs"] = a;
  } else if (auto* x = dynamic_cast<const TProgramMapSection*>(&s)) {
    o["program_number"] = int(x->ProgramNumber());
    o["pcr_pid"] = int(x->PcrPid);
    o["descriptors"] = Descriptors(*x);
    TJson a = TJson::array();
    for (const auto& e : x->Streams)
      a.push_back(TJson{{"stream_type", int(e.StreamType)}, {"pid", int(e.Pid)}, {"descriptors", Descriptors(e)}});
    o["streams"] = a;
  } else if (auto* x = dynamic_cast<const TNetworkInformationSection*>(&s)) {
    // The table id extension is labelled bouquet_id when the section is also a
    // TBouquetAssociationSection, and network_id otherwise. The rest of the layout is shared.
    o[dynamic_cast<const TBouquetAssociationSection*>(&s) ? "bouquet_id" : "network_id"] = int(x->TableIdExtension);
    o["descriptors"] = Descriptors(*x);
    TJson a = TJson::array();
    for (const auto& t : x->Transports)
      a.push_back(TJson{{"transport_stream_id", int(t.TransportStreamId)},
                          {"original_network_id", int(t.OriginalNetworkId)},
                          {"descriptors", Descriptors(t)}});
    o["transport_streams"] = a;
  } else if (auto* x = dynamic_cast<const TServiceDescriptionSection*>(&s)) {
    o["transport_stream_id"] = int(x->TransportStreamId());
    o["original_network_id"] = int(x->OriginalNetworkId);
    TJson a = TJson::array();
    for (const auto& v : x->Services)
      a.push_back(TJson{{"service_id", int(v.ServiceId)},
                          {"eit_schedule", v.EitSchedule},
                          {"eit_present_following", v.EitPresentFollowing},
                          {"running_status", int(v.RunningStatus)},
                          {"free_ca_mode", v.FreeCaMode},
                          {"descriptors", Descriptors(v)}});
    o["services"] = a;
  } else if (auto* x = dynamic_cast<const TEventInformationSection*>(&s)) {
    o["service_id"] = int(x->ServiceId());
    o["transport_stream_id"] = int(x->TransportStreamId);
    o["original_network_id"] = int(x->OriginalNetworkId);
    o["segment_last_section_number"] = int(x->SegmentLastSectionNumber);
    o["last_table_id"] = int(x->LastTableId);
    TJson a = TJson::array();
    for (const auto& e : x->Events())
      a.push_back(TJson{{"event_id", int(e.EventId)},
                          {"start_time", FormatDateTime(e.StartTime)},
                          {"duration", FormatDuration(e.Duration)},
                          {"running_status", int(e.RunningStatus)},
                          {"free_to_air", e.FreeToAir},
                          {"descriptors", Descriptors(e)}});
    o["events"] = a;
    // Written only when the event loop of the section was malformed, so well-formed sections have
    // no such key.
    if (x->EventsMalformed()) o["events_malformed"] = true;
  } else if (auto* x = dynamic_cast<const TTimeDateSection*>(&s)) {
    o["utc_time"] = FormatDateTime(x->UtcTime);
  } else if (auto* x = dynamic_cast<const TTimeOffsetSection*>(&s)) {
    o["utc_time"] = FormatDateTime(x->UtcTime);
    o["descriptors"] = Descriptors(*x);
  } else if (auto* x = dynamic_cast<const TMasterGuideSection*>(&s)) {
    o["protocol_version"] = int(x->ProtocolVersion);
    TJson a = TJson::array();
    for (const auto& t : x->Tables)
      a.push_back(TJson{{"table_type", int(t.TableType)},
                          {"pid", int(t.Pid)},
                          {"version", int(t.Version)},
                          {"number_bytes", int64_t(t.NumberBytes)},
                          {"descriptors", Descriptors(t)}});
    o["tables"] = a;
    o["descriptors"] = Descriptors(*x);
  } else if (auto* x = dynamic_cast<const TVirtualChannelSection*>(&s)) {
    o["transport_stream_id"] = int(x->TransportStreamId());
    TJson a = TJson::array();
    for (const auto& c : x->Channels)
      a.push_back(TJson{{"short_name", c.ShortName},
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
    o["channels"] = a;
    o["descriptors"] = Descriptors(*x);
  } else if (auto* x = dynamic_cast<const TATSCEventInformationSection*>(&s)) {
    o["source_id"] = int(x->SourceId());
    TJson a = TJson::array();
    for (const auto& e : x->Events())
      a.push_back(TJson{{"event_id", int(e.EventId)},
                          {"start_time", FormatDateTime(e.StartTime)},
                          {"length_seconds", int64_t(e.LengthSeconds)},
                          {"etm_location", int(e.EtmLocation)},
                          {"title", Strings(e.Title)},
                          {"descriptors", Descriptors(e)}});
    o["events"] = a;
    if (x->EventsMalformed()) o["events_malformed"] = true;
  } else if (auto* x = dynamic_cast<const TExtendedTextSection*>(&s)) {
    o["source_id"] = int(x->SourceId);
    o["event_id"] = int(x->EventId);
    o["is_event_text"] = x->IsEventText;
    o["text"] = Strings(x->Text());
  } else if (auto* x = dynamic_cast<const TSystemTimeSection*>(&s)) {
    // The raw system_time is kept next to its UTC conversion so both can be compared in the
    // output.
    o["system_time"] = int64_t(x->SystemTime);
    o["gps_utc_offset"] = int(x->GpsUtcOffset);
    o["utc_time"] = FormatDateTime(x->UtcTime());
    o["daylight_saving"] = int(x->DaylightSaving);
    o["descriptors"] = Descriptors(*x);
  }
  // A section of any other class is returned with the common header fields only.
  return o;
}

// The table ids that have a section class.
const std::vector<uint8_t>& KnownTableIds() {
  // Built once, on the first call, as a function-local static. It holds every table id from 0 to
  // 255 that IsKnownTableId accepts, in ascending order.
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
  // Tries 188, then 192, then 204. For each stride it tries every start offset within one packet
  // and counts sync bytes 0x47 spaced by that stride, stopping at the first byte that is not 0x47.
  // Five in a row decide. If none is found, which is always the case for a head shorter than five
  // packets, it falls back to 188.
  for (size_t stride : {size_t(188), size_t(192), size_t(204)}) {
    for (size_t first = 0; first < stride && first < head.size(); ++first) {
      int hits = 0;
      for (size_t p = first; p < head.size() && head[p] == 0x47; p += stride) ++hits;
      if (hits >= 5) return stride;
    }
  }
  return 188;
}

int RunSi(const TParsedArgs& args) {
  // Safe to index because the syntax requires exactly one positional argument.
  const std::string& file = args.Positional()[0];
  const bool json = args.Has("--json");
  // -1 means no PID filter; otherwise it holds a PID from 0 to 8191.
  int onlyPid = -1;
  if (auto pidText = args.Value("--pid")) {
    uint16_t pid = 0;
    // PIDs are 13-bit, so only 0 to 0x1FFF is accepted.
    if (!ParsePid(*pidText, pid, 0, 0x1FFF)) return UsageError(kSiCommand, "invalid PID '" + *pidText + "' (0 to 8191)");
    onlyPid = pid;
  }
  std::string error;
  if (!CheckInputFile(file, error)) return Failure("si", error);
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure("si", "cannot open " + file);

  // Distinct sections by PID, table, extension, section number and version,
  // first seen first; repetitions are counted. Short sections (TDT, TOT)
  // change with every repetition and are told apart by their bytes.
  using TKey = std::tuple<uint16_t, uint8_t, uint16_t, uint8_t, uint8_t, size_t>;
  // Maps each distinct section key to its index in sections; only its presence is tested below.
  std::map<TKey, size_t> seen;
  std::vector<std::unique_ptr<TBaseSection>> sections;
  uint64_t repeats = 0;
  // Filled in at parser = &p once p exists. registerPid is called from inside p's own callback,
  // which runs only while packets are pushed, after that assignment.
  TSIParser* parser = nullptr;
  auto registerPid = [&](uint16_t pid, std::initializer_list<uint8_t> tables) {
    // With --pid, PIDs learned from the PAT or MGT are registered only when they equal the chosen
    // PID. The fixed PIDs are skipped in that mode anyway.
    if (onlyPid >= 0 && pid != onlyPid) return;
    for (uint8_t t : tables) parser->AddTable(pid, t);
  };
  TSIParser p([&](TSITable& t) {
    TBaseSection& s = *t.Section;
    // Long sections use 0 here and are told apart by their header fields. Short sections add a
    // hash of their raw bytes, so two TDTs carrying different times stay distinct, while
    // byte-identical ones count as repeats.
    const size_t tail = s.SyntaxIndicator ? 0 : std::hash<std::string>{}(std::string(s.Raw.begin(), s.Raw.end()));
    const TKey key{s.Pid, s.TableId, s.TableIdExtension, s.SectionNumber, s.Version, tail};
    // A repeat is only counted. Its PAT or MGT contents are not registered again, and the section
    // is not kept.
    if (seen.count(key)) {
      ++repeats;
      return;
    }
    // PMT PIDs come from the PAT, the ATSC EIT and ETT PIDs from the MGT.
    if (auto* pat = dynamic_cast<TProgramAssociationSection*>(&s)) {
      for (const auto& prog : pat->Programs) {
        // Program number 0 points at the network PID, which gets the NIT table ids 0x40 and 0x41.
        // Every other program's PID gets the PMT table id 0x02.
        if (prog.ProgramNumber == 0) registerPid(prog.Pid, {0x40, 0x41});
        else registerPid(prog.Pid, {0x02});
      }
    } else if (auto* mgt = dynamic_cast<TMasterGuideSection*>(&s)) {
      for (const TATSCTable& e : mgt->Tables) {
        // MGT table types 0x0100 to 0x017F register their PID for table id 0xCB, and 0x0200 to
        // 0x027F for 0xCC. Other table types register nothing.
        if (e.TableType >= 0x0100 && e.TableType <= 0x017F) registerPid(e.Pid, {0xCB});
        else if (e.TableType >= 0x0200 && e.TableType <= 0x027F) registerPid(e.Pid, {0xCC});
      }
    }
    // The index is stored before the push, so it equals the position the new section takes.
    seen[key] = sections.size();
    sections.push_back(std::move(t.Section));
  });
  parser = &p;
  if (onlyPid >= 0) {
    // With --pid, every table id that has a section class is listed for that one PID, so any SI
    // table on it is decoded without needing a PAT or MGT.
    for (uint8_t t : KnownTableIds()) p.AddTable(uint16_t(onlyPid), t);
  } else {
    // Without --pid, the fixed SI PIDs are registered with their table ids. The EIT PID gets every
    // table id from 0x4E to 0x6F directly, which covers present/following and schedule, actual and
    // other.
    registerPid(0x0000, {0x00});
    registerPid(0x0010, {0x40, 0x41});
    registerPid(0x0011, {0x42, 0x46, 0x4A});
    for (int t = 0x4E; t <= 0x6F; ++t) p.AddTable(0x0012, uint8_t(t));
    registerPid(0x0014, {0x70, 0x73});
    registerPid(0x1FFB, {0xC7, 0xC8, 0xC9, 0xCD});
  }

  // The file is read in 64 KiB chunks. The stride is detected from the first chunk only and then
  // kept for the whole file.
  std::vector<uint8_t> buffer(1 << 16);
  in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()));
  size_t got = size_t(in.gcount());
  TTsFramer framer(DetectStride(std::vector<uint8_t>(buffer.begin(), buffer.begin() + std::ptrdiff_t(got))));
  auto onPacket = [&](const uint8_t* packet) { p.PushPacket(packet); };
  // Stops when a read returns no bytes. Flush is then called once so the framer can hand on
  // anything it still holds after the last chunk.
  while (got > 0) {
    framer.Feed(std::span<const uint8_t>(buffer.data(), got), onPacket);
    in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()));
    got = size_t(in.gcount());
  }
  framer.Flush(onPacket);
  // Only badbit means a read error; eof and fail are set by the normal end of the file.
  if (in.bad()) return Failure("si", "read error on " + file);

  const TSIParserStats& st = p.Stats();
  TJson doc;
  doc["file"] = ValidUtf8(file);
  doc["packets"] = st.Packets;
  doc["packet_size"] = framer.Stride();
  // "sections" counts what the parser dispatched, including the repeats that were counted into
  // repeated_sections and not kept.
  doc["sections"] = st.Dispatched;
  doc["repeated_sections"] = repeats;
  doc["dropped"] = TJson{{"crc", st.CrcErrors},
                         {"length", st.LengthErrors},
                         {"truncated", st.Truncated},
                         {"malformed", st.Malformed},
                         {"not_current", st.NotCurrent},
                         {"unknown_table", st.UnknownTable},
                         {"continuity_gaps", st.ContinuityGaps},
                         {"incomplete", st.Incomplete},
                         {"short_sections", st.ShortSections},
                         {"duplicate_packets", st.Duplicates},
                         {"pointer_past_end", st.PointerPastEnd},
                         {"error_packets", st.ErrorPackets},
                         {"unusable_packets", st.Unusable},
                         {"skipped_bytes", framer.SkippedBytes()}};
  // Groups the kept sections by their Name(), in first-seen order within each group. Output order
  // comes from kKinds, so a name missing from kKinds is never printed.
  std::map<std::string, TJson> byKind;
  for (const auto& s : sections) {
    TJson& list = byKind[s->Name()];
    if (list.is_null()) list = TJson::array();
    list.push_back(SectionNode(*s));
  }
  if (json) {
    // Every kind in kKinds appears in the JSON, as an empty array when no section of it was found.
    for (const char* kind : kKinds) doc[kind] = byKind.count(kind) ? byKind[kind] : TJson::array();
    PrintJson(doc, TJsonStyle::Compact);
  } else {
    std::string out;
    Text(doc, 0, out);
    for (const char* kind : kKinds) {
      if (!byKind.count(kind)) continue;
      // In text form, each section is headed by its kind name, with its fields indented two spaces
      // below.
      for (const TJson& n : byKind[kind]) {
        out += std::string(kind) + "\n";
        Text(n, 2, out);
      }
    }
    std::fputs(out.c_str(), stdout);
  }
  // The counters are printed first; a file without any decoded section still ends with status 1.
  if (sections.empty()) return Failure("si", "no SI table found in " + file);
  return kExitDone;
}

}  // namespace

// The command table entry: name, usage text, summary, option syntax, a flag and the function to
// run.
extern const TCommand kSiCommand = {"si", "FILE [--json] [--pid PID]",
                                    "decodes every SI table of a transport stream file", &kSyntax, false, RunSi};

}  // namespace orvane::cli
