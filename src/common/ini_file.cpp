/*
 * Parses INI text into an ordered list of sections, each holding its lines in file order, and
 * writes it back with comments, blank lines and unrecognised lines kept verbatim. Each section
 * keeps a map from ASCII-folded key to the position of its first line with that key, and the
 * document keeps a map from folded section name to section position. Every edit that shifts
 * positions rebuilds the matching map. LoadFromFile reads and size-checks the file, then hands the
 * text to LoadFromString, and SaveToFile serialises through ToString. The typed readers and
 * writers all go through Find and WriteString, adding number parsing and formatting that ignore
 * the locale.
 */
#include "common/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/sys/unique_fd.h"

namespace orvane {
namespace {

// LoadFromString checks for this mark at the very start of the text and strips it, and ToString
// puts it back.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces, tabs and NUL bytes from both ends. Other whitespace such as CR stays, so
// LoadFromString splits lines before it trims them.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// A name can be written only when reading it back gives the same name.
bool ValidKey(std::string_view key) {
  // The reader trims keys, so a key with outer blanks would not read back the same: " a" returns
  // as "a".
  if (key.empty() || key != Trim(key)) return false;
  // On reload, '=' would end the key early, and a line break would split the line in two.
  if (key.find_first_of("=\r\n") != std::string_view::npos) return false;
  // On reload, a key starting with '[' could read back as a header, and one starting with ';' or
  // '#' as a comment.
  return key.front() != '[' && key.front() != ';' && key.front() != '#';
}

// An empty name is allowed and means the unnamed section. A ']' is refused because the reader ends
// the header at the first one, and outer blanks are refused because the reader trims them.
bool ValidSectionName(std::string_view name) {
  return name == Trim(name) && name.find_first_of("]\r\n") == std::string_view::npos;
}

// Line breaks inside a value would split the file into new lines (and new
// sections); they become blanks, like any text a single-line field shows.
std::string CleanValue(std::string_view value) {
  // Example: "a\r\nb " becomes "a  b", with two blanks inside and the trailing blank trimmed, just
  // as the reader would trim it.
  std::string v(value);
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  return std::string(Trim(v));
}

// Must be called right after the failing call, before anything else can change errno.
std::string ErrnoText(const char* what, const std::string& path) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(errno);
}

}  // namespace

// Only A to Z change. Bytes of UTF-8 sequences lie above 0x7F and pass through untouched, so
// non-ASCII letters differing in case stay distinct.
std::string FoldCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Uses the same folding as FoldCase, but compares byte by byte without building copies.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Accepts an optional sign, then decimal digits, or hex digits after "0x", "0X" or "$". A prefix
// needs at least one digit after it: "0x" alone stays base 10 and fails on the 'x'. The magnitude
// is parsed unsigned and the sign is applied afterwards.
std::optional<int64_t> ParseInteger(std::string_view text) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // from_chars into an unsigned type rejects a second sign, so "--5" fails. A magnitude wider than
  // 64 bits returns an error code.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // A negative magnitude may exceed the positive limit by one. "-9223372036854775808" has
    // magnitude 2^63 and maps to the minimum, which negating an int64_t cannot produce.
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<double> ParseFloat(std::string_view text, char decimalSeparator) {
  std::string s(Trim(text));
  // from_chars refuses a leading '+', so one is dropped here. A '-' is left for from_chars to
  // handle.
  if (!s.empty() && s.front() == '+') s.erase(0, 1);
  if (s.empty()) return std::nullopt;
  if (decimalSeparator != '.') {
    // The locale's separator, or a point written under another locale.
    if (s.find(decimalSeparator) != std::string::npos && s.find('.') != std::string::npos) return std::nullopt;
    // Example with ',': "1,5" becomes "1.5". "1.234,5" was already refused above because it mixes
    // both marks.
    for (char& c : s)
      if (c == decimalSeparator) c = '.';
  }
  double v = 0;
  // The general format takes fixed and scientific forms but not hexadecimal ones. Infinities and
  // NaN that from_chars accepts are refused by the isfinite test.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string FormatFloat(double value, char decimalSeparator) {
  char buf[64];
  // to_chars without a format gives the shortest text that parses back to the same double: 0.1
  // gives "0.1" and 1.0 gives "1". If it fails, the result is empty.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (decimalSeparator != '.')
    for (char& c : s)
      if (c == '.') c = decimalSeparator;
  return s;
}

// ---------------------------------------------------------------------------

void TIniFile::TSection::Reindex() {
  // Rebuilds the map from scratch after lines are inserted or removed. emplace keeps the first
  // line for each folded key, the same rule the loader uses for duplicates.
  Index.clear();
  for (size_t i = 0; i < Lines.size(); ++i)
    if (!Lines[i].Key.empty()) Index.emplace(FoldCase(Lines[i].Key), i);
}

// The load result is dropped here. A caller sees a failure only through LastError(), and a missing
// file only as an empty document.
TIniFile::TIniFile(std::string path) : path_(std::move(path)) { LoadFromFile(path_); }

TIniFile::TLoadResult TIniFile::LoadFromFile(const std::string& path) {
  // The document is emptied and path_ is set before any check. So a failed or missing load leaves
  // an empty document that Save would write to this path.
  Clear();
  lastError_.clear();
  path_ = path;
  sys::TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    // A missing file, or a missing folder on the way to it, is not an error: LastError stays
    // empty.
    if (errno == ENOENT || errno == ENOTDIR) return TLoadResult::Missing;
    lastError_ = ErrnoText("cannot open", path);
    return TLoadResult::Failed;
  }
  struct stat st {};
  // The check runs on the opened descriptor, so a folder or other non-regular file that opened is
  // rejected rather than read.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    lastError_ = "not a regular file: \"" + path + "\"";
    return TLoadResult::Failed;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    lastError_ = "file too large: \"" + path + "\"";
    return TLoadResult::Failed;
  }
  std::string text;
  char buf[65536];
  // read may return fewer bytes than asked. The loop runs until it returns 0 and retries calls
  // interrupted by a signal.
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = ErrnoText("cannot read", path);
      return TLoadResult::Failed;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxFileSize) {  // grew while being read
      lastError_ = "file too large: \"" + path + "\"";
      return TLoadResult::Failed;
    }
  }
  LoadFromString(text);
  return TLoadResult::Ok;
}

bool TIniFile::SaveToFile(const std::string& path) const {
  // The method is const yet records the outcome, because lastError_ is mutable. A success clears
  // an earlier error.
  std::string error;
  bool ok = WriteFileAtomically(path, ToString(), &error);
  lastError_ = ok ? std::string() : error;
  return ok;
}

void TIniFile::LoadFromString(std::string_view text) {
  Clear();
  // substr clamps its length, so a text shorter than the mark simply compares unequal.
  bom_ = text.substr(0, kBom.size()) == kBom;
  if (bom_) text.remove_prefix(kBom.size());
  TSection* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    // CRLF, a lone CR and a lone LF each end a line. ToString writes LF only, so saving normalises
    // line ends.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end;
    // Steps over the terminator: two bytes for CRLF, one otherwise. A last line without a
    // terminator leaves pos at text.size() and ends the loop.
    if (pos < text.size()) pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;

    std::string_view line = Trim(raw);
    // A header is any trimmed line that starts with '[' and contains a ']'; text after the first
    // ']' is dropped. A repeated name, in any case, reuses the earlier section, and separate=false
    // keeps loading from inserting blank lines.
    if (!line.empty() && line.front() == '[') {
      size_t close = line.find(']');
      if (close != std::string_view::npos) {
        current = &SectionFor(Trim(line.substr(1, close - 1)), false);
        continue;
      }
    }
    // Lines before the first header go to the unnamed section, which is created only when such a
    // line exists.
    if (!current) current = &SectionFor("", false);
    size_t eq = line.find('=');
    std::string_view key = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(0, eq));
    // Comments, blank lines, lines without '=' and lines with an empty key are kept raw and
    // untrimmed under an empty Key, so ToString reproduces them exactly.
    if (line.empty() || line.front() == ';' || line.front() == '#' || key.empty()) {
      current->Lines.push_back({std::string(), std::string(raw)});
      continue;
    }
    // The position is read before push_back, so it points at the line pushed next.
    current->Index.emplace(FoldCase(key), current->Lines.size());  // first one wins
    // Key and value are stored trimmed, so "a = 1 " is written back as "a=1".
    current->Lines.push_back({std::string(key), std::string(Trim(line.substr(eq + 1)))});
  }
}

std::string TIniFile::ToString() const {
  std::string out;
  for (const auto& s : sections_) {
    // Every section gets a header except a leading unnamed one. An unnamed section created later,
    // after a header, is written as "[]", which reads back as the unnamed section.
    if (!s.Name.empty() || &s != &sections_.front()) out += "[" + s.Name + "]\n";
    for (const auto& l : s.Lines) {
      if (l.Key.empty()) {
        out += l.Value;
      } else {
        out += l.Key;
        out += '=';
        out += l.Value;
      }
      // Every line ends with LF, the last one included.
      out += '\n';
    }
  }
  // A text that itself begins with a byte order mark gets one in front, so
  // that reading strips the added one and the text stays as it was.
  if (bom_ || out.starts_with(kBom)) out.insert(0, kBom);
  return out;
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
  auto it = sectionIndex_.find(FoldCase(name));
  // The returned pointer stays valid only until sections_ is resized.
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

TIniFile::TSection* TIniFile::FindSection(std::string_view name) {
  auto it = sectionIndex_.find(FoldCase(name));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

TIniFile::TSection& TIniFile::SectionFor(std::string_view name, bool separate) {
  // An existing section is reused and keeps its first spelling.
  if (TSection* s = FindSection(name)) return *s;
  // Keep a blank line between the last section and a new one.
  if (separate && !sections_.empty() && !name.empty()) {
    auto& last = sections_.back().Lines;
    if (!last.empty() && !(last.back().Key.empty() && Trim(last.back().Value).empty()))
      last.push_back({std::string(), std::string()});
  }
  // The index entry is made before push_back, so it records the new section's position.
  sectionIndex_.emplace(FoldCase(name), sections_.size());
  sections_.push_back(TSection{std::string(name), {}, {}});
  // The reference is invalidated when the next section is added, because sections_ may reallocate.
  return sections_.back();
}

void TIniFile::ReindexSections() {
  // Needed after an erase, because every later section moves down by one.
  sectionIndex_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) sectionIndex_.emplace(FoldCase(sections_[i].Name), i);
}

// Both lookups fold case. With duplicate keys, the value of the first one is returned.
std::optional<std::string> TIniFile::Find(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  if (!s) return std::nullopt;
  auto it = s->Index.find(FoldCase(key));
  if (it == s->Index.end()) return std::nullopt;
  return s->Lines[it->second].Value;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  auto v = Find(section, key);
  // A key that exists with an empty value returns the empty string, not def.
  return v ? *v : std::string(def);
}

int64_t TIniFile::ReadInt64(std::string_view section, std::string_view key, int64_t def) const {
  auto v = Find(section, key);
  if (!v) return def;
  // A value that is not a whole integer, such as "12abc" or "", gives def.
  return ParseInteger(*v).value_or(def);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  auto v = Find(section, key);
  if (!v) return def;
  auto n = ParseInteger(*v);
  if (!n) return def;
  // Hexadecimal values are bit patterns ("$FFFFFFFF" is -1, as it was written).
  std::string_view t = Trim(*v);
  // Any 'x', 'X' or '$' marks the text as hex. ParseInteger already accepted the text, so these
  // characters can only come from the prefix.
  bool hex = t.find_first_of("xX$") != std::string_view::npos;
  // Example: "$FFFFFFFF" parses to 4294967295, which is above the int32 maximum but within uint32,
  // so it is reinterpreted as -1. The decimal text "4294967295" falls through and gives def.
  if (hex && *n > std::numeric_limits<int32_t>::max() && *n <= std::numeric_limits<uint32_t>::max())
    return static_cast<int32_t>(static_cast<uint32_t>(*n));
  // Decimal values outside int32, and hex values above 32 bits, give def.
  if (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) return def;
  return static_cast<int32_t>(*n);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // The default is passed as 1 or 0, so an unparsable value returns the caller's own default. Any
  // non-zero number, such as "2" or "-1", reads as true, while "yes" gives def.
  return ReadInt64(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double def, char sep) const {
  auto v = Find(section, key);
  if (!v) return def;
  // A value that contains both the given separator and a point is refused and gives def.
  return ParseFloat(*v, sep).value_or(def);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Invalid names are dropped silently, because writing them would not read back as the same name.
  // The caller gets no report.
  if (!ValidSectionName(section) || !ValidKey(key)) return;
  // A missing section is created at the end, after a blank separator line.
  TSection& s = SectionFor(section);
  auto it = s.Index.find(FoldCase(key));
  if (it != s.Index.end()) {
    // An existing key keeps its spelling and its position; only the value changes.
    s.Lines[it->second].Value = CleanValue(value);
    return;
  }
  // New keys go after the last key of the section, before trailing blank
  // lines that separate it from the next one.
  size_t at = s.Lines.size();
  // Finds the slot just after the last keyed line, so comments and blanks that follow it stay
  // below the new key. Example: lines [a=1, ;note, blank] give at=1.
  for (size_t i = s.Lines.size(); i > 0; --i)
    if (!s.Lines[i - 1].Key.empty()) {
      at = i;
      break;
    }
  // at still equals size only when the last line is a key or there are no keys. Only the no-key
  // case backs up, over trailing blank lines.
  if (at == s.Lines.size())
    while (at > 0 && s.Lines[at - 1].Key.empty() && Trim(s.Lines[at - 1].Value).empty()) --at;
  s.Lines.insert(s.Lines.begin() + static_cast<ptrdiff_t>(at), TLine{std::string(key), CleanValue(value)});
  // The insert shifted later lines down by one, so Index positions must be rebuilt.
  s.Reindex();
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  // std::to_string writes plain decimal, which ParseInteger reads back.
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  // Written as "1" or "0", which ReadBool reads back.
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteFloat(std::string_view section, std::string_view key, double value, char sep) {
  WriteString(section, key, FormatFloat(value, sep));
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return Find(section, key).has_value();
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> r;
  for (const auto& s : sections_)
    if (!s.Name.empty()) r.push_back(s.Name);
  return r;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> r;
  if (const TSection* s = FindSection(section))
    for (const auto& l : s->Lines)
      if (!l.Key.empty()) r.push_back(l.Key);
  return r;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> r;
  if (const TSection* s = FindSection(section))
    for (const auto& l : s->Lines)
      if (!l.Key.empty()) r.emplace_back(l.Key, l.Value);
  return r;
}

void TIniFile::EraseSection(std::string_view section) {
  // The section's lines go with it, comments included.
  auto it = sectionIndex_.find(FoldCase(section));
  if (it == sectionIndex_.end()) return;
  sections_.erase(sections_.begin() + static_cast<ptrdiff_t>(it->second));
  ReindexSections();
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  TSection* s = FindSection(section);
  if (!s) return;
  std::string folded = FoldCase(key);
  auto& lines = s->Lines;
  size_t before = lines.size();
  // Removes every line with this key, including duplicates that the index ignored.
  std::erase_if(lines, [&](const TLine& l) { return !l.Key.empty() && FoldCase(l.Key) == folded; });
  // Reindexes only when a line was removed, because that moved the positions of later lines.
  if (lines.size() != before) s->Reindex();
}

void TIniFile::Clear() {
  // path_ and lastError_ are kept; only the content and the byte-order flag are reset.
  sections_.clear();
  sectionIndex_.clear();
  bom_ = false;
}

}  // namespace orvane
