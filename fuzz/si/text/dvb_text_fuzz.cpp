// Fuzz target for the SI text decoders: DecodeDvbText with every option and
// language rule, DecodeDvbTextAnsi, and the code-page conversions. Besides
// reading nothing out of bounds, the decoders promise valid UTF-8 and a
// consumed count within the input; a broken promise aborts.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "si/text/code_pages.h"
#include "si/text/dvb_text.h"
#include "si/text/text_convert.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool ValidUtf8(const std::string& s) {
  return orvane::text_detail::IsValidUtf8({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  if (size < 2) return 0;
  // Byte 0: options; byte 1: language and length mode; the rest is the text.
  static const char* const kLanguages[] = {"", "rus", "bul", "ara", "gre", "heb", "tur", "ces",
                                           "pol", "hun", "ron", "chi", "jpn", "eng", "slv", "plk"};
  static const int kCodePages[] = {1252, 1251, 1250, 936, 950, 932, 949, 28605};
  const uint8_t flags = data[0];
  const uint8_t mode = data[1];
  std::span<const uint8_t> text(data + 2, size - 2);

  TTextOptions o;
  o.AsAnsi = flags & 1;
  o.AsISO6937 = flags & 2;
  o.Big5Old = flags & 4;
  o.SystemCodePage = kCodePages[(flags >> 3) & 7];
  const char* lang = kLanguages[mode & 15];
  int length;
  switch (mode >> 4 & 3) {
    case 0: length = kDvbTextLengthPrefixed; break;
    case 1: length = int(text.size()); break;
    case 2: length = int(text.size()) + (mode >> 6) * 50; break;  // past the end
    default: length = -int(mode >> 6); break;
  }
  TDvbText r = DecodeDvbText(text, length, lang, o);
  Check(ValidUtf8(r.Text));
  Check(r.Consumed <= text.size());
  Check(r.Count >= 1);

  std::string ansi = DecodeDvbTextAnsi(text, o);
  (void)ansi;

  const int cp = kCodePages[flags >> 5 & 7];
  std::string utf8 = CodePageToUtf8(text, cp);
  Check(ValidUtf8(utf8));
  std::string back = Utf8ToCodePage(utf8, cp);
  (void)back;
  std::string iso = CodePageToUtf8(text, kCodePageIso6937);
  Check(ValidUtf8(iso));

  std::string_view raw(reinterpret_cast<const char*>(text.data()), text.size());
  std::u16string wide = Utf8ToWide(raw);
  Check(WideToUtf8(wide) == SanitizeUtf8(raw));
  std::u16string wide2;
  for (size_t i = 0; i + 1 < text.size(); i += 2) wide2.push_back(char16_t(text[i] << 8 | text[i + 1]));
  Check(ValidUtf8(WideToUtf8(wide2)));
  std::u16string charset = DecodeCharsetText(text, flags);
  (void)charset;
  return 0;
}
