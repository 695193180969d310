/*
 * Converts between an entry's ClassSettings string map, the TRTSPConfig and TIPTVConfig structs,
 * and the ini files. Read*Settings fill ClassSettings from the ini, falling back to a
 * "network.ini" in the same folder. *ConfigOf parse and clamp those strings, and Store*Config put
 * struct values back. Write*Settings take their values through *ConfigOf, so only clamped values
 * reach the file. RTSP and IPTV share the RecvBuffer and ReorderTimeout keys.
 */
#include "network/network_config.h"

#include <algorithm>

#include "common/config_folder.h"
#include "common/ini_file.h"
#include "network/net_text.h"

namespace orvane {

namespace {

// A missing key, or a value ParseInteger rejects, gives def; a number is clamped to lo..hi, so
// "70000" for RecvBuffer gives 65535 and "-3" gives 0.
int Get(const TDeviceEntry& e, const char* key, int def, int lo, int hi) {
  auto it = e.ClassSettings.find(key);
  if (it == e.ClassSettings.end()) return def;
  auto v = ParseInteger(it->second);
  return v ? static_cast<int>(std::clamp<int64_t>(*v, lo, hi)) : def;
}

std::string GetText(const TDeviceEntry& e, const char* key, const std::string& def) {
  auto it = e.ClassSettings.find(key);
  return it == e.ClassSettings.end() ? def : it->second;
}

// Class settings keep the keys as "hardware.ini" spells them.
void Put(TDeviceEntry& e, const char* key, int v) { e.ClassSettings[key] = std::to_string(v); }
void Put(TDeviceEntry& e, const char* key, const std::string& v) { e.ClassSettings[key] = v; }


}  // namespace

TRTSPConfig RTSPConfigOf(const TDeviceEntry& e) {
  TRTSPConfig c;
  c.RecvBuffer = Get(e, "RecvBuffer", c.RecvBuffer, 0, 65535);
  c.ReorderTimeout = Get(e, "ReorderTimeout", c.ReorderTimeout, 0, 65535);
  c.ServerIP = GetText(e, "DVBServerIP", "");
  c.ServerPort = Get(e, "ServerPort", c.ServerPort, 0, 65535);
  c.BasePort = Get(e, "RTSPBasePort", c.BasePort, 0, 65535);
  c.PortRange = Get(e, "RTSPPortRange", c.PortRange, 0, 65535);
  // RTPUseTCP and isRS default to 0 when absent.
  c.RTPUseTCP = Get(e, "RTPUseTCP", 0, 0, 255);
  c.ServerType = Get(e, "isRS", 0, 0, 255);
  // isRS values 3..255 fall back to 0, so ServerType stays within 0..2.
  if (c.ServerType > 2) c.ServerType = 0;
  c.ServerUUID = GetText(e, "ServerUUID", "");
  c.Wait = Get(e, "Wait", 0, 0, 65535);
  c.FrontEnd = Get(e, "FrontEnd", 0, 0, 65535);
  return c;
}

void StoreRTSPConfig(TDeviceEntry& e, const TRTSPConfig& c) {
  Put(e, "RecvBuffer", c.RecvBuffer);
  Put(e, "ReorderTimeout", c.ReorderTimeout);
  Put(e, "RTSPPortRange", c.PortRange);
  Put(e, "DVBServerIP", c.ServerIP);
  Put(e, "ServerPort", c.ServerPort);
  Put(e, "RTSPBasePort", c.BasePort);
  Put(e, "RTPUseTCP", c.RTPUseTCP);
  Put(e, "isRS", c.ServerType);
  Put(e, "ServerUUID", c.ServerUUID);
  Put(e, "Wait", c.Wait);
  Put(e, "FrontEnd", c.FrontEnd);
}

TIPTVConfig IPTVConfigOf(const TDeviceEntry& e) {
  TIPTVConfig c;
  c.RecvBuffer = Get(e, "RecvBuffer", c.RecvBuffer, 0, 65535);
  c.ReorderTimeout = Get(e, "ReorderTimeout", c.ReorderTimeout, 0, 65535);
  c.MulticastNIC = GetText(e, "MulticastNIC", c.MulticastNIC);
  if (c.MulticastNIC.empty()) c.MulticastNIC = "0.0.0.0";
  // MCBuffers is clamped to 1..1024, so unlike the other numbers it is never 0.
  c.MCBuffers = Get(e, "MCBuffers", c.MCBuffers, 1, 1024);
  return c;
}

void StoreIPTVConfig(TDeviceEntry& e, const TIPTVConfig& c) {
  Put(e, "RecvBuffer", c.RecvBuffer);
  Put(e, "ReorderTimeout", c.ReorderTimeout);
  Put(e, "MulticastNIC", c.MulticastNIC);
  Put(e, "MCBuffers", c.MCBuffers);
}

TIniFile NetworkIniBeside(const TIniFile& ini) {
  std::string path = ini.Path();
  const size_t slash = path.rfind('/');
  // For example, "/home/u/cfg/hardware.ini" gives "/home/u/cfg/network.ini"; a path without '/'
  // falls back to ConfigFilePath.
  path = slash == std::string::npos ? ConfigFilePath("network.ini", false) : path.substr(0, slash + 1) + "network.ini";
  return TIniFile(path);
}

bool RTSPSelectable(const TRTSPConfig& c) { return IsServerAddressText(c.ServerIP); }

void ReadRTSPSettings(const TIniFile& ini, const TIniFile& net, const std::string& section, TDeviceEntry& e) {
  // These defaults apply when the ini lacks the key; RTSPConfigOf clamps the values afterwards.
  e.ClassSettings["RecvBuffer"] = std::to_string(ini.ReadInteger(section, "RecvBuffer", 13560));
  e.ClassSettings["ReorderTimeout"] = std::to_string(ini.ReadInteger(section, "ReorderTimeout", 100));
  // Entries written before the keys moved into "hardware.ini" keep them in
  // "network.ini", in a section of the same name.
  const TIniFile& src = ini.ValueExists(section, "RTSPPortRange") ? ini : net;
  // RTSPPortRange alone decides the source of every key from here on, so a section that lacks it
  // is read entirely from net.
  e.ClassSettings["RTSPPortRange"] = std::to_string(src.ReadInteger(section, "RTSPPortRange", 100));
  e.ClassSettings["DVBServerIP"] = src.ReadString(section, "DVBServerIP", "");
  e.ClassSettings["ServerPort"] = std::to_string(src.ReadInteger(section, "ServerPort", 554));
  e.ClassSettings["RTSPBasePort"] = std::to_string(src.ReadInteger(section, "RTSPBasePort", 52000));
  e.ClassSettings["RTPUseTCP"] = std::to_string(src.ReadInteger(section, "RTPUseTCP", 0));
  e.ClassSettings["isRS"] = std::to_string(src.ReadInteger(section, "isRS", 0));
  e.ClassSettings["ServerUUID"] = src.ReadString(section, "ServerUUID", "");
  e.ClassSettings["Wait"] = std::to_string(src.ReadInteger(section, "Wait", 0));
  e.ClassSettings["FrontEnd"] = std::to_string(src.ReadInteger(section, "FrontEnd", 0));
  const TRTSPConfig c = RTSPConfigOf(e);
  // Selectable is 1 only when the stored server address passes IsServerAddressText.
  e.Selectable = RTSPSelectable(c) ? 1 : 0;
}

void WriteRTSPSettings(TIniFile& ini, const std::string& section, const TDeviceEntry& e) {
  const TRTSPConfig c = RTSPConfigOf(e);
  ini.WriteInteger(section, "RecvBuffer", c.RecvBuffer);
  ini.WriteInteger(section, "ReorderTimeout", c.ReorderTimeout);
  ini.WriteInteger(section, "RTSPPortRange", c.PortRange);
  // Only an address that passes the check reaches the file.
  ini.WriteString(section, "DVBServerIP", IsServerAddressText(c.ServerIP) ? c.ServerIP : "");
  ini.WriteInteger(section, "ServerPort", c.ServerPort);
  ini.WriteInteger(section, "RTSPBasePort", c.BasePort);
  ini.WriteInteger(section, "RTPUseTCP", c.RTPUseTCP);
  ini.WriteInteger(section, "isRS", c.ServerType);
  // The UUID is written cleaned and cut to 128 bytes.
  ini.WriteString(section, "ServerUUID", CleanNetText(c.ServerUUID, 128));
  ini.WriteInteger(section, "Wait", c.Wait);
  // The pool has written the class settings as they were; the checked
  // values above replace them, and a front end of 0 is not written at all.
  if (c.FrontEnd != 0) ini.WriteInteger(section, "FrontEnd", c.FrontEnd);
  else ini.DeleteKey(section, "FrontEnd");
}

void ReadIPTVSettings(const TIniFile& ini, const TIniFile& net, const std::string& section, TDeviceEntry& e) {
  e.ClassSettings["RecvBuffer"] = std::to_string(ini.ReadInteger(section, "RecvBuffer", 13560));
  e.ClassSettings["ReorderTimeout"] = std::to_string(ini.ReadInteger(section, "ReorderTimeout", 100));
  std::string nic = ini.ReadString(section, "MulticastNIC", "");
  int buffers = ini.ReadInteger(section, "MCBuffers", 7);
  // Only an empty NIC in the ini sends both NIC and MCBuffers to net, so an MCBuffers stored
  // without a NIC in the ini is not used.
  if (nic.empty()) {
    nic = net.ReadString(section, "MulticastNIC", "0.0.0.0");
    buffers = net.ReadInteger(section, "MCBuffers", 7);
  }
  e.ClassSettings["MulticastNIC"] = nic.empty() ? "0.0.0.0" : nic;
  e.ClassSettings["MCBuffers"] = std::to_string(buffers);
}

void WriteIPTVSettings(TIniFile& ini, const std::string& section, const TDeviceEntry& e) {
  const TIPTVConfig c = IPTVConfigOf(e);
  ini.WriteInteger(section, "RecvBuffer", c.RecvBuffer);
  ini.WriteInteger(section, "ReorderTimeout", c.ReorderTimeout);
  // The NIC text is cleaned and cut to 64 bytes before it is written.
  ini.WriteString(section, "MulticastNIC", CleanNetText(c.MulticastNIC, 64));
  ini.WriteInteger(section, "MCBuffers", c.MCBuffers);
}

}  // namespace orvane
