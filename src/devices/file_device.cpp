/*
 * Plays transport stream files as if they were tuned channels. A text map of "number;path" lines
 * ties each number to a file, and Tune looks up the record's Frequency in that map. The file is
 * resolved against the config and program folders, and a TAsyncFileReader feeds it through OnData
 * into the device's sink. When Symbolrate is zero the file is paced and loops; otherwise it plays
 * once as fast as it can be read. wake_ under waitLock_ lets EndReader cut a pacing wait short.
 * TDVBStream wraps this backend in a TDVBHardware, and TDVBStreamClass creates it, sets entry
 * defaults and runs the settings dialog that SetStreamSetupDialog registered.
 */
#include "devices/file_device.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/sys/thread.h"
#include "common/clock.h"
#include "common/config_folder.h"
#include "common/ini_file.h"
#include "devices/device_log.h"

namespace orvane {

namespace {

// Carriage returns are stripped too, so files with CRLF line ends parse the same way.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// ShowSettingsDialog copies the dialog out under the lock, so the dialog itself runs without
// holding it.
std::mutex g_dialogLock;
TStreamSetupDialog g_dialog;

}  // namespace

// ---------------------------------------------------------------- file map

std::vector<TFileMapEntry> ParseFileMap(std::string_view text, int* skipped) {
  std::vector<TFileMapEntry> out;
  int bad = 0;
  // Blank lines are skipped without being counted. A line with no ';', a number that is not a
  // plain decimal uint32, or an empty path counts as bad. For example, " 11954 ; a.ts\r" gives
  // {11954, "a.ts"}, while "12x;a.ts" is bad because from_chars stops at 'x'. Duplicate numbers
  // are all kept.
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    // A last line with no newline gets npos, takes the rest of the text, and then ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty()) continue;
    const size_t semi = line.find(';');
    if (semi == std::string_view::npos) {
      ++bad;
      continue;
    }
    const std::string_view num = Trim(line.substr(0, semi));
    const std::string_view path = Trim(line.substr(semi + 1));
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
    if (num.empty() || ec != std::errc() || end != num.data() + num.size() || path.empty()) {
      ++bad;
      continue;
    }
    out.push_back(TFileMapEntry{value, std::string(path)});
  }
  if (skipped) *skipped = bad;
  return out;
}

std::string FormatFileMap(const std::vector<TFileMapEntry>& map) {
  std::string s;
  // Parsing this output gives back the same entries, provided no path holds a newline or starts or
  // ends with whitespace.
  for (const auto& e : map) s += std::to_string(e.Number) + ";" + e.Path + "\n";
  return s;
}

std::vector<TFileMapEntry> LoadFileMap(const std::string& path) {
  struct stat st {};
  // A missing file, a non-regular file or one over 1 MiB (1 << 20 bytes) gives an empty map
  // without being read.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  int skipped = 0;
  auto map = ParseFileMap(ss.str(), &skipped);
  if (skipped) DeviceLog(-1, "Filedevice", path + ": " + std::to_string(skipped) + " lines skipped");
  return map;
}

bool SaveFileMap(const std::string& path, const std::vector<TFileMapEntry>& map) {
  return WriteFileAtomically(path, FormatFileMap(map));
}

std::string ResolveStreamFile(const std::string& path, const std::string& configFolder,
                              const std::string& programFolder, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::string();
  };
  if (path.empty()) return fail("empty file name");
  std::vector<std::string> candidates;
  // A path containing '/' is used as it is. A bare name is tried in the config folder and then in
  // the program folder, with a '/' added unless the folder already ends in one.
  if (path.find('/') != std::string::npos) {
    candidates.push_back(path);
  } else {
    auto join = [&](const std::string& folder) {
      if (folder.empty()) return;
      candidates.push_back(folder.back() == '/' ? folder + path : folder + "/" + path);
    };
    join(configFolder);
    join(programFolder);
  }
  for (const std::string& c : candidates) {
    struct stat st {};
    if (stat(c.c_str(), &st) != 0) continue;
    // The first candidate that exists decides the result, so a directory of that name in the
    // config folder fails without the program folder being tried.
    if (!S_ISREG(st.st_mode)) return fail(c + " is not a regular file");
    return c;
  }
  return fail(path + " not found");
}

int StreamPacketSize(const std::string& path) {
  const size_t dot = path.rfind('.');
  // With no dot, or a dot inside a directory name such as "/x.d/stream", the plain packet size is
  // used.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return kTsPacketSize;
  const std::string ext = FoldCase(path.substr(dot));
  // M2TS: a 4-byte time stamp before each packet.
  return ext == ".m2ts" || ext == ".mts" ? kTsPacketSize + 4 : kTsPacketSize;
}

// Cable after the 15 fixed values runs 121500..296500 in 7000 steps, then 306000..858000 in 8000
// steps. Satellite has 5 + 95 + 3 = 103 values, with k = 0 giving 10803 and k = 94 giving 12685.
// ATSC has 5 + 7 + 38 = 50 values. Any other tuner type gives an empty list.
std::vector<uint32_t> FileDevicePickList(uint8_t tunerType) {
  std::vector<uint32_t> v;
  switch (tunerType) {
    case 0:  // cable, kHz
      v = {50500, 52000, 57500, 64500, 71500, 73000, 78500, 81000, 85500, 92500, 99500, 107500, 113000, 114500, 121000};
      for (uint32_t i = 15; i <= 40; ++i) v.push_back(16500 + 7000 * i);
      for (uint32_t i = 41; i <= 110; ++i) v.push_back(8000 * i - 22000);
      break;
    case 1: {  // satellite, MHz: 103 transponders from 10730 to 12729
      v = {10730, 10744, 10759, 10774, 10788};
      for (int k = 0; k < 95; ++k) v.push_back(static_cast<uint32_t>(std::lround(10803 + k * (12685.0 - 10803.0) / 94)));
      v.insert(v.end(), {12700, 12722, 12729});
      break;
    }
    case 2:  // terrestrial, kHz: VHF band III channels 5-12, UHF channels 21-69
      for (uint32_t c = 5; c <= 12; ++c) v.push_back(177500 + 7000 * (c - 5));
      for (uint32_t c = 21; c <= 69; ++c) v.push_back(474000 + 8000 * (c - 21));
      break;
    case 3:  // ATSC, kHz: channels 2-51
      v = {57000, 63000, 69000, 79000, 85000};
      for (uint32_t c = 7; c <= 13; ++c) v.push_back(177000 + 6000 * (c - 7));
      for (uint32_t c = 14; c <= 51; ++c) v.push_back(473000 + 6000 * (c - 14));
      break;
    default:
      break;
  }
  return v;
}

void SetStreamSetupDialog(TStreamSetupDialog dialog) {
  std::lock_guard<std::mutex> g(g_dialogLock);
  g_dialog = std::move(dialog);
}

// ---------------------------------------------------------------- tuner

TFileTunerBackend::TFileTunerBackend(std::string mapPath) : mapPath_(std::move(mapPath)) {
  // With an explicit map, the folder keeps its trailing '/'. It is empty when the path has no '/',
  // and then bare names are tried only in the program folder.
  if (mapPath_.empty()) {
    mapPath_ = ConfigFilePath("Filedevice.dat", true);
    configFolder_ = ConfigFolder();
  } else {
    // An explicit map: bare names resolve next to it.
    const size_t slash = mapPath_.rfind('/');
    configFolder_ = slash == std::string::npos ? std::string() : mapPath_.substr(0, slash + 1);
  }
  programFolder_ = ProgramFolder();
  map_ = LoadFileMap(mapPath_);
}

TFileTunerBackend::~TFileTunerBackend() { Close(); }

void TFileTunerBackend::SetFolders(std::string configFolder, std::string programFolder) {
  configFolder_ = std::move(configFolder);
  programFolder_ = std::move(programFolder);
}

bool TFileTunerBackend::SaveMap() const { return SaveFileMap(mapPath_, map_); }

bool TFileTunerBackend::Open(ITunerSink& sink) {
  sink_ = &sink;
  return true;
}

void TFileTunerBackend::Close() {
  EndReader();
  sink_ = nullptr;
}

// A paced OnData waiting on waitCv_ sees wake_ and returns without delivering its packet.
void TFileTunerBackend::SetWake() {
  std::lock_guard<std::mutex> g(waitLock_);
  wake_ = true;
  waitCv_.notify_all();
}

// The wake comes before Stop so that a reader sitting in a pacing wait does not sit out the rest
// of it.
void TFileTunerBackend::EndReader() {
  if (!reader_) return;
  SetWake();
  reader_->Stop();
  reader_.reset();
}

bool TFileTunerBackend::StopStream() {
  EndReader();
  return true;
}

// file_ is cleared first, so a failed tune leaves nothing for ApplyFilters to restart. The DiSEqC
// flag is ignored.
bool TFileTunerBackend::Tune(const TTuningRecord& record, bool) {
  EndReader();
  file_.clear();
  if (!sink_) return false;
  auto it = std::find_if(map_.begin(), map_.end(), [&](const TFileMapEntry& e) { return e.Number == record.Frequency; });
  if (it == map_.end()) {
    DeviceLog(-1, "Tune", "Filedevice: no file for " + std::to_string(record.Frequency));
    return false;
  }
  std::string error;
  std::string file = ResolveStreamFile(it->Path, configFolder_, programFolder_, &error);
  if (file.empty()) {
    DeviceLog(0, "Tune", "Filedevice: " + error);
    return false;
  }
  file_ = file;
  packetSize_ = StreamPacketSize(file);
  unpaced_ = record.Symbolrate != 0;
  {
    // A stale wake_ would end every pacing wait at once, and each paced packet would then be
    // dropped.
    std::lock_guard<std::mutex> g(waitLock_);
    wake_ = false;
  }
  pacer_.Reset(!unpaced_);
  StartReader();
  // True only when StartReader built a valid reader.
  return reader_ != nullptr;
}

bool TFileTunerBackend::ApplyFilters(std::span<const uint16_t>) {
  // Only a stopped stream starts again; a file that has been played to its
  // end (unpaced) is not replayed by a filter change.
  if (!file_.empty() && !reader_ && sink_) {
    {
      std::lock_guard<std::mutex> g(waitLock_);
      wake_ = false;
    }
    pacer_.Reset(!unpaced_);
    StartReader();
  }
  return true;
}

// On an invalid reader the error is logged and reader_ stays null.
void TFileTunerBackend::StartReader() {
  reader_.reset();
  auto reader = std::make_unique<TAsyncFileReader>(
      file_, 0, packetSize_, [this](const uint8_t* d, size_t n) { OnData(d, n); });
  if (!reader->IsValid()) {
    DeviceLog(0, "Tune", "Filedevice: " + reader->LastError());
    return;
  }
  // Reset so that each new reader lowers its priority once, on its first data.
  lowered_ = false;
  reader_ = std::move(reader);
  reader_->Start();
}

void TFileTunerBackend::OnData(const uint8_t* data, size_t length) {
  if (unpaced_ && !lowered_) {
    // Unpaced reading must not starve the rest of the program.
    lowered_ = true;
    sys::SetThreadNice(5);
  }
  // A length of zero marks the end of the file. An unpaced reader is left in place, so reader_
  // stays set and ApplyFilters does not replay the file.
  if (length == 0) {
    // End of the file: a paced file starts over, like a carousel.
    if (!unpaced_ && reader_) {
      loops_.fetch_add(1);
      pacer_.Reset(true);
      reader_->SetPosition(0, 0);
    }
    return;
  }
  // The pacer gives the milliseconds to wait before this packet. The wait returns early, dropping
  // the packet, only when SetWake has been called.
  const int64_t wait = pacer_.OnPacket(data, SteadyMs());
  if (wait > 0) {
    std::unique_lock<std::mutex> g(waitLock_);
    if (waitCv_.wait_for(g, std::chrono::milliseconds(wait), [this] { return wake_; })) return;
  }
  sink_->DeliverData(std::span<const uint8_t>(data, length));
}

// ---------------------------------------------------------------- device

TDVBStream::TDVBStream(const TDeviceEntry& entry, IMainQueue* queue, std::string mapPath)
    : TDVBHardware(entry, queue, std::make_unique<TFileTunerBackend>(std::move(mapPath))) {}

TDVBStream::~TDVBStream() { Close(); }

// ---------------------------------------------------------------- class

std::unique_ptr<TDVBHardware> TDVBStreamClass::CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const {
  return std::make_unique<TDVBStream>(entry, queue);
}

// Tuner type 1 matches the satellite pick list.
void TDVBStreamClass::InitEntry(TDeviceEntry& entry) const {
  TDeviceClass::InitEntry(entry);
  entry.Name = "DVB File Device";
  entry.TunerType = 1;
  entry.Options = THardwareOptions{THardwareOption::HasDialog, THardwareOption::UseHardwareFilter,
                                   THardwareOption::IsFilesource};
  entry.Status = 0;
}

// The map is always loaded from the default config path, not from a backend's explicit map. The
// dialog edits it in place, a nonzero result saves it, and a failed save turns the result into 0.
int TDVBStreamClass::ShowSettingsDialog(TDeviceEntry&) const {
  TStreamSetupDialog dialog;
  {
    std::lock_guard<std::mutex> g(g_dialogLock);
    dialog = g_dialog;
  }
  if (!dialog) return 0;
  const std::string path = ConfigFilePath("Filedevice.dat", true);
  std::vector<TFileMapEntry> map = LoadFileMap(path);
  const int result = dialog(map);
  if (result != 0 && !SaveFileMap(path, map)) return 0;
  return result;
}

const TDVBStreamClass& DVBStreamClass() {
  // A function-local static: one shared instance, initialised on first use in a thread-safe way.
  static const TDVBStreamClass cls;
  return cls;
}

}  // namespace orvane
