#pragma once
// TDVBStream: the file device. A transport stream file stands in for a
// satellite tuner: a record whose Frequency matches a line of
// "Filedevice.dat" plays that file, paced in real time by its PCR (or as fast
// as it can be read when the record's Symbolrate is non-zero). A paced file
// starts over at its end, like a carousel. The tuner part is
// TFileTunerBackend; TDVBStream is the device over it.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/async_file_reader.h"
#include "devices/dvb_hardware.h"
#include "devices/pcr_pacer.h"
#include "devices/tuner_backend.h"

namespace orvane {

struct TFileMapEntry {
  uint32_t Number = 0;  // matched against the record's Frequency
  std::string Path;
};

// "Filedevice.dat": one "number;path" per line. Lines without a number, ";"
// or path are skipped (and counted).
std::vector<TFileMapEntry> ParseFileMap(std::string_view text, int* skipped = nullptr);
std::string FormatFileMap(const std::vector<TFileMapEntry>& map);
// Loads the map from path; empty when missing or unreadable.
std::vector<TFileMapEntry> LoadFileMap(const std::string& path);
bool SaveFileMap(const std::string& path, const std::vector<TFileMapEntry>& map);
// Resolves a map path: absolute or with a folder part as it is; a bare name
// in the configuration folder, else the program folder. Empty and error set
// when it does not name a regular file (FIFOs and device nodes are refused).
std::string ResolveStreamFile(const std::string& path, const std::string& configFolder,
                              const std::string& programFolder, std::string* error = nullptr);
// 192 for ".m2ts" and ".mts" (any case), else 188.
int StreamPacketSize(const std::string& path);
// Values offered for an entry's number by tuner type (frequency unit of the type).
std::vector<uint32_t> FileDevicePickList(uint8_t tunerType);

// The file device's tuner: plays the file mapped to the record's Frequency
// on a reader thread, paced by its PCR, and hands each packet to the sink.
//
// Threads: every call on the device's creating thread; the reader thread
// paces and delivers. waitLock_ guards the wake flag.
class TFileTunerBackend : public ITunerBackend {
 public:
  // mapPath empty: "Filedevice.dat" in the configuration folder; otherwise
  // bare file names resolve in the folder of mapPath.
  explicit TFileTunerBackend(std::string mapPath = {});
  ~TFileTunerBackend() override;

  bool Open(ITunerSink& sink) override;
  void Close() override;
  bool Tune(const TTuningRecord& record, bool sendDiSEqC) override;
  bool StartStream() override { return true; }
  bool StopStream() override;
  // Starts a stopped reader again (a file played to its end unpaced is not
  // replayed by a filter change).
  bool ApplyFilters(std::span<const uint16_t> pids) override;

  const std::vector<TFileMapEntry>& Map() const { return map_; }
  void SetMap(std::vector<TFileMapEntry> map) { map_ = std::move(map); }
  bool SaveMap() const;
  const std::string& CurrentFile() const { return file_; }
  bool ReaderRunning() const { return reader_ && reader_->Running(); }
  uint64_t Loops() const { return loops_; }
  void SetFolders(std::string configFolder, std::string programFolder);

 private:
  void StartReader();
  void EndReader();
  void OnData(const uint8_t* data, size_t length);
  void SetWake();

  ITunerSink* sink_ = nullptr;  // set while open
  std::vector<TFileMapEntry> map_;
  std::string mapPath_, configFolder_, programFolder_;
  std::string file_;
  int packetSize_ = kTsPacketSize;
  bool unpaced_ = false;
  std::unique_ptr<TAsyncFileReader> reader_;
  TPcrPacer pacer_;  // reader thread
  std::mutex waitLock_;
  std::condition_variable waitCv_;
  bool wake_ = false;
  std::atomic<uint64_t> loops_{0};
  bool lowered_ = false;  // reader thread: priority lowered for unpaced reading
};

// TDVBStream: the file device, a TDVBHardware over a TFileTunerBackend.
class TDVBStream : public TDVBHardware {
 public:
  // mapPath: as for TFileTunerBackend.
  explicit TDVBStream(const TDeviceEntry& entry, IMainQueue* queue = nullptr, std::string mapPath = {});
  ~TDVBStream() override;

  const std::vector<TFileMapEntry>& Map() const { return File().Map(); }
  void SetMap(std::vector<TFileMapEntry> map) { File().SetMap(std::move(map)); }
  bool SaveMap() const { return File().SaveMap(); }
  const std::string& CurrentFile() const { return File().CurrentFile(); }
  bool ReaderRunning() const { return File().ReaderRunning(); }
  uint64_t Loops() const { return File().Loops(); }
  // Folders a bare file name is looked up in (defaults from the shell).
  void SetFolders(std::string configFolder, std::string programFolder) {
    File().SetFolders(std::move(configFolder), std::move(programFolder));
  }

 private:
  TFileTunerBackend& File() const { return static_cast<TFileTunerBackend&>(*Backend()); }
};

// The class of TDVBStream (DeviceType 8).
class TDVBStreamClass : public TDeviceClass {
 public:
  std::string_view ClassName() const override { return "TDVBStream"; }
  std::string_view ClassID() const override { return "{5F6DCDF6-5BA3-4EA6-9ABF-1C3A8A646797}"; }
  uint8_t DeviceType() const override { return 8; }
  std::unique_ptr<TDVBHardware> CreateHardware(const TDeviceEntry& entry, IMainQueue* queue) const override;
  void InitEntry(TDeviceEntry& entry) const override;
  int ShowSettingsDialog(TDeviceEntry& entry) const override;
};
const TDVBStreamClass& DVBStreamClass();

// The stream setup dialog lives in the user interface; it registers here.
// It edits the map and returns non-zero when confirmed.
using TStreamSetupDialog = std::function<int(std::vector<TFileMapEntry>& map)>;
void SetStreamSetupDialog(TStreamSetupDialog dialog);

}  // namespace orvane
