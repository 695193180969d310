#pragma once
// What the network devices' settings dialogs do with what the user entered:
// the "SAT>IP RTSP Settings" dialog and the IPTV use of the "Network
// Settings" dialog. The dialogs (Qt, in the program) only show the fields and
// hand them here.
#include <string>
#include <vector>

#include "devices/device_entry.h"
#include "network/ssdp.h"

namespace orvane {

struct TRTSPDialogFields {
  std::string Name;
  std::string Address;
  std::string Port;        // text as typed
  std::string StartPort;
  std::string EndPort;
  bool ProtocolVisible = false;  // the server is the recording service's media server
  bool UseTcp = false;
  bool CiVisible = false;        // the server is an OctopusNet
  int CiAssignment = 0;          // 0 none, 1 any module, 2 module 1, 3 module 2
  std::string UUID;
};

// The fields as the dialog opens with an entry.
TRTSPDialogFields RTSPDialogFieldsOf(const TDeviceEntry& entry);
// Takes a server from the discovery list: address, RTSP port, UDN, and which
// extra choices the dialog shows for its model.
void ChooseServer(TRTSPDialogFields& fields, const TUPnPServer& server);
// Keeps only the characters an address may have (letters, digits, '-', '.').
std::string FilterAddressText(const std::string& typed);
// OK: stores the fields in the entry; true when anything changed.
bool ApplyRTSPDialog(TDeviceEntry& entry, const TRTSPDialogFields& fields);

struct TIPTVDialogFields {
  std::string Name;
  std::string Interface;  // "Automatic" or an address or interface name
  int Buffers = 7;        // 2..1024
};
TIPTVDialogFields IPTVDialogFieldsOf(const TDeviceEntry& entry);
bool ApplyIPTVDialog(TDeviceEntry& entry, const TIPTVDialogFields& fields);
// "Automatic" and this computer's IPv4 addresses, for the interface drop-down.
std::vector<std::string> InterfaceChoices();

}  // namespace orvane
