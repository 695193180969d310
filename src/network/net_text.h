#pragma once
// Text that arrives from the network (server names, answer fields, headers)
// before it may reach a file, a log or a dialog.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// Removes CR, LF and every other control character (bytes below 0x20 and
// 0x7F), trims blanks at both ends and cuts the text to maxBytes (never
// inside a UTF-8 sequence). Invalid UTF-8 bytes become '?'.
std::string CleanNetText(std::string_view text, size_t maxBytes = 256);

// The value of a header in an SSDP text: the text after name (found in the
// lower-cased text, so without regard to case; the value keeps its case) up
// to terminator (or the end), trimmed. Empty when the name is absent.
std::string HeaderValue(std::string_view text, std::string_view name, std::string_view terminator);

// Whether a server address as the user or a peer gives it may be stored: a
// dotted quad or a host name of letters, digits, '-' and '.' only.
bool IsServerAddressText(std::string_view text);

// ASCII lower case.
std::string LowerAscii(std::string_view text);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace orvane
