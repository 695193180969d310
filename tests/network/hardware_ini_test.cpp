// The network devices' entries in "hardware.ini": defaults, the keys kept in
// "network.ini" for older entries, the selectable rule, and nothing unchecked
// written back.
#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "devices/dvb_device.h"
#include "network/iptv_device.h"
#include "network/network_config.h"
#include "network/rtsp_device.h"
#include "support/test_support.h"

namespace orvane {
namespace {

TEST(NetworkHardwareIni, EntriesRoundTripWithNetworkIniFallback) {
  test::TTempDir dir;
  // RTSP1 and IPTV1 carry their keys in hardware.ini itself. RTSP2 and IPTV2 carry none and take
  // them from network.ini. RTSP3's address holds a path and a CR.
  test::WriteFile(dir / "hardware.ini",
                  "[RTSP1]\nDeviceType=4\nName=Sat box\nInstID=RTSP1\nDeviceNr=0\nStatus=1\nTunerType=1\n"
                  "RTSPPortRange=40\nDVBServerIP=sat-box.lan\nServerPort=8554\nisRS=2\nRTPUseTCP=3\nFrontEnd=2\n"
                  "[RTSP2]\nDeviceType=4\nName=Old box\nInstID=RTSP2\nDeviceNr=1\nStatus=1\n"
                  "[RTSP3]\nDeviceType=4\nName=Hostile\nInstID=RTSP3\nDeviceNr=2\nStatus=1\nRTSPPortRange=100\n"
                  "DVBServerIP=evil.com/x\r\n"
                  "[IPTV1]\nClassID={660E5370-7025-4CEA-BA29-6505724B17BC}\nDeviceType=77\nName=Multicast\n"
                  "InstID=IPTV1\nDeviceNr=0\nStatus=1\nTunerType=4\nMulticastNIC=lo\nMCBuffers=20\n"
                  "[IPTV2]\nDeviceType=5\nName=Old multicast\nInstID=IPTV2\nDeviceNr=1\nStatus=1\nTunerType=4\n");
  // Entries written before the keys moved keep them in "network.ini".
  test::WriteFile(dir / "network.ini",
                  "[RTSP2]\nDVBServerIP=10.0.0.7\nServerPort=555\nRTSPBasePort=40000\nServerUUID=uuid:old\n"
                  "[IPTV2]\nMulticastNIC=127.0.0.1\nMCBuffers=9\n");
  TDVBDevice pool;
  // The network classes are registered before Load, so Load can map these entries to devices.
  RegisterNetworkDeviceClasses(pool);
  pool.Load((dir / "hardware.ini").string());
  ASSERT_EQ(pool.Count(), 5) << (pool.LoadIssues().empty() ? "" : pool.LoadIssues()[0]);

  // Keys absent from both files take defaults: BasePort 52000, RecvBuffer 13560 and ReorderTimeout
  // 100. A valid host name makes the entry selectable.
  const TRTSPConfig a = RTSPConfigOf(*pool.Get(0));
  EXPECT_EQ(a.ServerIP, "sat-box.lan");
  EXPECT_EQ(a.ServerPort, 8554);
  EXPECT_EQ(a.PortRange, 40);
  EXPECT_EQ(a.BasePort, 52000);
  EXPECT_EQ(a.ServerType, 2);
  EXPECT_EQ(a.RTPUseTCP, 3);
  EXPECT_EQ(a.FrontEnd, 2);
  EXPECT_EQ(a.RecvBuffer, 13560);
  EXPECT_EQ(a.ReorderTimeout, 100);
  EXPECT_EQ(pool.Get(0)->Selectable, 1);

  const TRTSPConfig b = RTSPConfigOf(*pool.Get(1));
  EXPECT_EQ(b.ServerIP, "10.0.0.7");
  EXPECT_EQ(b.ServerPort, 555);
  EXPECT_EQ(b.BasePort, 40000);
  EXPECT_EQ(b.ServerUUID, "uuid:old");

  EXPECT_EQ(pool.Get(2)->Selectable, 0);  // not a host name or address

  const TIPTVConfig c = IPTVConfigOf(*pool.Get(3));
  EXPECT_EQ(c.MulticastNIC, "lo");
  EXPECT_EQ(c.MCBuffers, 20);
  const TIPTVConfig d = IPTVConfigOf(*pool.Get(4));
  EXPECT_EQ(d.MulticastNIC, "127.0.0.1");
  EXPECT_EQ(d.MCBuffers, 9);

  // Save writes the values that came from network.ini into the entry itself. RTSP2 never set
  // RTSPPortRange, so the 100 saved for it is the default.
  ASSERT_TRUE(pool.Save((dir / "saved.ini").string()));
  TIniFile saved((dir / "saved.ini").string());
  EXPECT_EQ(saved.ReadString("RTSP2", "DVBServerIP"), "10.0.0.7");  // now in "hardware.ini" itself
  EXPECT_EQ(saved.ReadInteger("RTSP2", "RTSPPortRange", 0), 100);
  EXPECT_EQ(saved.ReadString("RTSP3", "DVBServerIP", "unset"), "");  // the bad address is not written back
  EXPECT_FALSE(saved.ValueExists("RTSP2", "FrontEnd"));              // only when non-zero
  EXPECT_EQ(saved.ReadInteger("RTSP1", "FrontEnd", 0), 2);
  EXPECT_EQ(saved.ReadString("IPTV2", "MulticastNIC"), "127.0.0.1");
  EXPECT_EQ(saved.ReadInteger("IPTV1", "MCBuffers", 0), 20);
}

TEST(NetworkHardwareIni, FreshEntriesAndDeviceObjects) {
  TDeviceEntry rtsp;
  // A fresh RTSP entry defaults to DVB-S on port 554 with base port 52000, and it is not
  // selectable until it has a server address.
  RTSPNetworkClass().InitEntry(rtsp);
  EXPECT_EQ(rtsp.Name, "RTSP Network Device");
  EXPECT_EQ(rtsp.DeviceType, 4);
  EXPECT_EQ(rtsp.TunerType, kTunerDVBS);
  EXPECT_TRUE(rtsp.HasOption(THardwareOption::HasDialog));
  EXPECT_TRUE(rtsp.HasOption(THardwareOption::DVBS2));
  EXPECT_EQ(rtsp.Selectable, 0);
  EXPECT_EQ(RTSPConfigOf(rtsp).ServerPort, 554);
  EXPECT_EQ(RTSPConfigOf(rtsp).BasePort, 52000);

  // An ISDB-T OctopusNet entry loses DVBS2; every RTSP device filters at most 31 PIDs.
  TRTSPConfig cfg = RTSPConfigOf(rtsp);
  cfg.ServerType = 2;
  StoreRTSPConfig(rtsp, cfg);
  rtsp.Options.Set(THardwareOption::ISDBTuner, true);
  TRTSPNetworkStream dev(rtsp);
  EXPECT_FALSE(dev.HasOption(THardwareOption::DVBS2));
  EXPECT_EQ(dev.MaxPIDs(), 31);
  // The fresh entry has no server address, so Open fails without touching the network.
  EXPECT_FALSE(dev.Open());  // no server address

  TDeviceEntry iptv;
  IPTVNetworkClass().InitEntry(iptv);
  EXPECT_EQ(iptv.Name, "IPTV Network Device");
  EXPECT_EQ(iptv.TunerType, kTunerIPTV);
  EXPECT_EQ(iptv.Status, 0);
  EXPECT_TRUE(iptv.HasOption(THardwareOption::UseHardwareFilter));
  iptv.Options.Set(THardwareOption::StopStream, true);
  TIPTVStream2 idev(iptv);
  EXPECT_FALSE(idev.HasOption(THardwareOption::StopStream));
  EXPECT_EQ(IPTVConfigOf(iptv).MulticastNIC, "0.0.0.0");
  EXPECT_EQ(IPTVConfigOf(iptv).MCBuffers, 7);
}

}  // namespace
}  // namespace orvane
