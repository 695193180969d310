#pragma once
// JSON output of orvane-cli, built with nlohmann::json and always valid UTF-8:
// text from outside (stream names, languages, file names, channel lists) goes
// through ValidUtf8 or LanguageText before it is stored, and the writer
// replaces anything that still slipped through instead of failing.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::cli {

// Fields keep the order in which they were set.
using TJson = nlohmann::ordered_json;

enum class TJsonStyle {
  Compact,      // {"a":1,"b":[2,3]}
  Spaced,       // {"a": 1, "b": [2, 3]}
  ItemPerLine,  // an array, each item Spaced on a line of its own
};

std::string JsonText(const TJson& value, TJsonStyle style);
// Writes the text and a line break to standard output.
void PrintJson(const TJson& value, TJsonStyle style);

// The text with every byte that is not part of a well-formed UTF-8 sequence
// (a stray continuation byte, an overlong form, a surrogate, a code past
// U+10FFFF, a cut sequence) written as "\xHH".
std::string ValidUtf8(std::string_view text);
// An ISO 639 language code as shown: three ASCII letters as they are, an
// empty code as empty, anything else with each byte that is not a printable
// ASCII character written as "\xHH" (a damaged "\xE9ng" stays recognisable).
std::string LanguageText(std::string_view code);
// ValidUtf8(text) as a JSON string, or null when text is empty.
TJson TextOrNull(std::string_view text);

}  // namespace orvane::cli
