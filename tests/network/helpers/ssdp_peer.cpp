// A SAT>IP server's SSDP side for the discovery tests, on GSSDP: it
// announces "urn:ses-com:device:SatIPServer:1" with the given UDN and
// description location on an interface, answers searches, and says byebye
// when it ends (SIGTERM or SIGINT).
//
// usage: ssdp_peer IFACE UDN LOCATION [MAX_AGE]
// Prints "READY" once announced.
#include <glib-unix.h>
#include <libgssdp/gssdp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GMainLoop* g_loop = nullptr;
GSSDPResourceGroup* g_group = nullptr;

gboolean OnSignal(gpointer) {
  // Byebye for every resource, then let the messages leave before quitting.
  gssdp_resource_group_set_available(g_group, FALSE);
  g_timeout_add(300, [](gpointer) -> gboolean {
    g_main_loop_quit(g_loop);
    return G_SOURCE_REMOVE;
  }, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ssdp_peer IFACE UDN LOCATION [MAX_AGE]\n");
    return 2;
  }
  GError* error = nullptr;
  GSSDPClient* client = gssdp_client_new_full(argv[1], nullptr, 0, GSSDP_UDA_VERSION_1_0, &error);
  if (!client) {
    std::fprintf(stderr, "ssdp_peer: %s\n", error ? error->message : "no client");
    return 1;
  }
  g_group = gssdp_resource_group_new(client);
  if (argc > 4) gssdp_resource_group_set_max_age(g_group, static_cast<guint>(std::atoi(argv[4])));
  const std::string type = "urn:ses-com:device:SatIPServer:1";
  const std::string usn = std::string(argv[2]) + "::" + type;
  gssdp_resource_group_add_resource_simple(g_group, type.c_str(), usn.c_str(), argv[3]);
  gssdp_resource_group_set_available(g_group, TRUE);
  g_loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, OnSignal, nullptr);
  g_unix_signal_add(SIGINT, OnSignal, nullptr);
  // GSSDP sends its first announcements over the next moments; a byebye asked
  // for before they are out is dropped with them, so READY waits for them.
  g_timeout_add(1000, [](gpointer) -> gboolean {
    std::printf("READY\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
  }, nullptr);
  g_main_loop_run(g_loop);
  g_object_unref(g_group);
  g_object_unref(client);
  return 0;
}
