#pragma once
// The tuner commands of orvane-cli on a kernel of the caller's choice (the
// system's in the program, a scripted one in tests):
//   devices --adapters [--json]   the DVB tuners present
//   signal ENTRY --channel NAME [--json] [--seconds N]
//                                 tunes a hardware-list entry to a channel
//                                 and shows lock, strength and quality once
//                                 a second
#include <functional>
#include <string>

#include "common/clock.h"
#include "devices/linuxdvb/dvb_kernel.h"

namespace orvane::cli {

// 0 when tuners were listed, 1 when none is present.
int ListAdapters(IDvbKernel& kernel, bool json);

struct TSignalRun {
  std::string Entry;    // a number as `devices` lists them (from 1), a section name or a Name
  std::string Channel;  // a channel (or audio track) name of the channel list
  int Samples = 10;     // one a second
  bool Json = false;
  IDvbKernel* Kernel = nullptr;  // null: the system's
  const IClock* Clock = nullptr; // lock timeouts (null: steady)
  // Waits between two samples (null: a second, pumping the queue).
  std::function<void(int ms)> Wait;
};
// Reads "hardware.ini" and "channels.dat" of the configuration folder. 0 when
// the tuner locked at least once, 1 when it never did or could not be used.
int SignalMeter(const TSignalRun& run);

}  // namespace orvane::cli
