#pragma once
// The class-specific settings of the network devices in "hardware.ini" (and,
// for entries written without them, the same keys in "network.ini").
#include <cstdint>
#include <string>

#include "common/ini_file.h"
#include "devices/device_entry.h"

namespace orvane {

// RTSP device (class 4).
struct TRTSPConfig {
  int RecvBuffer = 13560;     // KiB
  int ReorderTimeout = 100;   // ms
  std::string ServerIP;       // name or dotted address
  int ServerPort = 554;
  int BasePort = 52000;
  int PortRange = 100;
  int RTPUseTCP = 0;          // server type 1: TCP stream; server type 2: CI assignment 0..3
  int ServerType = 0;         // "isRS": 0 SAT>IP, 1 recording service, 2 OctopusNet
  std::string ServerUUID;
  int Wait = 0;               // ms after every RTSP exchange
  int FrontEnd = 0;
};

// IPTV device (class 5).
struct TIPTVConfig {
  int RecvBuffer = 13560;
  int ReorderTimeout = 100;
  std::string MulticastNIC = "0.0.0.0";  // interface address (or name) to join on; 0.0.0.0: automatic
  int MCBuffers = 7;                     // datagram buffer in TS packets
};

// From and to an entry's class settings (values out of range are clamped).
TRTSPConfig RTSPConfigOf(const TDeviceEntry& entry);
void StoreRTSPConfig(TDeviceEntry& entry, const TRTSPConfig& config);
TIPTVConfig IPTVConfigOf(const TDeviceEntry& entry);
void StoreIPTVConfig(TDeviceEntry& entry, const TIPTVConfig& config);

// Reads the class keys of section into entry; networkIni is the
// "network.ini" used for what the section lacks.
void ReadRTSPSettings(const TIniFile& ini, const TIniFile& networkIni, const std::string& section, TDeviceEntry& entry);
void WriteRTSPSettings(TIniFile& ini, const std::string& section, const TDeviceEntry& entry);
void ReadIPTVSettings(const TIniFile& ini, const TIniFile& networkIni, const std::string& section, TDeviceEntry& entry);
void WriteIPTVSettings(TIniFile& ini, const std::string& section, const TDeviceEntry& entry);

// The "network.ini" in the folder of ini (the configuration folder's when ini
// has no path).
TIniFile NetworkIniBeside(const TIniFile& ini);

// Whether an RTSP entry may be chosen: its server address is a name or
// address of letters, digits, '-' and '.'.
bool RTSPSelectable(const TRTSPConfig& config);

}  // namespace orvane
