// What the settings dialogs store: the rules of the RTSP dialog's OK and of
// the IPTV "Network Settings" fields.
#include <gtest/gtest.h>

#include "network/iptv_device.h"
#include "network/network_config.h"
#include "network/rtsp_device.h"
#include "network/settings_model.h"

namespace orvane {
namespace {

// Each case starts from an entry set up by the RTSP network class, applies the dialog fields, and
// reads the stored config back. ApplyRTSPDialog must return true for the first apply. Applying the
// fields read back from the entry must return false, so it reports a change only when some stored
// value differs.
TEST(RtspDialog, OkStoresTheFieldsByTheDialogsRules) {
  struct TCase {
    const char* Name;
    TRTSPDialogFields Fields;
    std::string Address;
    // Range is the expected port range, the end port minus the start port. In the "plain" case,
    // 40200 - 40000 gives 200.
    int Port, Base, Range, ServerType, UseTcp;
    bool HasCI;
    uint8_t Selectable;
  };
  // Fills only the name "Box", the address and the three port strings. The protocol and CI fields
  // stay at their defaults, so those choices stay hidden.
  auto f = [](std::string address, std::string port, std::string start, std::string end) {
    TRTSPDialogFields x;
    x.Name = "Box";
    x.Address = address;
    x.Port = port;
    x.StartPort = start;
    x.EndPort = end;
    return x;
  };
  TRTSPDialogFields tcp = f("rs.lan", "554", "52000", "52100");
  tcp.ProtocolVisible = true;
  tcp.UseTcp = true;
  // With the CI field visible and CI assignment 2, the case expects server type 2, an RTPUseTCP
  // value of 2 and the HasCI option.
  TRTSPDialogFields ci = f("10.0.0.2", "554", "52000", "52100");
  ci.CiVisible = true;
  ci.CiAssignment = 2;
  // In the second case the port "x" falls back to 554 and the start port 0 to 52000. The end port
  // 52005 would give a range of 5, which is below 10, so the range becomes 100.
  const TCase cases[] = {
      {"plain", f("10.0.0.2", "8554", "40000", "40200"), "10.0.0.2", 8554, 40000, 200, 0, 0, false, 1},
      {"port not a number, start 0, range below 10", f("box", "x", "0", "52005"), "box", 554, 52000, 100, 0, 0, false, 1},
      {"typed junk is dropped from the address", f("bo x/;1", "554", "52000", "52100"), "box1", 554, 52000, 100, 0, 0, false, 1},
      {"no address: not selectable", f("", "554", "52000", "52100"), "", 554, 52000, 100, 0, 0, false, 0},
      {"recording service with TCP", tcp, "rs.lan", 554, 52000, 100, 1, 1, false, 1},
      {"OctopusNet with module 1", ci, "10.0.0.2", 554, 52000, 100, 2, 2, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDeviceEntry e;
    RTSPNetworkClass().InitEntry(e);
    EXPECT_TRUE(ApplyRTSPDialog(e, c.Fields));
    const TRTSPConfig cfg = RTSPConfigOf(e);
    EXPECT_EQ(cfg.ServerIP, c.Address);
    EXPECT_EQ(cfg.ServerPort, c.Port);
    EXPECT_EQ(cfg.BasePort, c.Base);
    EXPECT_EQ(cfg.PortRange, c.Range);
    EXPECT_EQ(cfg.ServerType, c.ServerType);
    EXPECT_EQ(cfg.RTPUseTCP, c.UseTcp);
    EXPECT_EQ(e.HasOption(THardwareOption::HasCI), c.HasCI);
    EXPECT_EQ(e.Selectable, c.Selectable);
    EXPECT_EQ(e.Name, "Box");
    // The same fields again change nothing.
    EXPECT_FALSE(ApplyRTSPDialog(e, RTSPDialogFieldsOf(e)));
  }
}

TEST(RtspDialog, ChoosingADiscoveredServer) {
  TRTSPDialogFields f;
  TUPnPServer s;
  s.Address = "10.0.0.7";
  s.RtspPort = 8554;
  // The trailing CR LF must be stripped, leaving "uuid:1" in the UUID field.
  s.UDN = "uuid:1\r\n";
  s.ModelName = "OctopusNet";
  ChooseServer(f, s);
  EXPECT_EQ(f.Address, "10.0.0.7");
  EXPECT_EQ(f.Port, "8554");
  EXPECT_EQ(f.UUID, "uuid:1");
  EXPECT_TRUE(f.CiVisible);
  EXPECT_FALSE(f.ProtocolVisible);
  // The model name alone decides which extra field shows: "OctopusNet" shows the CI field, while
  // this name shows the protocol field instead.
  s.ModelName = "Quenmarlo Mediaserver";
  ChooseServer(f, s);
  EXPECT_TRUE(f.ProtocolVisible);
  EXPECT_FALSE(f.CiVisible);
}

TEST(IptvDialog, InterfaceAndBuffers) {
  TDeviceEntry e;
  IPTVNetworkClass().InitEntry(e);
  TIPTVDialogFields f = IPTVDialogFieldsOf(e);
  EXPECT_EQ(f.Interface, "Automatic");
  EXPECT_EQ(f.Buffers, 7);
  f.Interface = "lo";
  f.Buffers = 5000;
  EXPECT_TRUE(ApplyIPTVDialog(e, f));
  EXPECT_EQ(IPTVConfigOf(e).MulticastNIC, "lo");
  EXPECT_EQ(IPTVConfigOf(e).MCBuffers, 1024);
  f.Interface = "Automatic";
  f.Buffers = 1;
  EXPECT_TRUE(ApplyIPTVDialog(e, f));
  EXPECT_EQ(IPTVConfigOf(e).MulticastNIC, "0.0.0.0");
  EXPECT_EQ(IPTVConfigOf(e).MCBuffers, 2);
  EXPECT_FALSE(ApplyIPTVDialog(e, IPTVDialogFieldsOf(e)));
  // The interface choices list "Automatic" first and also include the loopback address.
  const auto choices = InterfaceChoices();
  ASSERT_FALSE(choices.empty());
  EXPECT_EQ(choices[0], "Automatic");
  EXPECT_NE(std::find(choices.begin(), choices.end(), "127.0.0.1"), choices.end());
}

}  // namespace
}  // namespace orvane
