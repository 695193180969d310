// A SAT>IP-speaking RTSP server for the network tests, on GStreamer's RTSP
// server library. It serves a transport stream file as MP2T over RTP to the
// client ports a SETUP names, answers every SAT>IP URL ("/?src=...",
// "/stream=N?addpids=...") from one mount, adds the "com.ses.streamID"
// header, checks the SAT>IP query parameters it receives (400 when one is
// wrong) and sends SAT>IP signal reports as RTCP application packets to the
// client's RTCP port while a stream plays.
//
// usage: satip_server FILE PORT [SESSION_TIMEOUT_S]
// Prints "READY" when listening, then one line per request:
// "OPTIONS", "SETUP <query>", "PLAY <query>", "TEARDOWN", "BAD <why>".
#include <arpa/inet.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

int g_timeout = 60;
int g_rtcpFd = -1;
sockaddr_in g_rtcpTo{};
bool g_playing = false;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// SETUP goes to "/?query" and names the mount's stream; PLAY and TEARDOWN go
// to "/stream=ID?query" and name the whole (aggregate) media.
gchar* MakePath(GstRTSPClient*, const GstRTSPUrl* uri) {
  const bool session = uri->abspath && std::strncmp(uri->abspath, "/stream=", 8) == 0;
  return g_strdup(session ? "/satip" : "/satip/stream=0");
}

bool IsNumberList(const std::string& v, bool allowAll) {
  if (allowAll && v == "all") return true;
  if (v.empty()) return false;
  size_t start = 0;
  while (start <= v.size()) {
    size_t comma = v.find(',', start);
    std::string n = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos || std::atoi(n.c_str()) > 8191)
      return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// Checks the SAT>IP parameters of a query; empty when all is well.
std::string CheckQuery(const std::string& query, bool setup) {
  std::set<std::string> keys;
  std::string msys;
  size_t start = 0;
  while (start < query.size()) {
    size_t amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    start = amp == std::string::npos ? query.size() : amp + 1;
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return "no value: " + pair;
    std::string k = pair.substr(0, eq), v = pair.substr(eq + 1);
    if (!keys.insert(k).second) return "twice: " + k;
    if (k == "pids") {
      if (!IsNumberList(v, true)) return "bad pids " + v;
    } else if (k == "addpids" || k == "delpids") {
      if (!IsNumberList(v, false)) return "bad " + k + " " + v;
    } else if (k == "msys") {
      if (v != "dvbs" && v != "dvbs2" && v != "dvbc" && v != "dvbt" && v != "dvbt2") return "bad msys " + v;
      msys = v;
    } else if (k == "src") {
      if (std::atoi(v.c_str()) < 1 || std::atoi(v.c_str()) > 255) return "bad src " + v;
    } else if (k == "pol") {
      if (v != "h" && v != "v" && v != "l" && v != "r") return "bad pol " + v;
    } else if (k == "ro") {
      if (!v.empty() && v != "0.35" && v != "0.25" && v != "0.20") return "bad ro " + v;
    } else if (k == "plts") {
      if (v != "on" && v != "off") return "bad plts " + v;
    } else if (k == "fec") {
      static const std::set<std::string> kFec = {"", "12", "23", "34", "56", "78", "89", "35", "45", "910"};
      if (!kFec.count(v)) return "bad fec " + v;
    } else if (k == "mtype") {
      static const std::set<std::string> kM = {"qpsk", "8psk", "16qam", "32qam", "64qam", "128qam", "256qam"};
      if (!kM.count(v)) return "bad mtype " + v;
    } else if (k == "freq" || k == "sr" || k == "fe" || k == "bw" || k == "plp" || k == "specinv") {
      if (v.empty() || v.find_first_not_of("0123456789.") != std::string::npos) return "bad " + k + " " + v;
    } else {
      return "unknown parameter " + k;
    }
  }
  if (setup || keys.count("freq")) {
    if (!keys.count("freq") || msys.empty()) return "freq and msys are needed";
    if ((msys == "dvbs" || msys == "dvbs2") &&
        !(keys.count("src") && keys.count("pol") && keys.count("sr")))
      return "satellite needs src, pol and sr";
  }
  return {};
}

std::string QueryOf(GstRTSPContext* ctx) { return ctx->uri && ctx->uri->query ? ctx->uri->query : ""; }

GstRTSPStatusCode OnPreSetup(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
  const std::string q = QueryOf(ctx);
  if (std::string bad = CheckQuery(q, true); !bad.empty()) {
    Say("BAD " + bad);
    return GST_RTSP_STS_BAD_REQUEST;
  }
  Say("SETUP " + q);
  // Where the signal reports go: the client's RTCP port.
  gchar* transport = nullptr;
  if (gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_TRANSPORT, &transport, 0) == GST_RTSP_OK && transport) {
    const char* p = std::strstr(transport, "client_port=");
    if (p) {
      const char* dash = std::strchr(p, '-');
      if (dash) {
        g_rtcpTo.sin_family = AF_INET;
        g_rtcpTo.sin_port = htons(static_cast<uint16_t>(std::atoi(dash + 1)));
        const gchar* ip = gst_rtsp_connection_get_ip(gst_rtsp_client_get_connection(ctx->client));
        inet_pton(AF_INET, ip, &g_rtcpTo.sin_addr);
      }
    }
  }
  return GST_RTSP_STS_OK;
}

GstRTSPStatusCode OnPrePlay(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
  const std::string q = QueryOf(ctx);
  if (std::string bad = CheckQuery(q, false); !bad.empty()) {
    Say("BAD " + bad);
    return GST_RTSP_STS_BAD_REQUEST;
  }
  Say("PLAY " + q);
  g_playing = true;
  return GST_RTSP_STS_OK;
}

void OnOptions(GstRTSPClient*, GstRTSPContext*, gpointer) { Say("OPTIONS"); }
void OnTeardown(GstRTSPClient*, GstRTSPContext*, gpointer) {
  Say("TEARDOWN");
  g_playing = false;
}

void OnSendMessage(GstRTSPClient*, GstRTSPContext* ctx, GstRTSPMessage* response, gpointer) {
  if (ctx && ctx->session) gst_rtsp_message_add_header_by_name(response, "com.ses.streamID", "1");
}

void OnNewSession(GstRTSPClient*, GstRTSPSession* session, gpointer) { gst_rtsp_session_set_timeout(session, g_timeout); }

void OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer) {
  g_signal_connect(client, "pre-setup-request", G_CALLBACK(OnPreSetup), nullptr);
  g_signal_connect(client, "pre-play-request", G_CALLBACK(OnPrePlay), nullptr);
  g_signal_connect(client, "options-request", G_CALLBACK(OnOptions), nullptr);
  g_signal_connect(client, "teardown-request", G_CALLBACK(OnTeardown), nullptr);
  g_signal_connect(client, "send-message", G_CALLBACK(OnSendMessage), nullptr);
  g_signal_connect(client, "new-session", G_CALLBACK(OnNewSession), nullptr);
}

// One RTCP compound datagram: a receiver report, an SDES and the SAT>IP
// application packet "SES1" with the tuner report.
gboolean SendReport(gpointer) {
  if (!g_playing || g_rtcpTo.sin_port == 0) return G_SOURCE_CONTINUE;
  const std::string text = "ver=1.0;src=1;tuner=1,128,1,15,11953,h,dvbs,qpsk,off,0.35,27500,34;pids=0";
  uint8_t d[512] = {};
  size_t n = 0;
  // RR, no report blocks: 8 bytes, length 1.
  d[n++] = 0x80; d[n++] = 201; d[n++] = 0; d[n++] = 1;
  n += 4;
  // SDES with one CNAME item, padded to 16 bytes: length 3.
  d[n++] = 0x81; d[n++] = 202; d[n++] = 0; d[n++] = 3;
  n += 4;
  d[n++] = 1; d[n++] = 4; std::memcpy(d + n, "test", 4); n += 4; n += 2;
  // APP "SES1": 12-byte header, 2 bytes id, 2 bytes length, the text, padded.
  const size_t appStart = n;
  const size_t body = 4 + text.size();
  const size_t words = (12 + body + 3) / 4;
  d[n++] = 0x80; d[n++] = 204; d[n++] = static_cast<uint8_t>((words - 1) >> 8); d[n++] = static_cast<uint8_t>(words - 1);
  n += 4;
  std::memcpy(d + n, "SES1", 4); n += 4;
  d[n++] = 0; d[n++] = 0; d[n++] = static_cast<uint8_t>(text.size() >> 8); d[n++] = static_cast<uint8_t>(text.size());
  std::memcpy(d + n, text.data(), text.size());
  n = appStart + words * 4;
  sendto(g_rtcpFd, d, n, 0, reinterpret_cast<sockaddr*>(&g_rtcpTo), sizeof g_rtcpTo);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: satip_server FILE PORT [SESSION_TIMEOUT_S]\n");
    return 2;
  }
  if (argc > 3) g_timeout = std::atoi(argv[3]);
  // Every SAT>IP URL is the one mount's only stream.
  auto* klass = static_cast<GstRTSPClientClass*>(g_type_class_ref(GST_TYPE_RTSP_CLIENT));
  klass->make_path_from_uri = MakePath;

  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  gst_rtsp_server_set_service(server, argv[2]);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gchar* launch = g_strdup_printf(
      "( filesrc location=\"%s\" ! tsparse set-timestamps=true alignment=7 ! rtpmp2tpay name=pay0 pt=33 )", argv[1]);
  gst_rtsp_media_factory_set_launch(factory, launch);
  g_free(launch);
  gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_UDP);
  gst_rtsp_mount_points_add_factory(mounts, "/satip", factory);
  g_object_unref(mounts);
  g_signal_connect(server, "client-connected", G_CALLBACK(OnClientConnected), nullptr);
  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    std::fprintf(stderr, "satip_server: cannot listen on port %s\n", argv[2]);
    return 1;
  }
  g_rtcpFd = socket(AF_INET, SOCK_DGRAM, 0);
  g_timeout_add(200, SendReport, nullptr);
  Say("READY");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
