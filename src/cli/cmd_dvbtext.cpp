// orvane-cli dvbtext HEX [options]: decodes one DVB SI text field given as
// hex bytes (selector included) and prints the UTF-8 text and its table as
// JSON, or with --ansi the name in the system code page as hex.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "si/text/dvb_text.h"
#include "si/text/languages.h"
#include "si/text/text_convert.h"

namespace orvane::cli {

namespace {

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',') continue;
    int v = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

int RunDvbText(const Args& argsIn) {
  Args args = argsIn;
  TTextOptions o;
  std::string lang, codePage;
  TakeOption(args, "--lang", lang);
  const bool prefixed = TakeFlag(args, "--prefixed");
  const bool ansi = TakeFlag(args, "--ansi");
  o.AsAnsi = TakeFlag(args, "--as-ansi");
  o.AsISO6937 = TakeFlag(args, "--iso6937");
  o.Big5Old = TakeFlag(args, "--big5-old");
  if (TakeOption(args, "--codepage", codePage)) {
    try {
      o.SystemCodePage = std::stoi(codePage);
    } catch (...) {
      o.SystemCodePage = 0;
    }
    if (!IsSupportedCodePage(o.SystemCodePage)) {
      std::fprintf(stderr, "orvane-cli dvbtext: unsupported code page '%s'\n", codePage.c_str());
      return 2;
    }
  }
  std::string hex;
  for (const auto& a : args) {
    if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "orvane-cli dvbtext: unknown option '%s'\n", a.c_str());
      return 2;
    }
    hex += a;
  }
  std::vector<uint8_t> bytes;
  if (args.empty() || !ParseHex(hex, bytes)) {
    std::fprintf(stderr, "orvane-cli dvbtext: expected the text as hex bytes\n");
    return 2;
  }
  for (char& c : lang) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  lang = NormalizeLanguageCode(lang);
  if (ansi) {
    // The field is length-prefixed here, as in the channel scanner.
    std::string name = DecodeDvbTextAnsi(bytes, o);
    for (unsigned char c : name) std::printf("%02x", c);
    std::printf("\n");
    return 0;
  }
  TDvbText r = DecodeDvbText(bytes, prefixed ? kDvbTextLengthPrefixed : int(bytes.size()), lang, o);
  std::printf("{\"text\":\"%s\",\"selector\":[%u,%u,%u],\"count\":%d,\"consumed\":%zu,\"truncated\":%s}\n",
              JsonEscape(r.Text).c_str(), r.Selector.Table, r.Selector.Byte1, r.Selector.Byte2, r.Count,
              r.Consumed, r.Truncated ? "true" : "false");
  return 0;
}

}  // namespace

extern const TCommand kDvbtextCommand = {
    "dvbtext", "HEX [--lang L] [--prefixed|--ansi] [--iso6937] [--as-ansi] [--big5-old] [--codepage N]",
    "decodes a DVB SI text field", RunDvbText};

}  // namespace orvane::cli
