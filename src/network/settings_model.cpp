/*
 * Converts between a device entry's stored RTSP or IPTV configuration and the text and choice
 * fields of its settings dialogs, cleaning and bounding every typed value before it is stored. The
 * dialog fields are built from the entry, may be overwritten from a discovered server, and are
 * then applied back. Each apply compares the configuration read before and after storing to report
 * whether anything changed.
 */
#include "network/settings_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "network/net_text.h"
#include "network/network_config.h"
#include "network/server_relation.h"
#include "platform/sys/net_socket.h"

namespace orvane {

namespace {

// The whole text must be a decimal int; an empty text, a partial parse such as "55a", or an
// overflow returns def.
int Number(const std::string& text, int def) {
  int v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() ? v : def;
}

}  // namespace

TRTSPDialogFields RTSPDialogFieldsOf(const TDeviceEntry& e) {
  const TRTSPConfig c = RTSPConfigOf(e);
  TRTSPDialogFields f;
  f.Name = e.Name;
  f.Address = c.ServerIP;
  f.Port = std::to_string(c.ServerPort);
  f.StartPort = std::to_string(c.BasePort);
  // EndPort shows the last port, BasePort plus PortRange: 52000 and 100 give "52100".
  f.EndPort = std::to_string(c.BasePort + c.PortRange);
  f.ProtocolVisible = c.ServerType == 1;
  f.UseTcp = c.ServerType == 1 && c.RTPUseTCP != 0;
  f.CiVisible = c.ServerType == 2;
  // For a CI server, RTPUseTCP holds the CI assignment instead of the TCP flag.
  f.CiAssignment = c.ServerType == 2 ? std::clamp(c.RTPUseTCP, 0, 3) : 0;
  f.UUID = c.ServerUUID;
  return f;
}

void ChooseServer(TRTSPDialogFields& f, const TUPnPServer& s) {
  f.Address = FilterAddressText(s.Address);
  f.Port = std::to_string(s.RtspPort);
  f.UUID = CleanNetText(s.UDN, 128);
  f.ProtocolVisible = s.ModelName == "Quenmarlo Mediaserver";
  f.CiVisible = s.ModelName == "OctopusNet";
}

std::string FilterAddressText(const std::string& typed) {
  std::string out;
  for (char c : typed)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') out += c;
  return out;
}

bool ApplyRTSPDialog(TDeviceEntry& e, const TRTSPDialogFields& f) {
  const TRTSPConfig before = RTSPConfigOf(e);
  const std::string nameBefore = e.Name;
  const THardwareOptions optionsBefore = e.Options;
  TRTSPConfig c = before;
  const std::string address = FilterAddressText(f.Address);
  if (address != c.ServerIP) {
    c.ServerIP = address;
    // Selectable is recomputed only when the filtered address differs from the stored one.
    e.Selectable = IsServerAddressText(address) ? 1 : 0;
  }
  c.ServerPort = Number(f.Port, 554);
  if (c.ServerPort <= 0 || c.ServerPort > 65535) c.ServerPort = 554;
  const std::string name = CleanNetText(f.Name, 128);
  if (!name.empty()) e.Name = name;
  c.BasePort = Number(f.StartPort, 0);
  if (c.BasePort <= 0 || c.BasePort > 65534) c.BasePort = 52000;
  // The range is end minus start, so 52000..52100 gives 100; a range under 10 or one ending past
  // 65535 falls back to 100.
  c.PortRange = Number(f.EndPort, 0) - c.BasePort;
  if (c.PortRange < 10 || c.BasePort + c.PortRange > 65535) c.PortRange = 100;
  if (f.ProtocolVisible) {
    c.ServerType = 1;
    c.RTPUseTCP = f.UseTcp ? 1 : 0;
  } else if (f.CiVisible) {
    c.ServerType = 2;
    c.RTPUseTCP = std::clamp(f.CiAssignment, 0, 3);
    // HasCI follows the assignment: 0 clears it and 1..3 set it. The other server types leave the
    // option untouched.
    e.Options.Set(THardwareOption::HasCI, c.RTPUseTCP != 0);
  } else {
    c.ServerType = 0;
    c.RTPUseTCP = 0;
  }
  c.ServerUUID = CleanNetText(f.UUID, 128);
  StoreRTSPConfig(e, c);
  // The comparison uses the configuration read back after storing, so only values that were
  // actually stored count as changes.
  const TRTSPConfig after = RTSPConfigOf(e);
  return e.Name != nameBefore || !(e.Options == optionsBefore) || after.ServerIP != before.ServerIP ||
         after.ServerPort != before.ServerPort || after.BasePort != before.BasePort ||
         after.PortRange != before.PortRange || after.ServerType != before.ServerType ||
         after.RTPUseTCP != before.RTPUseTCP || after.ServerUUID != before.ServerUUID;
}

TIPTVDialogFields IPTVDialogFieldsOf(const TDeviceEntry& e) {
  const TIPTVConfig c = IPTVConfigOf(e);
  TIPTVDialogFields f;
  f.Name = e.Name;
  f.Interface = c.MulticastNIC == "0.0.0.0" ? "Automatic" : c.MulticastNIC;
  f.Buffers = c.MCBuffers;
  return f;
}

bool ApplyIPTVDialog(TDeviceEntry& e, const TIPTVDialogFields& f) {
  const TIPTVConfig before = IPTVConfigOf(e);
  const std::string nameBefore = e.Name;
  TIPTVConfig c = before;
  const std::string name = CleanNetText(f.Name, 128);
  if (!name.empty()) e.Name = name;
  const std::string nic = CleanNetText(f.Interface, 64);
  c.MulticastNIC = nic.empty() || nic == "Automatic" ? "0.0.0.0" : nic;
  c.MCBuffers = std::clamp(f.Buffers, 2, 1024);
  StoreIPTVConfig(e, c);
  const TIPTVConfig after = IPTVConfigOf(e);
  return e.Name != nameBefore || after.MulticastNIC != before.MulticastNIC || after.MCBuffers != before.MCBuffers;
}

std::vector<std::string> InterfaceChoices() {
  std::vector<std::string> out = {"Automatic"};
  for (const TLocalInterface& i : LocalInterfaces()) out.push_back(sys::IPv4Text(i.Address));
  return out;
}

}  // namespace orvane
