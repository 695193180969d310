// orvane-cli epg [FILE] [--json | --xmltv] [--save PATH] [--load PATH]: the
// programme guide of a transport stream file, read by the same DVB and ATSC
// guide parsers a tuned device runs, or of a saved "epg.dat"; printed as
// text, JSON or XMLTV, and saved as "epg.dat" on request.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "cli/cli_output.h"
#include "epg/atsc_epg_parser.h"
#include "epg/epg_buffer.h"
#include "epg/epg_parser.h"
#include "si/ts_framer.h"
#include "si/ts_packet.h"
#include "si/ts_probe.h"

namespace orvane::cli {

// Declared ahead so RunEpg can name the command in usage errors.
extern const TCommand kEpgCommand;

namespace {

constexpr TOption kOptions[] = {{"--json", TOptionKind::Flag},
                                 {"--xmltv", TOptionKind::Flag},
                                 {"--save", TOptionKind::Value},
                                 {"--load", TOptionKind::Value}};
// At most one positional FILE; RunEpg requires either it or --load.
const TSyntax kSyntax{kOptions, 0, 1, "FILE"};

// Feeds every packet of the file to both parsers.
bool FeedFile(const std::string& file, TEPGParser& dvb, TATSCEPGParser& atsc, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open " + file;
    return false;
  }
  std::vector<uint8_t> head(kProbeGridSearchBytes);
  in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  // Shrunk to what was actually read, so a file shorter than the probe size is still searched.
  head.resize(size_t(in.gcount()));
  int stride = 0;
  size_t first = 0;
  if (!FindPacketGrid(head, stride, first)) {
    error = file + " is not a transport stream";
    return false;
  }
  TTsFramer framer{size_t(stride)};
  auto onPacket = [&](const uint8_t* p) {
    const uint16_t pid = TsPid(p);
    // The ATSC parser takes the MGT PID and whatever PIDs the MGT names.
    if (pid == 0x12) dvb.PushPacket(p);
    else atsc.PushPacket(p);
  };
  // The probe bytes are fed from the first packet on, so they are not read a second time.
  framer.Feed(std::span<const uint8_t>(head).subspan(first), onPacket);
  std::vector<uint8_t> buf(1 << 16);
  while (in) {
    in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(buf.size()));
    const size_t n = size_t(in.gcount());
    if (n == 0) break;
    framer.Feed(std::span<const uint8_t>(buf.data(), n), onPacket);
  }
  // Flush hands over what the framer still holds at end of file.
  framer.Flush(onPacket);
  // Only bad() counts as an error; reaching end of file sets failbit, which is normal here.
  if (in.bad()) {
    error = "read error in " + file;
    return false;
  }
  return true;
}

TJson Texts(const TEPGTexts& texts) {
  TJson a = TJson::array();
  for (const TEPGText& t : texts) a.push_back(TJson{{"language", LanguageText(t.Language)}, {"text", ValidUtf8(t.Text)}});
  return a;
}

TJson EventNode(const TEPGBuffer& store, const TEPGClass& e) {
  TJson o;
  o["event_id"] = e.EventId;
  o["start"] = IsoUtc(e.Start);
  o["end"] = IsoUtc(e.End());
  // Duration is held in days, e.g. 0.0625 days gives 5400 seconds.
  o["duration_s"] = int64_t(std::llround(e.Duration * 86400));
  o["running_status"] = int(e.RunningStatus);
  TJson tables = TJson::array();
  for (const std::string& t : TableNames(e.Tables)) tables.push_back(t);
  o["tables"] = tables;
  const TEPGText* title = e.Titles.empty() ? nullptr : &e.Titles[0];
  // The first title sets the main language; short_text is the short text in that same language, or
  // null when there is none.
  const std::string language = title ? title->Language : std::string();
  auto textIn = [](const TEPGTexts& texts, const std::string& lang) -> TJson {
    for (const TEPGText& t : texts)
      if (t.Language == lang) return ValidUtf8(t.Text);
    return nullptr;
  };
  o["language"] = LanguageText(language);
  o["name"] = title ? TJson(ValidUtf8(title->Text)) : TJson(nullptr);
  o["short_text"] = textIn(e.ShortTexts, language);
  TJson others = TJson::array();
  for (size_t i = 1; i < e.Titles.size(); ++i)
    others.push_back(TJson{{"language", LanguageText(e.Titles[i].Language)},
                           {"name", ValidUtf8(e.Titles[i].Text)},
                           {"short_text", textIn(e.ShortTexts, e.Titles[i].Language)}});
  o["other_languages"] = others;
  o["extended_text"] = TextOrNull(store.EventDescription(e));
  o["descriptions"] = Texts(e.Descriptions);
  o["short_texts"] = Texts(e.ShortTexts);
  TJson items = TJson::array();
  for (const TEPGItem& i : e.Items)
    items.push_back(TJson{{"description", ValidUtf8(i.Description)}, {"item", ValidUtf8(i.Item)}});
  o["extended_items"] = items;
  TJson content = TJson::array();
  std::vector<uint8_t> bytes = e.ContentBytes;
  // When ContentBytes is empty, a nonzero single Content byte is used instead.
  if (bytes.empty() && e.Content) bytes.push_back(e.Content);
  // Each byte splits into nibbles, e.g. 0x23 gives level1 2 and level2 3.
  for (uint8_t c : bytes) content.push_back(TJson{{"level1", c >> 4}, {"level2", c & 0x0F}});
  o["content"] = content;
  TJson ratings = TJson::array();
  for (const TEPGRating& r : e.Ratings)
    ratings.push_back(TJson{{"country", LanguageText(r.Country)}, {"min_age", r.Age + 3}});
  o["parental_ratings"] = ratings;
  TJson comps = TJson::array();
  for (const TEPGComponent& c : e.Components)
    comps.push_back(TJson{{"stream_content", c.StreamContent},
                          {"component_type", c.ComponentType},
                          {"tag", c.ComponentTag},
                          {"language", LanguageText(c.Language)},
                          {"text", ValidUtf8(c.Text)}});
  o["components"] = comps;
  // pil is written only when it is nonzero.
  if (e.Pil) o["pil"] = e.Pil;
  return o;
}

TJson GuideNode(const TEPGBuffer& store) {
  // The buffer stays locked while its lists and events are walked, as in the other two printers.
  auto lock = store.Lock();
  TJson services = TJson::array();
  for (const TEventList* l : store.Lists()) {
    TJson s;
    s["sid"] = l->Key().SID;
    s["onid"] = l->Key().NID;
    s["tsid"] = l->Key().TID;
    s["present_event_id"] = l->PresentEventId ? TJson(l->PresentEventId) : TJson(nullptr);
    s["following_event_id"] = l->FollowingEventId ? TJson(l->FollowingEventId) : TJson(nullptr);
    TJson events = TJson::array();
    for (const TEPGClass* e : l->TimeList()) events.push_back(EventNode(store, *e));
    s["events"] = events;
    services.push_back(s);
  }
  return TJson{{"services", services}};
}

void PrintText(const TEPGBuffer& store) {
  auto lock = store.Lock();
  for (const TEventList* l : store.Lists()) {
    std::printf("service %u onid %u tsid %u  present %u following %u  events %d\n", l->Key().SID, l->Key().NID,
                l->Key().TID, l->PresentEventId, l->FollowingEventId, l->Count());
    for (const TEPGClass* e : l->TimeList()) {
      const TEPGText* t = e->Titles.empty() ? nullptr : &e->Titles[0];
      // Duration in days times 1440 gives minutes, rounded to the nearest whole minute.
      std::printf("  %5u %s %s %4lld min [%s] %s\n", e->EventId, IsoUtc(e->Start).c_str(), IsoUtc(e->End()).c_str(),
                  (long long)std::llround(e->Duration * 1440), t ? LanguageText(t->Language).c_str() : "",
                  t ? ValidUtf8(t->Text).c_str() : "");
      const std::string shortText = ValidUtf8(store.EventShortText(*e));
      if (!shortText.empty()) std::printf("        %s\n", shortText.c_str());
    }
  }
}

// ---- XMLTV -------------------------------------------------------------------------

std::string Xml(std::string_view s) {
  std::string out;
  for (char c : ValidUtf8(s)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': break;
      default:
        if (uint8_t(c) < 0x20 && c != '\n' && c != '\t') break;  // not allowed in XML 1.0
        out += c;
    }
  }
  return out;
}

// XMLTV wants two-letter language codes.
std::string XmlLang(const std::string& code) {
  static const std::pair<const char*, const char*> kCodes[] = {
      {"eng", "en"}, {"deu", "de"}, {"ger", "de"}, {"fra", "fr"}, {"fre", "fr"}, {"spa", "es"}, {"ita", "it"},
      {"nld", "nl"}, {"dut", "nl"}, {"rus", "ru"}, {"pol", "pl"}, {"por", "pt"}, {"jpn", "ja"}, {"swe", "sv"},
      {"dan", "da"}, {"fin", "fi"}, {"nor", "no"}, {"ces", "cs"}, {"cze", "cs"}, {"tur", "tr"}, {"ell", "el"},
      {"gre", "el"}, {"hun", "hu"}, {"ukr", "uk"}, {"ara", "ar"}, {"zho", "zh"}, {"chi", "zh"}, {"kor", "ko"}};
  for (const auto& [three, two] : kCodes)
    if (code == three) return std::string(" lang=\"") + two + "\"";
  return {};
}

std::string XmlTime(double days) {
  // Joins the date and time digits of the ISO text and adds a UTC offset, giving YYYYMMDDhhmmss
  // +0000.
  const std::string iso = IsoUtc(days);  // 2026-12-13T19:30:00Z
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2) + iso.substr(11, 2) + iso.substr(14, 2) +
         iso.substr(17, 2) + " +0000";
}

const char* Genre(uint8_t level1) {
  static const char* const kGenres[] = {"",        "Movie / Drama", "News / Current affairs", "Show / Game show",
                                        "Sports",  "Children's / Youth programmes", "Music / Ballet / Dance",
                                        "Arts / Culture", "Social / Political issues / Economics",
                                        "Education / Science / Factual topics", "Leisure hobbies",
                                        "Special characteristics"};
  // Index 0 and anything from 12 up give an empty string, and XmltvDocument writes no category for
  // those.
  return level1 < 12 ? kGenres[level1] : "";
}

// Writes every channel element before any programme, so the buffer's lists are walked twice under
// one lock. Channel ids are built from SID, TID and NID in that order.
std::string XmltvDocument(const TEPGBuffer& store) {
  auto lock = store.Lock();
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
      "<tv generator-info-name=\"orvane-cli\">\n";
  auto channelId = [](const TServiceKey& k) {
    return std::to_string(k.SID) + "." + std::to_string(k.TID) + "." + std::to_string(k.NID) + ".dvb.orvane";
  };
  for (const TEventList* l : store.Lists())
    out += "  <channel id=\"" + channelId(l->Key()) + "\">\n    <display-name>Service " +
           std::to_string(l->Key().SID) + "</display-name>\n  </channel>\n";
  for (const TEventList* l : store.Lists())
    for (const TEPGClass* e : l->TimeList()) {
      out += "  <programme start=\"" + XmlTime(e->Start) + "\" stop=\"" + XmlTime(e->End()) + "\" channel=\"" +
             channelId(l->Key()) + "\">\n";
      for (const TEPGText& t : e->Titles) out += "    <title" + XmlLang(t.Language) + ">" + Xml(t.Text) + "</title>\n";
      for (const TEPGText& t : e->ShortTexts)
        out += "    <sub-title" + XmlLang(t.Language) + ">" + Xml(t.Text) + "</sub-title>\n";
      for (const TEPGText& t : e->Descriptions) out += "    <desc" + XmlLang(t.Language) + ">" + Xml(t.Text) + "</desc>\n";
      std::vector<uint8_t> content = e->ContentBytes;
      if (content.empty() && e->Content) content.push_back(e->Content);
      for (uint8_t c : content)
        if (*Genre(c >> 4)) out += "    <category lang=\"en\">" + std::string(Genre(c >> 4)) + "</category>\n";
      for (const TEPGRating& r : e->Ratings)
        out += "    <rating system=\"" + Xml(r.Country) + "\">\n      <value>" + std::to_string(r.Age + 3) +
               "</value>\n    </rating>\n";
      out += "  </programme>\n";
    }
  out += "</tv>\n";
  return out;
}

int RunEpg(const TParsedArgs& args) {
  const bool json = args.Has("--json"), xmltv = args.Has("--xmltv");
  if (json && xmltv) return UsageError(kEpgCommand, "--json and --xmltv exclude each other");
  const auto load = args.Value("--load");
  const auto save = args.Value("--save");
  // Exactly one source is required: with neither, or with both FILE and --load, the two sides are
  // equal and the call fails.
  if (args.Positional().empty() == !load) return UsageError(kEpgCommand, "give either FILE or --load PATH");

  TEPGBuffer store;
  store.KeepPast = true;  // a recording's guide is shown as it was sent
  std::string error;
  if (load) {
    if (!CheckInputFile(*load, error)) return Failure("epg", error);
    const TEPGLoadResult r = store.Load(*load);
    if (r != TEPGLoadResult::Loaded) return Failure("epg", *load + ": " + LoadResultName(r));
  } else {
    const std::string& file = args.Positional()[0];
    if (!CheckInputFile(file, error)) return Failure("epg", error);
    TEPGParser dvb(store);
    TATSCEPGParser atsc(store);
    // Both parsers are given the same empty tuning record before any packet arrives.
    TTuningRecord rec{};
    dvb.SetChannel(rec);
    atsc.SetChannel(rec);
    if (!FeedFile(file, dvb, atsc, error)) return Failure("epg", error);
  }
  // Checked before saving, so an empty guide is never written to --save.
  if (store.EventCount() == 0) return Failure("epg", "no guide events found");
  if (save && !store.Save(*save, &error)) return Failure("epg", "cannot save " + *save + ": " + error);
  if (json) {
    PrintJson(GuideNode(store), TJsonStyle::Spaced);
  } else if (xmltv) {
    const std::string doc = XmltvDocument(store);
    std::fwrite(doc.data(), 1, doc.size(), stdout);
  } else {
    PrintText(store);
  }
  // A failed flush of stdout turns the exit status into kExitFailed.
  return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
}

}  // namespace

const TCommand kEpgCommand{"epg", "[FILE] [--json | --xmltv] [--save PATH] [--load PATH]",
                           "the programme guide of a TS file or a saved epg.dat", &kSyntax, false, RunEpg};

}  // namespace orvane::cli
