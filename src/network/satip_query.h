#pragma once
// SAT>IP query strings built from a channel's tuning record: the tuning
// parameters of every delivery system, the recording service's full record
// ("tnr=") and the CI parameter, and the PID lists of PLAY requests.
#include <cstdint>
#include <span>
#include <string>

#include "channels/tuning_record.h"

namespace orvane {

// MHz from kHz with '.' and no trailing zeros: 346000 -> "346", 346500 -> "346.5".
std::string MHzText(uint32_t kHz);
// The "src" value of a satellite record: the DiSEqC mode for 1 and 2, mode - 2
// for 3..6, DiSEqCValue for 7, else 1.
int SatIpSource(const TTuningRecord& r);
// "freq=...&msys=..." (and the other parameters) for the record's delivery system.
std::string SatIpTuningQuery(const TTuningRecord& r);
// "tnr=" and the 20 numbers of the recording service.
std::string SatIpRecordParameter(const TTuningRecord& r);
// PIDs in decimal joined by ",".
std::string PidListText(std::span<const uint16_t> pids);

}  // namespace orvane
