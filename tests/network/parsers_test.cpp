// Parsers of what the network sends: RTCP signal reports, RTSP responses,
// device descriptions, broadcast answers, and text cleaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/device_description.h"
#include "network/discover_client.h"
#include "network/net_text.h"
#include "network/rtcp_report.h"
#include "network/rtsp_client.h"
#include "network/ssdp.h"

namespace orvane {
namespace {

// A compound datagram: two packets of the given word lengths, then an APP
// packet with the text 16 bytes in.
std::vector<uint8_t> Compound(const std::string& text, int firstWords = 7, int secondWords = 3) {
  // Each packet begins 0x80 (RTP version 2), then its type, then its length in 32-bit words minus
  // one, with a zeroed body. The defaults give a 28-byte type-200 packet and a 12-byte type-202
  // packet, so the APP packet starts at byte 40. Its size is rounded up to whole words: a 20-byte
  // text gives (16+20+3)/4 = 9 words, 36 bytes.
  std::vector<uint8_t> d;
  auto packet = [&](uint8_t pt, int words) {
    const size_t at = d.size();
    d.resize(at + static_cast<size_t>(words) * 4, 0);
    d[at] = 0x80;
    d[at + 1] = pt;
    d[at + 2] = static_cast<uint8_t>((words - 1) >> 8);
    d[at + 3] = static_cast<uint8_t>(words - 1);
    return at;
  };
  packet(200, firstWords);
  packet(202, secondWords);
  const int words = static_cast<int>((16 + text.size() + 3) / 4);
  const size_t at = packet(204, words);
  std::copy(text.begin(), text.end(), d.begin() + static_cast<std::ptrdiff_t>(at + 16));
  return d;
}

// The first report has level 200 with the lock field 1. The second has a non-numeric level, and
// CamReady comes from CI=1. The table pins RtcpLevelPercent at its edges, including 100 giving 100
// but 101 giving 40.
TEST(RtcpReport, SignalFieldsAndLevelScale) {
  auto r = ParseRtcpReport(Compound("ver=1.0;src=1;tuner=1,200,1,15,11953,h;pids=0"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Level, 200);
  EXPECT_TRUE(r->Locked);
  EXPECT_FALSE(r->CamReady);
  r = ParseRtcpReport(Compound("ver=1.0;tuner=1,x,0;CI=1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Level, 0);  // not a number counts as 0
  EXPECT_FALSE(r->Locked);
  EXPECT_TRUE(r->CamReady);
  const std::pair<int, int> levels[] = {{100, 100}, {255, 100}, {128, 50}, {0, 0}, {60, 60}, {101, 40}};
  for (auto [in, out] : levels) EXPECT_EQ(RtcpLevelPercent(in), out) << in;
}

// Every cut must be refused. 28 bytes hold only the first packet and 40 bytes the first two.
// Dropping the last 4 bytes leaves the APP shorter than its own length field.
TEST(RtcpReport, PacketsAreWalkedByTheirOwnLengthsNeverPastTheDatagram) {
  std::vector<uint8_t> good = Compound("ver=1.0;tuner=1,10,1");
  struct TCut {
    const char* Name;
    std::vector<uint8_t> Data;
  };
  std::vector<uint8_t> longFirst = good;
  longFirst[3] = 200;  // the first packet claims more than the datagram holds
  std::vector<uint8_t> longThird = good;
  // Byte 43 is the low length byte of the third packet, which starts at 7*4+3*4 = 40. The value 99
  // makes it claim (99+1)*4 = 400 bytes. Compound("") gives a 16-byte APP with no text.
  longThird[7 * 4 + 3 * 4 + 3] = 99;
  const TCut cuts[] = {
      {"empty", {}},
      {"one packet", std::vector<uint8_t>(good.begin(), good.begin() + 28)},
      {"two packets", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"third packet cut", std::vector<uint8_t>(good.begin(), good.end() - 4)},
      {"first length past the end", longFirst},
      {"third length past the end", longThird},
      {"third packet of 16 bytes", Compound("")},
  };
  for (const TCut& c : cuts) EXPECT_FALSE(ParseRtcpReport(c.Data)) << c.Name;
}

// Feeds text through an in-memory RTSP input, checks the result against expectOk and shows the
// first 80 characters and the error on failure.
TRtspResponse Read(const std::string& text, bool expectOk, std::string* error = nullptr) {
  TMemoryRtspInput in(text);
  TRtspResponse r;
  std::string e;
  EXPECT_EQ(ReadRtspResponse(in, r, e), expectOk) << text.substr(0, 80) << " -> " << e;
  if (error) *error = e;
  return r;
}

TEST(RtspResponse, HeadersTheClientUses) {
  // One response covers a leading empty line, lower-case and upper-case header names, padding
  // before a value, the session id cut at ';' with its timeout, and a folded line. Headers keeps
  // arrival order, so X-Long is index 4.
  TRtspResponse r = Read(
      "\r\nRTSP/1.0 200 OK\r\nCSeq: 7\r\nsession:   ABC123;timeout=30\r\nCOM.SES.STREAMID: 4\r\n"
      "Server: Quenmarlo Recording Service\r\nX-Long: a\r\n  b\r\nContent-Length: 5\r\n\r\nhello",
      true);
  EXPECT_EQ(r.Code, 200);
  EXPECT_EQ(r.Reason, "OK");
  EXPECT_EQ(r.CSeq, 7);
  EXPECT_EQ(r.Session, "ABC123");
  ASSERT_TRUE(r.Timeout);
  EXPECT_EQ(*r.Timeout, 30);
  EXPECT_EQ(r.StreamId, "4");
  EXPECT_EQ(r.Server, "Quenmarlo Recording Service");
  EXPECT_EQ(r.Body, "hello");
  EXPECT_EQ(r.Headers[4], "X-Long: a b");  // folded line joined

  // The 100 Continue is skipped, and the final response is the one returned.
  r = Read("RTSP/1.0 100 Continue\r\n\r\nRTSP/1.0 404 Not Found\r\nCSeq: 2\r\n\r\n", true);
  EXPECT_EQ(r.Code, 404);
  r = Read("RTSP/1.0 200 OK\r\ncom.ses.streamID: 4/../x?y\r\n\r\n", true);
  EXPECT_EQ(r.StreamId, "4xy");  // it goes into URLs: letters and digits only
  // Text that is not a status line still reads as success, with code 0 and the text as the body.
  r = Read("Hello there\r\n", true);
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Body, "Hello there");
  // The read succeeds even though Content-Length says 10 and no body follows; a status line
  // without a reason gives an empty Reason.
  r = Read("RTSP/1.0 204\r\nContent-Length: 10\r\n\r\n", true);  // 204 has no body
  EXPECT_EQ(r.Reason, "");
  r = Read("RTSP/1.0 200 OK\r\nSession: 9;timeout=abc\r\n\r\n", true);
  EXPECT_EQ(r.Session, "9");
  EXPECT_FALSE(r.Timeout);
}

// The case sizes, 100 interim responses, 65 headers and a 5000-byte header line, each go past what
// the reader accepts, so each case must make the read fail.
TEST(RtspResponse, WhatAServerMayNotSendEndsTheExchange) {
  std::string endless;
  for (int i = 0; i < 100; ++i) endless += "RTSP/1.0 100 Continue\r\n\r\n";
  std::string manyHeaders = "RTSP/1.0 200 OK\r\n";
  for (int i = 0; i < 65; ++i) manyHeaders += "X: y\r\n";
  manyHeaders += "\r\n";
  const std::string cases[] = {
      endless,
      manyHeaders,
      "RTSP/1.0 200 OK\r\nX: " + std::string(5000, 'a') + "\r\n\r\n",
      "RTSP/1.0 200 OK\r\nContent-Length: 999999999\r\n\r\n",
      "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n",
      "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort",
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\n",  // ends before the blank line
      std::string(20, '\n'),
      "",
  };
  for (const std::string& c : cases) Read(c, false);
}

// The port is found with the satip: prefix and namespace attribute as well as bare. A missing
// port, a non-numeric one, or 70000 (above 65535) falls back to 554.
TEST(DeviceDescription, FieldsPortAndMalformedDocuments) {
  auto d = ParseDeviceDescription(
      "<root><device><friendlyName>Box\r\nEvil</friendlyName><modelName>OctopusNet</modelName>"
      "<UDN>uuid:1</UDN><satip:X_RTSPPort xmlns:satip='urn:ses-com:satip'>8554</satip:X_RTSPPort></device></root>");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->FriendlyName, "Box Evil");  // CR LF never reach a dialog or file
  EXPECT_EQ(d->ModelName, "OctopusNet");
  EXPECT_EQ(d->UDN, "uuid:1");
  EXPECT_EQ(d->RtspPort, 8554);
  const std::pair<const char*, int> ports[] = {
      {"<root><device/></root>", 554},
      {"<root><device><X_RTSPPort>abc</X_RTSPPort></device></root>", 554},
      {"<root><device><X_RTSPPort>70000</X_RTSPPort></device></root>", 554},
      {"<root><device><X_RTSPPort>1554</X_RTSPPort></device></root>", 1554},
  };
  for (auto [xml, port] : ports) {
    auto p = ParseDeviceDescription(xml);
    ASSERT_TRUE(p) << xml;
    EXPECT_EQ(p->RtspPort, port) << xml;
  }
  // Empty text, non-XML, no device element, an unclosed device, or device as the root are all
  // refused.
  for (const char* bad : {"", "not xml", "<root><other/></root>", "<root><device>", "<device/>"})
    EXPECT_FALSE(ParseDeviceDescription(bad)) << bad;
}

TEST(DiscoverAnswer, FieldsKindsAndChoice) {
  // Fields are split on '|': field 3 is the kind, 5 the stream port, 8 the command port, 9 the
  // buffers. The empty address field takes the sender 0xC0A80105, which is 192.168.1.5.
  auto s = ParseDiscoverAnswer("Box|x|U||3000|||2001|16\r\n", 0xC0A80105, "box.lan");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Kind, "U");
  EXPECT_EQ(s->Address, "192.168.1.5");
  EXPECT_EQ(s->Sender, "192.168.1.5");
  EXPECT_EQ(s->StreamPort, 3000);
  EXPECT_EQ(s->CommandPort, 2001);
  EXPECT_EQ(s->Buffers, 16);
  EXPECT_EQ(s->HostName, "box.lan");
  TNetworkChoice c = ChooseDiscoveredServer(*s, false);
  EXPECT_EQ(c.Address, "192.168.1.5");
  EXPECT_EQ(c.Port, 3000);
  EXPECT_EQ(c.Buffers, 16);
  EXPECT_EQ(c.ServerAddress, "192.168.1.5");
  EXPECT_EQ(c.ServerPort, 2001);

  // Extra trailing fields are allowed. An empty command port gives -1, and with the true choice
  // ServerPort becomes 0.
  s = ParseDiscoverAnswer("Multi|x|M|239.1.2.3|1234||||1|extra|fields", 0x0A000001, "");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Address, "239.1.2.3");
  EXPECT_EQ(s->CommandPort, -1);
  c = ChooseDiscoveredServer(*s, true);
  EXPECT_EQ(c.Buffers, 2);  // 1 is too few
  EXPECT_EQ(c.ServerPort, 0);

  // CR LF in the name becomes one space and BEL is dropped. An unknown kind Q gives an empty Kind,
  // missing fields give "Unknown" and -1, and a bad host name gives "Unknown". An empty name field
  // fails the parse.
  s = ParseDiscoverAnswer("Evil\r\nName\x07|x|Q", 0x0A000001, "h\nost");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ServerName, "Evil Name");
  EXPECT_EQ(s->Kind, "");
  EXPECT_EQ(s->Address, "Unknown");
  EXPECT_EQ(s->HostName, "Unknown");
  EXPECT_EQ(s->StreamPort, -1);
  EXPECT_FALSE(ParseDiscoverAnswer("|x|U", 1, ""));
  EXPECT_FALSE(ParseDiscoverAnswer("", 1, ""));

  // Text that is not a number, or 70000, falls back to port 600. The group samples accept 224 and
  // 239 and refuse 240, unicast, three octets and an octet of 256.
  EXPECT_EQ(DiscoverPortFromText("700"), 700);
  EXPECT_EQ(DiscoverPortFromText("x"), 600);
  EXPECT_EQ(DiscoverPortFromText("70000"), 600);
  for (auto [text, ok] : {std::pair{"239.1.1.1", true}, {"224.0.0.1", true}, {"240.0.0.1", false},
                          {"192.168.1.1", false}, {"239.1.1", false}, {"239.1.1.256", false}})
    EXPECT_EQ(IsMulticastGroupText(text), ok) << text;
}

TEST(NetText, CleaningHeaderValuesAndAddresses) {
  // CleanNetText trims, turns CR LF into one space and drops BEL and ESC but keeps the rest. It
  // keeps valid UTF-8 and puts '?' for each byte of an invalid byte or of the C1 control C2 85.
  const std::pair<std::string, std::string> clean[] = {
      {"plain", "plain"},
      {"  trimmed  ", "trimmed"},
      {"line\r\nbreak", "line break"},
      {"bell\x07 and \x1b[31mescape", "bell and [31mescape"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad ? byte"},
      {"c1 \xC2\x85 control", "c1 ?? control"},
  };
  for (const auto& [in, out] : clean) EXPECT_EQ(CleanNetText(in), out) << in;
  EXPECT_EQ(CleanNetText(std::string(300, 'a'), 10).size(), 10u);
  EXPECT_EQ(CleanNetText("ab\xC3\xA9", 3), "ab");  // never cut inside a character

  const std::string answer = "HTTP/1.1 200 OK\r\nLOCATION: http://1.2.3.4/Desc.xml\r\nUSN: uuid:AbC::urn:x\r\n"
                             "CACHE-CONTROL: max-age=120\r\n";
  // Header names match regardless of case (LOCATION against "location:"), and the value stops at
  // the given terminator, so "::" gives the UDN alone. An absent header gives an empty string.
  EXPECT_EQ(HeaderValue(answer, "location:", "\r\n"), "http://1.2.3.4/Desc.xml");
  EXPECT_EQ(HeaderValue(answer, "usn:", "::"), "uuid:AbC");
  EXPECT_EQ(HeaderValue(answer, "server:", "\r\n"), "");
  // max-age is in seconds and returned in milliseconds, and no max-age means 1800 s. 4294968 s is
  // 4294968000 ms, just above 4294967295, so it and longer digit strings give -1.
  EXPECT_EQ(SsdpLifetimeMs(answer), 120000);
  EXPECT_EQ(SsdpLifetimeMs("no age"), 1800000);
  EXPECT_EQ(SsdpLifetimeMs("max-age=0\r\n"), 0);
  EXPECT_EQ(SsdpLifetimeMs("max-age=4294968\r\n"), -1);
  EXPECT_EQ(SsdpLifetimeMs("max-age=99999999999999999999999\r\n"), -1);

  // Host names and dotted addresses pass; empty text, a path, a space or a port are refused.
  for (auto [text, ok] : {std::pair{"192.168.1.2", true}, {"sat-box.lan", true}, {"", false},
                          {"evil.com/x", false}, {"a b", false}, {"host:554", false}})
    EXPECT_EQ(IsServerAddressText(text), ok) << text;
  // The search message's length is pinned at 118 bytes, so any change to its text shows here.
  EXPECT_EQ(SsdpSearchMessage().size(), 118u);
}

}  // namespace
}  // namespace orvane
