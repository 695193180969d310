#include "teletext/tele_charset.h"

#include <unicode/normalizer2.h>

#include <array>

namespace orvane::teletext {

namespace {

// The 13 positions a Latin national option subset replaces.
constexpr uint8_t kNationalPositions[13] = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E,
                                            0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};

// Latin national option subsets, indexed by set 1..13.
constexpr const char32_t* kNational[14] = {
    nullptr,
    U"£$@←½→↑#—¼‖¾÷",  // 1 English
    U"£$é°ç→↑#ùàòèì",  // 2 Italian
    U"#$§ÄÖÜ^_°äöüß",  // 3 German
    U"éïàëêùî#èâôûç",  // 4 French
    U"ç$¡áéíóú¿üñèà",  // 5 Portuguese/Spanish
    U"#ËČĆŽĐŠëčćžđš",  // 6 Serbian/Croatian/Slovenian
    U"#ůčťžýířéáěúš",  // 7 Czech/Slovak
    U"#¤ÉÄÖÅÜ_éäöåü",  // 8 Swedish/Finnish/Hungarian
    U"#ńąƵŚŁćóężśłź",  // 9 Polish
    U"₤ğİŞÖÇÜĞışöçü",  // 10 Turkish
    U"#¤ŢÂŞǍÍıţâşǎî",  // 11 Romanian (as the standard's table has it)
    U"#õŠÄÖŽÜÕšäöžü",  // 12 Estonian
    U"#$ŠėęŽčūšąųžį",  // 13 Lettish/Lithuanian
};

// Columns 4 to 7 (0x40..0x7F) of the non-Latin G0 sets.
constexpr const char32_t* kCyrillicSerbian = U"ЧАБЦДЕФГХИЈКЛМНОПЌРСТУВЃЉЊЗЋЖЂШЏчабцдефгхијклмнопќрстувѓљњзћжђш■";
constexpr const char32_t* kCyrillicRussian = U"ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЪЗШЭЩЧЫюабцдефгхийклмнопярстужвьъзшэщч■";
constexpr const char32_t* kCyrillicUkrainian = U"ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬІЗШЄЩЧЇюабцдефгхийклмнопярстужвьізшєщч■";
constexpr const char32_t* kGreek = U"ΐΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡʹΣΤΥΦΧΨΩΪΫάέήίΰαβγδεζηθικλμνξοπρςστυφχψωϊϋόύώ■";
// Columns 6 and 7 (0x60..0x7F) of the Hebrew set; 0x20..0x5F are the English set's.
constexpr const char32_t* kHebrewLower = U"אבגדהוזחטיךכלםמןנסעףפץצקרשת₪‖¾÷■";

// The Latin G2 set, 0x20..0x7F.
constexpr const char32_t* kLatinG2 =
    U" ¡¢£$¥#§¤‘“«←↑→↓"
    U"°±²³×µ¶·÷’”»¼½¾¿"
    U" `´ˆ˜¯˘˙¨.˚¸_˝˛ˇ"
    U"—¹®©™♪€‰α   ⅛⅜⅝⅞"
    U"ΩÆĐªĦ ĲĿŁØŒºÞŦŊŉ"
    U"ĸæđðħıĳŀłøœßþŧŋ■";

// The Cyrillic G2 set: the Latin one's symbols and diacritical marks, and
// in columns 6 and 7 the Latin letters the Cyrillic G0 sets lack.
constexpr const char32_t* kCyrillicG2 =
    U" ¡¢£ ¥#§ ‘“«←↑→↓"
    U"°±²³×µ¶·÷’”»¼½¾¿"
    U" `´ˆ˜¯˘˙¨.˚¸_˝˛ˇ"
    U"—¹®©™♪€‰ɑŁłß⅛⅜⅝⅞"
    U"DEFGIJKLNQRSUVWZ"
    U"defgijklnqrsuvwz";
// The Greek G2 set: Latin letters that look unlike any Greek one, and the
// accented capitals.
constexpr const char32_t* kGreekG2 =
    U" ab£ehi§:‘“k←↑→↓"
    U"°±²³xmnp÷’”t¼½¾x"
    U" `´ˆ˜¯˘˙¨.˚¸_˝˛ˇ"
    U"?¹®©™♪€‰ɑΊΎΏ⅛⅜⅝⅞"
    U"CDFGJLQRSUVWYZΆΉ"
    U"cdfgjlqrsuvwyzΈ■";

char32_t At(const char32_t* table, int index) { return table[index]; }

// Combining marks for the diacritics 1..15 of G2 column 4.
constexpr char32_t kMarks[16] = {0,      0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307,
                                 0x0308, 0x0323, 0x030A, 0x0327, 0x0332, 0x030B, 0x0328, 0x030C};

}  // namespace

uint32_t SetsForOption(int option) {
  static constexpr uint32_t kSets[8] = {
      1u << kSetEnglish | 1u << kSetPolish | 1u << kSetSerbianCroatianCyrillic,
      1u << kSetGerman,
      1u << kSetSwedishFinnishHungarian | 1u << kSetEstonian,
      1u << kSetItalian | 1u << kSetLettishLithuanian,
      1u << kSetFrench | 1u << kSetRussianBulgarian,
      1u << kSetPortugueseSpanish | 1u << kSetSerbianCroatianSlovenian | 1u << kSetHebrew | 1u << kSetUkrainian,
      1u << kSetCzechSlovak | 1u << kSetTurkish,
      1u << kSetRomanian | 1u << kSetGreek | 1u << kSetArabic,
  };
  return option >= 0 && option < 8 ? kSets[option] : 0;
}

uint8_t SetForDesignation(int d) {
  static constexpr std::array<uint8_t, 88> kTable = [] {
    std::array<uint8_t, 88> t{};
    const std::pair<int, uint8_t> entries[] = {
        {0, 1},   {1, 3},   {2, 8},   {3, 2},   {4, 4},   {5, 5},   {6, 7},   {7, 16},  {8, 9},   {9, 3},
        {10, 8},  {11, 2},  {12, 4},  {14, 7},  {16, 1},  {17, 3},  {18, 8},  {19, 2},  {20, 4},  {21, 5},
        {22, 10}, {29, 6},  {31, 11}, {32, 18}, {33, 3},  {34, 12}, {35, 13}, {36, 14}, {37, 19}, {38, 7},
        {54, 10}, {55, 16}, {64, 1},  {68, 4},  {71, 17}, {85, 15}, {87, 17}};
    for (const auto& [k, v] : entries) t[k] = v;
    return t;
  }();
  return d >= 0 && d < static_cast<int>(kTable.size()) ? kTable[d] : 0;
}

char32_t G0Char(uint8_t set, uint8_t code) {
  code &= 0x7F;
  if (code < 0x20) return U' ';
  if (set < 1 || set > kSetCount || set == kSetArabic) set = kSetEnglish;
  if (set <= kSetLettishLithuanian) {
    if (code == 0x7F) return U'■';
    for (int i = 0; i < 13; ++i)
      if (kNationalPositions[i] == code) return At(kNational[set], i);
    return code;
  }
  if (set == kSetHebrew) {
    if (code >= 0x60) return At(kHebrewLower, code - 0x60);
    for (int i = 2; i < 9; ++i)  // '#' and '$' stay
      if (kNationalPositions[i] == code) return At(kNational[kSetEnglish], i);
    return code;
  }
  if (code < 0x40) {
    // Columns 2 and 3 are ASCII but for a few letters of the Cyrillic sets
    // and the Greek quotation marks.
    if (code == 0x26 && set == kSetRussianBulgarian) return U'ы';
    if (code == 0x26 && set == kSetUkrainian) return U'ї';
    if (code == 0x3C && set == kSetGreek) return U'«';
    if (code == 0x3E && set == kSetGreek) return U'»';
    return code;
  }
  switch (set) {
    case kSetRussianBulgarian: return At(kCyrillicRussian, code - 0x40);
    case kSetUkrainian: return At(kCyrillicUkrainian, code - 0x40);
    case kSetSerbianCroatianCyrillic: return At(kCyrillicSerbian, code - 0x40);
    case kSetGreek: return At(kGreek, code - 0x40);
    default: return code;
  }
}

char32_t G2Char(uint8_t set, uint8_t code) {
  code &= 0x7F;
  if (code < 0x20) return U' ';
  switch (set) {
    case kSetRussianBulgarian:
    case kSetUkrainian:
    case kSetSerbianCroatianCyrillic: return At(kCyrillicG2, code - 0x20);
    case kSetGreek: return At(kGreekG2, code - 0x20);
    // The Arabic sets are drawn as Latin: their letters are contextual shapes
    // that Unicode keeps only as presentation forms.
    default: return At(kLatinG2, code - 0x20);
  }
}

char32_t Compose(char32_t base, int mark) {
  if (mark <= 0 || mark > 15) return base;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return base;
  const UChar32 c = nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(kMarks[mark]));
  return c < 0 ? base : static_cast<char32_t>(c);
}

char32_t SextantChar(uint8_t bits) {
  bits &= 0x3F;
  switch (bits) {
    case 0: return U' ';
    case 21: return U'\u258C';  // left half block
    case 42: return U'\u2590';  // right half block
    case 63: return U'\u2588';  // full block
    default: return static_cast<char32_t>(0x1FB00 + bits - 1 - (bits > 21) - (bits > 42));
  }
}

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace orvane::teletext
