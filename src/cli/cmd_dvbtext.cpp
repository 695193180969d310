// orvane-cli dvbtext HEX [options]: decodes one DVB SI text field given as
// hex bytes (selector included) and prints the UTF-8 text and its table as
// JSON, or with --ansi the name in the system code page as hex.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_json.h"
#include "si/text/dvb_text.h"
#include "si/text/languages.h"
#include "si/text/text_convert.h"

namespace orvane::cli {

extern const TCommand kDvbtextCommand;

namespace {

constexpr TOption kOptions[] = {
    {"--lang", TOptionKind::Value},  {"--prefixed", TOptionKind::Flag}, {"--ansi", TOptionKind::Flag},
    {"--as-ansi", TOptionKind::Flag}, {"--iso6937", TOptionKind::Flag},  {"--big5-old", TOptionKind::Flag},
    {"--codepage", TOptionKind::Value},
};
// The hex bytes may be split over several arguments ("10 00 02" or 10 00 02).
const TSyntax kSyntax{kOptions, 1, 4096, "HEX"};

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

int RunDvbText(const TParsedArgs& args) {
  TTextOptions o;
  std::string lang = args.Value("--lang").value_or("");
  const bool prefixed = args.Has("--prefixed");
  const bool ansi = args.Has("--ansi");
  o.AsAnsi = args.Has("--as-ansi");
  o.AsISO6937 = args.Has("--iso6937");
  o.Big5Old = args.Has("--big5-old");
  if (auto codePage = args.Value("--codepage")) {
    int value = 0;
    auto [end, ec] = std::from_chars(codePage->data(), codePage->data() + codePage->size(), value);
    if (ec != std::errc() || end != codePage->data() + codePage->size() || !IsSupportedCodePage(value))
      return UsageError(kDvbtextCommand, "unsupported code page '" + *codePage + "'");
    o.SystemCodePage = value;
  }
  if (prefixed && ansi) return UsageError(kDvbtextCommand, "--prefixed and --ansi exclude each other");
  std::string hex;
  for (const auto& a : args.Positional()) hex += a;
  std::vector<uint8_t> bytes;
  if (!ParseHex(hex, bytes)) return UsageError(kDvbtextCommand, "expected the text as hex bytes");
  for (char& c : lang) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  lang = NormalizeLanguageCode(lang);
  if (ansi) {
    // The field is length-prefixed here, as in the channel scanner.
    std::string name = DecodeDvbTextAnsi(bytes, o);
    for (unsigned char c : name) std::printf("%02x", c);
    std::printf("\n");
    return kExitDone;
  }
  TDvbText r = DecodeDvbText(bytes, prefixed ? kDvbTextLengthPrefixed : int(bytes.size()), lang, o);
  TJson j;
  j["text"] = ValidUtf8(r.Text);
  j["selector"] = {r.Selector.Table, r.Selector.Byte1, r.Selector.Byte2};
  j["count"] = r.Count;
  j["consumed"] = r.Consumed;
  j["truncated"] = r.Truncated;
  PrintJson(j, TJsonStyle::Compact);
  return kExitDone;
}

}  // namespace

extern const TCommand kDvbtextCommand = {
    "dvbtext", "HEX [--lang L] [--prefixed|--ansi] [--iso6937] [--as-ansi] [--big5-old] [--codepage N]",
    "decodes a DVB SI text field", &kSyntax, false, RunDvbText};

}  // namespace orvane::cli
