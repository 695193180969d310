// "epg.dat": the guide store on disk. Little-endian, doubles IEEE 754:
//   magic 0x08 0x01, time offset (days), then service blocks to the end:
//   key (SID, TID, NID u16, type + 1, 0), event count (int32), events.
// An event: id, start, duration, titles, short texts, descriptions (each an
// int32 byte count and language-tagged text), text marker, content byte, and
// an extension of L bytes: components, ratings, N (8), PIL, M and M bytes that
// readers skip. Our M bytes carry what the other fields cannot (running
// status, source tables, every content byte, the extended event items).
//
// Start times in the file are UTC plus the offset in the header, so a reader
// that takes the file's times as they stand sees local time as of the save.
// We subtract the header's offset again on load.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/atomic_file.h"
#include "common/byte_reader.h"
#include "common/log.h"
#include "epg/epg_buffer.h"

namespace orvane {

namespace {

constexpr uint8_t kMagic0 = 0x08, kMagic1 = 0x01;
constexpr size_t kMaxField = 65535;  // texts, L and M; readers refuse more
constexpr size_t kMaxList = 255;     // components and ratings
constexpr uint8_t kExtraVersion = 1;

// At most `limit` bytes, not cutting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t n = limit;
  while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

void WriteText(TByteWriter& w, std::string_view text) {
  text = CutUtf8(text, kMaxField);
  w.I32Le(int32_t(text.size()));
  w.Text(text);
}

void WriteCode3(TByteWriter& w, const std::string& code) {
  std::string c = code.substr(0, 3);
  c.resize(3, ' ');
  w.Text(c);
}

// Our extension block; empty when it would not fit.
std::vector<uint8_t> ExtraBlock(const TEPGClass& e, size_t room) {
  TByteWriter w;
  w.U8(kExtraVersion);
  w.U8(e.RunningStatus);
  w.U8(e.Tables);
  const size_t contents = std::min<size_t>(e.ContentBytes.size(), 255);
  w.U8(uint8_t(contents));
  for (size_t i = 0; i < contents; ++i) w.U8(e.ContentBytes[i]);
  const size_t countAt = w.Size();
  w.U16Le(0);
  uint16_t items = 0;
  std::vector<uint8_t> out = w.Take();
  for (const TEPGItem& it : e.Items) {
    const std::string_view d = CutUtf8(it.Description, 255), t = CutUtf8(it.Item, 4096);
    if (items == 0xFFFF || out.size() + 4 + d.size() + t.size() > room) break;
    TByteWriter iw(out);
    iw.U16Le(uint16_t(d.size()));
    iw.Text(d);
    iw.U16Le(uint16_t(t.size()));
    iw.Text(t);
    ++items;
  }
  out[countAt] = uint8_t(items);
  out[countAt + 1] = uint8_t(items >> 8);
  if (out.size() > room) out.clear();
  return out;
}

void WriteEvent(TByteWriter& w, const TEPGClass& e, double offset) {
  w.U32Le(e.EventId);
  w.F64Le(e.Start + offset);
  w.F64Le(e.Duration);
  WriteText(w, WriteTaggedText(e.Titles));
  WriteText(w, WriteTaggedText(e.ShortTexts));
  WriteText(w, WriteTaggedText(e.Descriptions));
  w.U8(e.TextMarker);
  w.U8(e.Content);

  // The extension, kept within what a reader takes: components that would
  // push it over the limit are left out.
  std::vector<uint8_t> comps;
  size_t compCount = 0;
  const size_t ratings = std::min(e.Ratings.size(), kMaxList);
  const size_t fixed = 4 + 4 + ratings * 4 + 4 + 4 + 4;  // counts, ratings, N, PIL, M
  for (const TEPGComponent& c : e.Components) {
    const std::string_view text = CutUtf8(c.Text, kMaxField);
    if (compCount == kMaxList || fixed + comps.size() + 10 + text.size() > kMaxField) break;
    TByteWriter cw(comps);
    cw.U8(c.ComponentTag);
    cw.U8(c.ComponentType);
    cw.U8(c.StreamContent);
    WriteCode3(cw, c.Language);
    cw.I32Le(int32_t(text.size()));
    cw.Text(text);
    ++compCount;
  }
  const std::vector<uint8_t> extra = ExtraBlock(e, kMaxField - fixed - comps.size());
  w.U32Le(uint32_t(fixed + comps.size() + extra.size()));
  w.I32Le(int32_t(compCount));
  w.Bytes(comps);
  w.I32Le(int32_t(ratings));
  for (size_t i = 0; i < ratings; ++i) {
    w.U8(e.Ratings[i].Age);
    WriteCode3(w, e.Ratings[i].Country);
  }
  w.I32Le(8);
  w.U32Le(e.Pil);
  w.U32Le(uint32_t(extra.size()));
  w.Bytes(extra);
}

// A view into the file's bytes (no copy until the text is kept).
bool ReadTextView(TByteReader& r, std::string_view& out) {
  const int32_t n = r.I32Le();
  if (!r.Ok() || n < 0 || size_t(n) > kMaxField) return false;
  const std::span<const uint8_t> b = r.Bytes(size_t(n));
  out = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  return r.Ok();
}

bool ReadText(TByteReader& r, std::string& out) {
  std::string_view v;
  if (!ReadTextView(r, v)) return false;
  out = v;
  return true;
}

std::string ReadCode3(TByteReader& r) { return r.Text(3); }

void ReadExtra(TByteReader x, TEPGClass& e) {
  if (x.U8() != kExtraVersion) return;
  e.RunningStatus = x.U8();
  e.Tables = x.U8();
  const uint8_t contents = x.U8();
  std::span<const uint8_t> c = x.Bytes(contents);
  const uint16_t items = x.U16Le();
  std::vector<TEPGItem> list;
  for (uint16_t i = 0; i < items && x.Ok(); ++i) {
    TEPGItem it;
    it.Description = x.Text(x.U16Le());
    it.Item = x.Text(x.U16Le());
    list.push_back(std::move(it));
  }
  if (!x.Ok()) return;
  e.ContentBytes.assign(c.begin(), c.end());
  e.Items = std::move(list);
}

// One event; false when it does not fit the rules (the file is damaged here).
bool ReadEvent(TByteReader& r, TEPGClass& e) {
  e.EventId = r.U32Le();
  e.Start = r.F64Le();
  e.Duration = r.F64Le();
  std::string_view titles, shorts, descriptions;
  if (!ReadTextView(r, titles) || !ReadTextView(r, shorts) || !ReadTextView(r, descriptions)) return false;
  e.Titles = ReadTaggedText(titles);
  e.ShortTexts = ReadTaggedText(shorts);
  e.Descriptions = ReadTaggedText(descriptions);
  e.TextMarker = r.U8();
  e.Content = r.U8();
  const uint32_t extLength = r.U32Le();
  if (!r.Ok() || extLength > kMaxField) return false;
  if (extLength == 0) return true;
  TByteReader x = r.Sub(extLength);
  const int32_t comps = x.I32Le();
  if (!x.Ok() || comps < 0 || size_t(comps) > kMaxList) return false;
  for (int32_t i = 0; i < comps; ++i) {
    TEPGComponent c;
    c.ComponentTag = x.U8();
    c.ComponentType = x.U8();
    c.StreamContent = x.U8();
    c.Language = NormaliseLanguage(ReadCode3(x));
    if (!ReadText(x, c.Text)) return false;
    e.Components.push_back(std::move(c));
  }
  const int32_t ratings = x.I32Le();
  if (!x.Ok() || ratings < 0 || size_t(ratings) > kMaxList) return false;
  for (int32_t i = 0; i < ratings; ++i) {
    const uint8_t age = x.U8();
    std::string country = ReadCode3(x);
    while (!country.empty() && country.back() == ' ') country.pop_back();
    e.AddRating(age, country);
  }
  const uint32_t n = x.U32Le();
  if (n != 0) {
    e.Pil = x.U32Le();
    const uint32_t m = x.U32Le();
    if (!x.Ok() || m > kMaxField) return false;
    ReadExtra(x.Sub(m), e);
  }
  return x.Ok();
}

bool ValidStored(const TEPGClass& e) {
  const TServiceKey& k = e.Key;
  return !(k.SID == 0 && k.TID == 0 && k.NID == 0 && k.TypePlusOne == 0) && e.Start > 0 && e.Duration > 0 &&
         !e.Titles.empty() && std::isfinite(e.Start) && std::isfinite(e.Duration) && e.Start < 1e6 &&
         e.Duration < 1e3;
}

}  // namespace

std::vector<uint8_t> TEPGBuffer::SaveToBytes() const {
  auto lock = Lock();
  std::vector<uint8_t> out;
  out.reserve(5242880);
  TByteWriter w(out);
  w.U8(kMagic0);
  w.U8(kMagic1);
  w.F64Le(offset_);
  const double today = KeepPast ? -1e9 : TodayStartUtc();
  for (const auto& [key, list] : lists_) {
    const auto& t = list->TimeList();
    size_t first = 0;
    while (first < t.size() && t[first]->End() <= today) ++first;
    if (first == t.size()) continue;
    w.U16Le(key.SID);
    w.U16Le(key.TID);
    w.U16Le(key.NID);
    w.U8(key.TypePlusOne);
    w.U8(key.Zero);
    w.I32Le(int32_t(t.size() - first));
    for (size_t i = first; i < t.size(); ++i) WriteEvent(w, *t[i], offset_);
  }
  return out;
}

TEPGLoadResult TEPGBuffer::LoadFromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != kMagic0 || bytes[1] != kMagic1) return TEPGLoadResult::BadMagic;
  auto lock = Lock();
  Clear();
  TByteReader r(bytes.subspan(2));
  const double fileOffset = r.F64Le();
  if (!r.Ok() || !std::isfinite(fileOffset) || std::fabs(fileOffset) > 1) return TEPGLoadResult::Damaged;
  const double today = KeepPast ? -1e9 : TodayStartUtc();
  const double horizon = KeepPast ? 1e9 : NowUtc() + kHorizonDays;
  bool damaged = false;
  while (!r.AtEnd() && !damaged) {
    TServiceKey key;
    key.SID = r.U16Le();
    key.TID = r.U16Le();
    key.NID = r.U16Le();
    key.TypePlusOne = r.U8();
    key.Zero = r.U8();
    const int32_t count = r.I32Le();
    if (!r.Ok() || count < 0) {
      damaged = true;
      break;
    }
    TEventList* list = nullptr;
    for (int32_t i = 0; i < count; ++i) {
      auto e = std::make_unique<TEPGClass>();
      if (!ReadEvent(r, *e)) {
        damaged = true;
        break;
      }
      e->Key = key;
      e->Start = RoundToMinute(e->Start - fileOffset);
      e->Duration = RoundToMinute(e->Duration);
      if (!ValidStored(*e) || e->End() <= today || e->Start > horizon) continue;
      if (!list) list = &ListFor(key);
      if (list->Count() >= kMaxEventsPerService || events_ >= kMaxEvents) {
        ++stats_.DroppedFull;
        continue;
      }
      if (TEPGClass* held = list->FindId(e->EventId)) {
        // The same id twice in one service: the later one wins.
        list->Erase(held);
        --events_;
      }
      TEPGClass* raw = e.get();
      auto it = std::lower_bound(list->byId_.begin(), list->byId_.end(), raw->EventId,
                                 [](const std::unique_ptr<TEPGClass>& x, uint32_t id) { return x->EventId < id; });
      list->byId_.insert(it, std::move(e));
      ++events_;
      PlaceInTime(*list, raw);
    }
  }
  // Lists left empty (every event ended, or replaced) are dropped.
  for (auto it = lists_.begin(); it != lists_.end();)
    it = it->second->Count() == 0 ? lists_.erase(it) : std::next(it);
  if (damaged) {
    Log().Log(2, "EPGLoad", "Error: damaged after " + std::to_string(events_) + " events");
    return TEPGLoadResult::Damaged;
  }
  return TEPGLoadResult::Loaded;
}

TEPGLoadResult TEPGBuffer::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  TEPGLoadResult result = TEPGLoadResult::Missing;
  if (in) {
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    result = in.bad() ? TEPGLoadResult::Damaged : LoadFromBytes(bytes);
    if (result == TEPGLoadResult::BadMagic) Log().Log(2, "EPGLoad", "Error: not a guide file: " + path);
  }
  auto lock = Lock();
  lastLoad_ = result;
  lastLoadPath_ = path;
  return result;
}

bool TEPGBuffer::Save(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  {
    auto lock = Lock();
    if (events_ == 0) {
      if (error) *error = "the guide is empty; " + path + " is left as it is";
      return false;
    }
    bytes = SaveToBytes();
    std::error_code ec;
    if ((lastLoad_ == TEPGLoadResult::BadMagic || lastLoad_ == TEPGLoadResult::Damaged) && path == lastLoadPath_ &&
        std::filesystem::is_regular_file(path, ec)) {
      // The file we could not read whole is kept for the user, not replaced.
      std::filesystem::rename(path, path + ".bad", ec);
      if (ec) {
        if (error) *error = "cannot keep the unreadable " + path + " aside: " + ec.message();
        return false;
      }
      lastLoad_ = TEPGLoadResult::Loaded;
    }
  }
  return WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

}  // namespace orvane
