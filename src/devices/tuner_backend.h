#pragma once
// ITunerBackend: the tuner itself, behind the device object. A TDVBHardware
// holds the entry's settings, the owners, the tuning rules (DiSEqC decision,
// Unicable, retune interval, guide parser, CI) and the PID dispatcher; the
// backend only does what a piece of hardware (or what stands in for one)
// does: open and close, tune, start and stop the stream, program its own PID
// filter, report the signal and send satellite equipment commands. The file
// device implements it over a transport stream file, the Linux DVB tuner over
// a frontend and a demux, and tests over a scripted fake.
//
// Threads: every call comes from the device's creating (main) thread. The
// backend's own data thread hands what it receives to the sink given to Open
// until Close returns; it never calls the sink after that.
#include <cstdint>
#include <span>
#include <vector>

#include "channels/tuning_record.h"

namespace orvane {

// Where a backend's data thread delivers the transport stream.
class ITunerSink {
 public:
  virtual ~ITunerSink() = default;
  // A chunk of transport stream of any size: packets may be split anywhere
  // between two calls. Called on the backend's data thread only.
  virtual void DeliverData(std::span<const uint8_t> data) = 0;
};

// What the tuner reports about the signal.
struct TSignalStatus {
  bool Present = true;  // a carrier is there
  bool Locked = true;   // the demodulator has locked
  int Level = 0;        // strength 0..100
  int Quality = 0;      // carrier-to-noise 0..100 (0: not reported)
};

// Supply voltage of the LNB: 13 V selects vertical, 18 V horizontal.
enum class TLnbVoltage { Off, V13, V18 };
// The DiSEqC 1.0 tone burst (mini DiSEqC): A or B.
enum class TToneBurst { A, B };

class ITunerBackend {
 public:
  virtual ~ITunerBackend() = default;

  // Takes the tuner; data goes to sink from now until Close. False when it
  // cannot be had (gone, or in use by another program).
  virtual bool Open(ITunerSink& sink) = 0;
  // Gives the tuner back and stops the data thread; no delivery after return.
  virtual void Close() = 0;
  // Tunes to the record; sendDiSEqC says whether the satellite equipment had
  // to be switched first (the device decided it, and did it just before
  // through the calls below). False when it could not.
  virtual bool Tune(const TTuningRecord& record, bool sendDiSEqC) = 0;
  // Another service on the transponder already tuned (a recording shares it).
  virtual bool UpdateTuning(const TTuningRecord& record) { return true; }
  virtual bool StartStream() = 0;
  virtual bool StopStream() = 0;
  // The PIDs wanted now (sorted; empty: none). A backend that delivers the
  // whole stream ignores them; one with a hardware PID filter programs it.
  virtual bool ApplyFilters(std::span<const uint16_t> pids) { return true; }

  // Signal as the tuner reports it; the base has no tuner to ask.
  virtual TSignalStatus Signal() { return {}; }
  // Current PLP and the PLP ids reported (second-generation terrestrial).
  virtual bool GetPLPInfo(int& current, std::vector<int>& ids) { return false; }

  // Satellite equipment; false where the backend has none. SendDiSEqC takes
  // one DiSEqC command of 3 to 6 bytes (framing, address, command, data).
  virtual bool SendDiSEqC(std::span<const uint8_t> message) { return false; }
  virtual bool SendToneBurst(TToneBurst burst) { return false; }
  virtual bool SetTone(bool on) { return false; }
  virtual bool SetVoltage(TLnbVoltage voltage) { return false; }
};

}  // namespace orvane
