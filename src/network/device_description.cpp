/*
 * Reads a device description XML into a TDeviceDescription, and fetches that XML over HTTP.
 * FetchDescription passes the location through SplitHttpLocation and goes on only when the host is
 * a dotted address equal to the answering host. libcurl then streams the body through OnBody into
 * a TBody that enforces the byte cap. ParseDeviceDescription works on text given to it, so a
 * caller fetches first and parses the result.
 */
#include "network/device_description.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <pugixml.hpp>

#include "network/net_text.h"
#include "platform/sys/net_socket.h"

namespace orvane {

std::optional<TDeviceDescription> ParseDeviceDescription(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  // Only a "device" child of the document element counts; the root element's own name is not
  // checked.
  const pugi::xml_node device = root.child("device");
  if (!device) return std::nullopt;
  auto text = [&](const char* name) { return CleanNetText(device.child(name).text().as_string(), 256); };
  TDeviceDescription d;
  d.FriendlyName = text("friendlyName");
  d.ModelName = text("modelName");
  d.Manufacturer = text("manufacturer");
  d.PresentationURL = text("presentationURL");
  d.UDN = text("UDN");
  // "X_RTSPPort" may carry a namespace prefix ("satip:X_RTSPPort").
  pugi::xml_node port = device.child("X_RTSPPort");
  // The loop does not stop at a match, so with several prefixed port elements the last one wins;
  // the size test skips a name that is exactly ":X_RTSPPort", since it has no prefix.
  if (!port)
    for (pugi::xml_node c : device.children()) {
      const std::string_view n = c.name();
      if (n.size() > 11 && n.substr(n.size() - 11) == ":X_RTSPPort") port = c;
    }
  d.RtspPort = 554;
  if (port) {
    const std::string v = CleanNetText(port.text().as_string(), 16);
    int p = 0;
    auto res = std::from_chars(v.data(), v.data() + v.size(), p);
    // The whole cleaned text must be a number in 1..65535: "8554" is taken, while "+554", "554x",
    // "0" or "70000" leave 554. Blanks around the digits are already trimmed by CleanNetText.
    if (res.ec == std::errc() && res.ptr == v.data() + v.size() && p > 0 && p <= 65535) d.RtspPort = p;
  }
  return d;
}

bool SplitHttpLocation(std::string_view location, std::string& host, uint16_t& port) {
  if (!StartsWithNoCase(location, "http://")) return false;
  std::string_view rest = location.substr(7);
  // The authority ends at the first '/', '?' or '#', so a colon in the path is never read as a
  // port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;  // no user part
  const size_t colon = rest.find(':');
  host = std::string(rest.substr(0, colon));
  port = 80;
  if (colon != std::string_view::npos) {
    std::string_view p = rest.substr(colon + 1);
    unsigned v = 0;
    auto r = std::from_chars(p.data(), p.data() + p.size(), v);
    if (r.ec != std::errc() || r.ptr != p.data() + p.size() || v == 0 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
  }
  return !host.empty();
}

namespace {

// Collects the body up to Max bytes; TooLarge tells the cap apart from other transfer errors.
struct TBody {
  std::string Data;
  size_t Max = 0;
  bool TooLarge = false;
};

size_t OnBody(char* ptr, size_t size, size_t n, void* user) {
  auto* body = static_cast<TBody*>(user);
  const size_t bytes = size * n;
  // Returning a count other than the bytes given makes libcurl abort the transfer with a write
  // error.
  if (body->Data.size() + bytes > body->Max) {
    body->TooLarge = true;
    return 0;  // ends the transfer
  }
  body->Data.append(ptr, bytes);
  return bytes;
}

void InitCurl() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so call_once runs it a single time for all callers.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> FetchDescription(const std::string& location, uint32_t answering, const THttpLimits& limits,
                                            std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  std::string host;
  uint16_t port = 0;
  if (!SplitHttpLocation(location, host, port)) return fail("not an http location");
  const auto address = sys::ParseIPv4(host);
  // A host name never parses as an address, so only a dotted quad equal to the answering address
  // passes.
  if (!address || *address != answering)
    return fail("the location is not on the answering host " + sys::IPv4Text(answering));
  InitCurl();
  // The unique_ptr frees the handle on every return path below.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("no HTTP client");
  TBody body;
  body.Max = limits.MaxBytes;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, location.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.TimeoutMs));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.TimeoutMs));
  // MAXFILESIZE rejects a body whose announced length is over the cap before it arrives; OnBody
  // still enforces the cap when no length is announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE, static_cast<long>(limits.MaxBytes));
  // NOSIGNAL keeps libcurl's timeouts from using signals, which matters when this runs on a thread
  // other than the main one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(c);
  // Checked before rc, because an abort from OnBody also yields a non-OK rc; this way the size is
  // reported instead of a write error.
  if (body.TooLarge || rc == CURLE_FILESIZE_EXCEEDED) return fail("larger than " + std::to_string(limits.MaxBytes) + " bytes");
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Any status but 200 fails, including a redirect, which is not followed.
  if (status != 200) return fail("HTTP status " + std::to_string(status));
  return std::move(body.Data);
}

}  // namespace orvane
