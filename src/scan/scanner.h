#pragma once
// TScanner: collects the services of one tuned transponder through PID
// filters on a device: the PAT, the PMTs of all programs and the SDT (or the
// ATSC virtual channel table), and on request the NIT's delivery systems.
//
// A stage never waits: Begin* installs the filters and sets the stage's
// deadline, the main thread calls Poll until it reports the stage over, and
// End removes the filters. The scan run (scan_run.h) drives the stages.
//
// Threads: Begin*, Poll, End and every read of the results run on the main
// thread (the device's creating thread). The section handlers run on the
// device's data thread; lock_ guards the service table, the maps and the
// counters while they run. Results are read after End has removed the
// filters, so no packet arrives any more.
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "scan/transponder_list.h"
#include "si/pmt_info.h"
#include "si/section_assembler.h"

namespace orvane {

class TDVBHardware;

// Service flags beside the PMT's (kPmtFlag*): taken from the SDT only.
constexpr uint8_t kScanFlagSdt = 0x80;
constexpr int kMaxScanServices = 128;
constexpr int kScanSectionCapacity = 1280;

struct TScanService {
  TPmtInfo Pmt;                  // service_id, PIDs, tracks, flags
  uint16_t OriginalNetworkId = 0;  // ATSC: the source_id
  uint8_t ServiceType = 0;
  std::string Name, Provider;    // UTF-8, at most 63 bytes each
  bool SdtSeen = false;
  bool PmtRequested = false;
  bool PmtReceived = false;
};

// A transponder the NIT names (delivery system descriptors).
struct TNetworkTransponder {
  uint8_t TunerType = 0;
  TTransponder Entry;
  uint16_t OrbitalPos = 0;
};

// Why sections were dropped, beside the assemblers' own counters.
struct TScanDrops {
  uint64_t Oversized = 0;          // longer than the assembly buffer: dropped whole
  uint64_t Undecodable = 0;        // CRC fine but the table did not decode
  uint64_t HandlerExceptions = 0;  // a handler threw: the section is lost
  uint64_t ServicesOverLimit = 0;  // more than 128 services on the transponder
};

class TScanner {
 public:
  // timeFactor: 1, or 5 for network stream devices. atsc: VCT on 0x1FFB
  // instead of the SDT on 0x11.
  TScanner(TDVBHardware& device, bool atsc, int timeFactor);
  ~TScanner();
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  // Follow the NIT (network scan): its delivery systems are collected on the
  // side of the PMT and SDT stages.
  void SetCollectNetwork(bool on) { collectNetwork_ = on; }

  // Stages. False when there is nothing to collect (no PMT left, SDT complete).
  void BeginPat(int64_t nowMs);
  bool BeginPmt(int64_t nowMs);
  bool BeginSdt(int64_t nowMs);
  // True when the stage is over (its tables complete or its time spent).
  bool Poll(int64_t nowMs);
  // Removes the filters; returns the stage's result.
  bool End();

  // Results (after End).
  bool PatFound() const { return patComplete_; }
  uint16_t TransportStreamId() const { return tsid_; }
  uint16_t NitPid() const { return nitPid_; }
  int ServiceCount() const { return serviceCount_; }
  int SdtOnlyCount() const { return sdtOnly_; }
  bool AnyPmt() const { return pmtsReceived_ > 0; }
  bool SdtAny() const { return sdtAny_; }
  // The service table; finishes it first (SDT-only services, flag bit 7).
  const std::vector<TScanService>& Services();
  const std::vector<TNetworkTransponder>& NetworkTransponders() const { return network_; }
  TScanDrops Drops() const;
  TSectionStats SectionStats() const;  // summed over every filter used

  // The section handler (tests and the fuzz target feed sections directly).
  // Runs under lock_.
  void HandleSection(std::span<const uint8_t> section);

 private:
  struct TFilter;
  enum class TStage : uint8_t { Idle, Pat, Pmt, Sdt };
  static void OnPacket(void* context, const uint8_t* packet);
  void AddFilter(uint16_t pid);
  void OnPat(std::span<const uint8_t> s);
  void OnPmt(std::span<const uint8_t> s);
  void OnSdt(std::span<const uint8_t> s);
  void OnVct(std::span<const uint8_t> s);
  void OnNit(std::span<const uint8_t> s);
  void ClearPat();

  TDVBHardware& device_;
  const bool atsc_;
  const int timeFactor_;
  bool collectNetwork_ = false;
  TStage stage_ = TStage::Idle;
  int64_t deadline_ = 0;
  std::vector<std::unique_ptr<TFilter>> filters_;
  TSectionStats retired_;  // counters of filters already removed

  mutable std::mutex lock_;
  std::vector<TScanService> services_;
  int serviceCount_ = 0, sdtOnly_ = 0;
  uint16_t tsid_ = 0, nitPid_ = 16;
  std::bitset<256> patMap_, sdtMap_, nitMap_;
  bool patComplete_ = false, sdtComplete_ = false, sdtAny_ = false, nitComplete_ = false;
  int pmtsWanted_ = 0, pmtsReceived_ = 0, batchReceived_ = 0;
  bool finished_ = false;
  std::vector<TNetworkTransponder> network_;
  TScanDrops drops_;
  std::atomic<bool> stageDone_{false};
};

}  // namespace orvane
