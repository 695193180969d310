// Any bytes, as text from outside (a service name, a language code, a file
// name) and as command-line arguments: the JSON written is always valid UTF-8
// and parses back, and the option parser never reads past its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_json.h"
#include "cli/cli_options.h"

using orvane::cli::TJson;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TJson j;
  j["text"] = orvane::cli::ValidUtf8(text);
  j["language"] = orvane::cli::LanguageText(text.substr(0, 3));
  j["raw"] = text;  // never cleaned: the writer itself must cope
  for (auto style : {orvane::cli::TJsonStyle::Compact, orvane::cli::TJsonStyle::Spaced}) {
    const std::string out = orvane::cli::JsonText(j, style);
    const TJson back = TJson::parse(out, nullptr, false);
    if (back.is_discarded() || back["text"] != j["text"]) std::abort();
  }

  // NUL-separated arguments against a table with every kind of option.
  static constexpr orvane::cli::TOption kOptions[] = {
      {"--pid", orvane::cli::TOptionKind::Value, "-p"},
      {"--json", orvane::cli::TOptionKind::Flag},
      {"--lang", orvane::cli::TOptionKind::Repeated},
  };
  static const orvane::cli::TSyntax kSyntax{kOptions, 0, 3, "FILE"};
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i)
    if (i == size || data[i] == 0) {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  orvane::cli::TParsedArgs parsed;
  std::string error;
  if (orvane::cli::ParseArgs(args, kSyntax, parsed, error) && parsed.Positional().size() > 3) std::abort();
  return 0;
}
