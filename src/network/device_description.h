#pragma once
// The SAT>IP device description: an XML document fetched over HTTP from the
// location an SSDP answer names. Fetched only over http, only from the host
// that answered, without redirects or proxies, with a size cap and a
// timeout; read with pugixml.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct TDeviceDescription {
  std::string FriendlyName;
  std::string ModelName;
  std::string Manufacturer;
  std::string PresentationURL;
  std::string UDN;
  int RtspPort = 554;  // "X_RTSPPort" (554 when absent or not a number)
};

// Nothing when the text is no XML or has no root child "device". Texts are
// cleaned of control characters.
std::optional<TDeviceDescription> ParseDeviceDescription(std::string_view xml);

struct THttpLimits {
  int TimeoutMs = 5000;
  size_t MaxBytes = 64 * 1024;
};

// GET of location, which must be "http://A.B.C.D[:port]/..." with A.B.C.D the
// address that answered. Nothing (and why in error) otherwise, on any status
// but 200, on a redirect, past the size cap or the timeout.
std::optional<std::string> FetchDescription(const std::string& location, uint32_t answeringAddress,
                                            const THttpLimits& limits, std::string* error = nullptr);

// Host and port of an "http://" location; false when it is not one.
bool SplitHttpLocation(std::string_view location, std::string& host, uint16_t& port);

}  // namespace orvane
