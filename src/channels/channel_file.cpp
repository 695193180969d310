/*
 * Converts between the channel record file image and TStoredChannel values, translates texts
 * between an 8-bit code page and UTF-8, encodes the stream-location companion text, and supplies
 * the POSIX file operations a save uses. ParseChannelFile checks the 7-byte header, then decodes
 * each full 132-byte block with DecodeStoredChannel; EncodeStoredChannel writes the same layout
 * back. Code page tables are built on first use per code page name and cached for the life of the
 * process under a mutex. SaveFileAtomically writes a synced temporary file beside the resolved
 * target and renames it over that target.
 */
#include "channels/channel_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "common/atomic_file.h"
#include "common/byte_reader.h"
#include "platform/sys/unique_fd.h"

namespace orvane {

namespace {

constexpr uint8_t kMagic[4] = {'B', '2', 'C', '2'};
constexpr size_t kRootSlot = kTuningRecordSize;          // 52
constexpr size_t kNameSlot = kRootSlot + kTextSlotSize;  // 78
constexpr size_t kCategorySlot = kNameSlot + kTextSlotSize;  // 104
constexpr size_t kReserved130 = kCategorySlot + kTextSlotSize;  // 130
// Ties the layout together: the 52-byte tuning record plus three 26-byte slots end at 130, and the
// 2 reserved bytes make 132, so changing a slot or record size without adjusting the record size
// fails to compile.
static_assert(kReserved130 + 2 == kStoredChannelSize);

// Largest "channels.dat" accepted (about half a million tracks).
constexpr uintmax_t kMaxChannelFileSize = 64ull << 20;

// A 26-byte text slot: a length byte and up to 25 bytes of text.
void WriteSlot(std::span<uint8_t> slot, std::string_view text) {
  TByteWriter w(slot);
  // Text beyond 25 bytes is cut here. For a 30-byte name the slot stores length 25 and the first
  // 25 bytes; the remaining 5 are placed by SpillIntoSlot.
  const size_t n = std::min(text.size(), kTextSlotChars);
  w.U8(uint8_t(n));
  w.Text(text.substr(0, n));
}

// Appends up to (24 - L) further name bytes into the tail of a slot whose
// length byte is L (a length byte after the text, then the bytes); returns
// how many were taken.
size_t SpillIntoSlot(std::span<uint8_t> slot, std::string_view rest) {
  const size_t len = slot[0];
  // A slot with length L uses bytes 0..L. The spill's count byte goes at L+1 and its text follows,
  // so at most 26 - (L + 2) = 24 - L bytes fit. Example: root "Astra" (L = 5) takes 19 spill bytes
  // at offsets 7..25. With L of 24 or more there is no room for a count byte plus one text byte.
  if (rest.empty() || len >= 24) return 0;
  const size_t count = std::min(rest.size(), 24 - len);
  TByteWriter w(slot.subspan(len + 1));
  w.U8(uint8_t(count));
  w.Text(rest.substr(0, count));
  return count;
}

std::string ReadSlot(TByteReader slot, int* clamped) {
  size_t n = slot.U8();
  // A length byte above 25 would read into the next slot. It is cut to 25 and counted, so
  // ParseChannelFile can report it in ClampedLengths.
  if (n > kTextSlotChars) {
    n = kTextSlotChars;
    if (clamped) ++*clamped;
  }
  return slot.Text(n);
}

void ReadSpill(TByteReader slot, std::string& name) {
  const size_t len = slot.U8();
  // These guards mirror SpillIntoSlot: a full slot has no tail, a count of 0 adds nothing, and len
  // + count must stay below 25 so the text ends inside the 26-byte slot.
  if (len >= kTextSlotChars) return;
  slot.Skip(len);
  const size_t count = slot.U8();
  if (count == 0 || len + count >= kTextSlotChars) return;
  name += slot.Text(count);
}

}  // namespace

// The version is split high byte first, so 0x0108 becomes the bytes 0x01, 0x08.
std::array<uint8_t, kChannelFileHeaderSize> ChannelFileHeader() {
  return {4, kMagic[0], kMagic[1], kMagic[2], kMagic[3], uint8_t(kChannelFileVersion >> 8),
          uint8_t(kChannelFileVersion & 0xFF)};
}

bool CheckChannelFileHeader(std::span<const uint8_t> h) {
  TByteReader r(h);
  const uint8_t length = r.U8();
  const std::span<const uint8_t> magic = r.Bytes(4);
  const uint16_t version = r.U16();  // big-endian, unlike the records
  // Ok() is tested first, so memcmp never runs on a magic span from a read that ran past a short
  // input. The version is only a minimum: any later version is accepted.
  return r.Ok() && length == 4 && std::memcmp(magic.data(), kMagic, 4) == 0 && version >= kChannelFileMinVersion;
}

size_t StoredNameCapacity(size_t rootLen, size_t categoryLen) {
  rootLen = std::min(rootLen, kTextSlotChars);
  categoryLen = std::min(categoryLen, kTextSlotChars);
  // The name slot holds 25 bytes, and each of the root and category tails adds 24 - length when
  // that length is below 24. Example: root "Root" (4) and category "Standard" (8) give 25 + 20 +
  // 16 = 61. Two empty texts give the maximum, 73.
  size_t cap = kTextSlotChars;
  if (rootLen < 24) cap += 24 - rootLen;
  if (categoryLen < 24) cap += 24 - categoryLen;
  return cap;
}

void EncodeStoredChannel(const TStoredChannel& ch, std::span<uint8_t, kStoredChannelSize> out) {
  // Zero-filling writes the unused slot tails and the two reserved bytes as zeros, so no bytes
  // from an earlier record remain in the output span.
  std::fill(out.begin(), out.end(), uint8_t(0));
  WriteTuningRecord(ch.Rec, out.first<kTuningRecordSize>());
  auto root = out.subspan(kRootSlot, kTextSlotSize);
  auto name = out.subspan(kNameSlot, kTextSlotSize);
  auto category = out.subspan(kCategorySlot, kTextSlotSize);
  // Root and category must hold their own length bytes before SpillIntoSlot reads slot[0] to find
  // where their tail begins, so these writes come before the spill.
  WriteSlot(root, ch.Root);
  WriteSlot(category, ch.Category);
  WriteSlot(name, ch.Name);
  // rest is the part of the name past its first 25 bytes. It fills the root tail first, then the
  // category tail; whatever still remains is dropped.
  std::string_view rest = std::string_view(ch.Name).substr(std::min(ch.Name.size(), kTextSlotChars));
  rest.remove_prefix(SpillIntoSlot(root, rest));
  SpillIntoSlot(category, rest);
}

TStoredChannel DecodeStoredChannel(std::span<const uint8_t, kStoredChannelSize> in, int* clamped) {
  TStoredChannel ch;
  ch.Rec = ReadTuningRecord(in.first<kTuningRecordSize>());
  // A second reader over the whole record skips the tuning record so the three slots can be split
  // off in file order: root, name, category.
  TByteReader r(in);
  r.Skip(kTuningRecordSize);
  const TByteReader root = r.Sub(kTextSlotSize);
  const TByteReader name = r.Sub(kTextSlotSize);
  const TByteReader category = r.Sub(kTextSlotSize);
  ch.Root = ReadSlot(root, clamped);
  ch.Name = ReadSlot(name, clamped);
  ch.Category = ReadSlot(category, clamped);
  // Spills are looked for only when the name slot's length byte is exactly 25. A shorter name
  // never spilled, so any bytes left in the root or category tails are ignored.
  if (name.PeekU8() == kTextSlotChars) {
    ReadSpill(root, ch.Name);
    ReadSpill(category, ch.Name);
  }
  return ch;
}

std::optional<std::vector<TStoredChannel>> ParseChannelFile(std::span<const uint8_t> data, TChannelFileStats* stats) {
  TChannelFileStats local;
  // When the caller passes no stats, counting goes into a local object, so the code below never
  // checks for null.
  TChannelFileStats& st = stats ? *stats : local;
  st = {};
  TByteReader r(data);
  // The stats are reset before the header check, so a caller that gets nullopt sees HeaderOk false
  // and all counts zero.
  if (!CheckChannelFileHeader(r.Bytes(kChannelFileHeaderSize))) return std::nullopt;
  st.HeaderOk = true;
  std::vector<TStoredChannel> out;
  out.reserve(r.Remaining() / kStoredChannelSize);
  // Only whole records are decoded; a trailing fragment shorter than 132 bytes is left unread and
  // reported in TrailingBytes.
  while (r.Remaining() >= kStoredChannelSize)
    out.push_back(DecodeStoredChannel(r.Bytes(kStoredChannelSize).first<kStoredChannelSize>(), &st.ClampedLengths));
  st.Records = int(out.size());
  st.TrailingBytes = r.Remaining();
  return out;
}

// ---------------------------------------------------------------------------
// Code pages

namespace {

// ToUtf8 holds the UTF-8 text of each of the 256 bytes; FromUnicode maps a code point back to its
// byte. When two bytes yield the same code point, emplace keeps the first, which is the lower
// byte.
struct TCodePageTable {
  std::string ToUtf8[256];
  std::unordered_map<char32_t, uint8_t> FromUnicode;
};

void AppendUtf8(std::string& out, char32_t c) {
  // Standard UTF-8 encoding chosen by range. Example: U+00E9 is below 0x800, so it becomes 0xC0|3
  // = C3 followed by 0x80|0x29 = A9.
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i,
// or returns nullopt (and advances by one byte) for an invalid sequence.
std::optional<char32_t> NextUtf8(std::string_view s, size_t& i) {
  unsigned char b = uint8_t(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // n is the number of continuation bytes the lead byte announces. A continuation byte (0x80–0xBF)
  // or C0/C1 used as a lead gives -1.
  int n = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  // A sequence cut short at the end of the text is rejected, because fewer than n bytes follow the
  // lead.
  if (n < 0 || s.size() - i <= size_t(n)) {
    ++i;
    return std::nullopt;
  }
  // The mask keeps the lead byte's payload bits: 0x1F for n = 1, 0x0F for n = 2, 0x07 for n = 3.
  char32_t c = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    unsigned char cb = uint8_t(s[i + size_t(k)]);
    if ((cb & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms such as C0-style two-byte encodings of ASCII, values above U+10FFFF,
  // and surrogate halves. On any rejection only one byte is consumed, so the caller emits one '?'
  // per bad byte and resynchronises.
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += size_t(n) + 1;
  return c;
}

TCodePageTable BuildTable(const std::string& codePage) {
  TCodePageTable t;
  // If iconv does not know the code page, iconv_open fails and every byte keeps its own number,
  // which gives a Latin-1 style identity table.
  iconv_t cd = iconv_open("UTF-32LE", codePage.c_str());
  for (int b = 0; b < 256; ++b) {
    char32_t cp = char32_t(b);  // undefined bytes keep their own number
    if (cd != iconv_t(-1)) {
      // Resets the conversion state, so each byte is converted on its own, independently of the
      // one before.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char in[1] = {char(b)};
      unsigned char outBuf[8] = {};
      char* inP = in;
      char* outP = reinterpret_cast<char*>(outBuf);
      size_t inLeft = 1, outLeft = sizeof outBuf;
      // A byte is accepted only when it was fully consumed and exactly one 4-byte code point came
      // out; any other result leaves the byte mapped to its own number.
      if (iconv(cd, &inP, &inLeft, &outP, &outLeft) != size_t(-1) && inLeft == 0 && outLeft == 4)
        cp = char32_t(outBuf[0] | (outBuf[1] << 8) | (outBuf[2] << 16) | (uint32_t(outBuf[3]) << 24));
    }
    AppendUtf8(t.ToUtf8[b], cp);
    t.FromUnicode.emplace(cp, uint8_t(b));
  }
  if (cd != iconv_t(-1)) iconv_close(cd);
  return t;
}

const TCodePageTable& TableFor(const std::string& codePage) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<TCodePageTable>> tables;
  // The lock covers both the lookup and the build. Entries are never removed, so the returned
  // reference stays valid for all callers.
  std::lock_guard lock(mu);
  auto& slot = tables[codePage];
  if (!slot) slot = std::make_unique<TCodePageTable>(BuildTable(codePage));
  return *slot;
}

}  // namespace

std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage) {
  // Pure ASCII is returned unchanged without building a table; bytes below 0x80 are treated as the
  // same text in both encodings.
  bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; });
  if (ascii) return std::string(bytes);
  const TCodePageTable& t = TableFor(codePage);
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte expands to its 1 to 4 byte UTF-8 text from the table.
  for (char c : bytes) out += t.ToUtf8[uint8_t(c)];
  return out;
}

std::string Utf8ToCodePage(std::string_view utf8, const std::string& codePage) {
  bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return uint8_t(c) < 0x80; });
  if (ascii) return std::string(utf8);
  const TCodePageTable& t = TableFor(codePage);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    std::optional<char32_t> c = NextUtf8(utf8, i);
    // Invalid UTF-8 and code points the table lacks both become '?'.
    auto it = c ? t.FromUnicode.find(*c) : t.FromUnicode.end();
    out += it != t.FromUnicode.end() ? char(it->second) : '?';
  }
  return out;
}

// ---------------------------------------------------------------------------
// File operations

namespace {

class TPosixChannelFileOps : public IChannelFileOps {
 public:
  bool Exists(const std::filesystem::path& p) override {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
  }

  bool IsReadOnly(const std::filesystem::path& p) override {
    struct stat st;
    // A missing file counts as writable. Any other stat failure reports read-only, so a save
    // leaves alone a file it cannot inspect.
    if (::stat(p.c_str(), &st) != 0) return errno != ENOENT;
    // Only the permission bits are consulted, not whether this process could actually write the
    // file.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  }

  std::optional<std::vector<uint8_t>> ReadAll(const std::filesystem::path& p) override {
    sys::TUniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return std::nullopt;
    struct stat st;
    // Non-regular files and files larger than 64 MiB are refused before any data is read.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || uintmax_t(st.st_size) > kMaxChannelFileSize)
      return std::nullopt;
    std::vector<uint8_t> data;
    data.reserve(size_t(st.st_size));
    uint8_t buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.Get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      data.insert(data.end(), buf, buf + n);
      // The limit is checked again while reading, because the file can grow after fstat.
      if (data.size() > kMaxChannelFileSize) return std::nullopt;
    }
    return data;
  }

  bool WriteSynced(const std::filesystem::path& p, std::span<const uint8_t> bytes) override {
    return WriteFileSynced(p.string(), bytes);
  }

  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ReplaceFile(from.string(), to.string());
  }

  bool HardLink(const std::filesystem::path& from, const std::filesystem::path& to) override {
    ::unlink(to.c_str());
    return ::link(from.c_str(), to.c_str()) == 0;
  }

  // A file that is already absent counts as removed.
  bool Remove(const std::filesystem::path& p) override { return ::unlink(p.c_str()) == 0 || errno == ENOENT; }
};

}  // namespace

std::shared_ptr<IChannelFileOps> PosixChannelFileOps() {
  // Every caller shares this one instance.
  static std::shared_ptr<IChannelFileOps> ops = std::make_shared<TPosixChannelFileOps>();
  return ops;
}

std::optional<std::filesystem::path> IChannelFileOps::SaveTarget(const std::filesystem::path& p) {
  std::string target;
  if (!ResolveSaveTarget(p.string(), target)) return std::nullopt;
  return std::filesystem::path(target);
}

bool SaveFileAtomically(IChannelFileOps& ops, const std::filesystem::path& pathIn, std::span<const uint8_t> bytes) {
  const std::optional<std::filesystem::path> target = ops.SaveTarget(pathIn);
  if (!target) return false;
  const std::filesystem::path& path = *target;
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // On a failed write or rename the temporary file is removed; the result of that removal is
  // ignored.
  if (!ops.WriteSynced(tmp, bytes) || !ops.Rename(tmp, path)) {
    ops.Remove(tmp);
    return false;
  }
  return true;
}

}  // namespace orvane

namespace orvane {

bool IsValidUtf8(std::string_view text) {
  // Empty text counts as valid.
  for (size_t i = 0; i < text.size();)
    if (!NextUtf8(text, i)) return false;
  return true;
}

TStoredTexts StoredTexts(std::string_view root, std::string_view category, std::string_view name,
                         const std::string& codePage) {
  TStoredTexts t;
  t.Root = Utf8ToCodePage(root, codePage);
  t.Category = Utf8ToCodePage(category, codePage);
  t.Name = Utf8ToCodePage(name, codePage);
  // Cutting happens after the code page conversion, so the 25-byte limit applies to the stored
  // bytes.
  if (t.Root.size() > kTextSlotChars) t.Root.resize(kTextSlotChars);
  if (t.Category.size() > kTextSlotChars) t.Category.resize(kTextSlotChars);
  // The name capacity uses the already-cut lengths. Example: a 30-byte root is cut to 25 and so
  // contributes no tail room.
  size_t cap = StoredNameCapacity(t.Root.size(), t.Category.size());
  if (t.Name.size() > cap) t.Name.resize(cap);
  return t;
}

std::filesystem::path LocationsFilePath(const std::filesystem::path& channelFile) {
  std::filesystem::path p = channelFile;
  // "channels.dat" becomes "channels.locations".
  p.replace_extension(".locations");
  return p;
}

namespace {
void AppendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      // Escaping keeps each entry on one line with a single unescaped tab as the field separator.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the end is kept as is. An unknown escape yields its character, so "\x"
    // becomes "x".
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}
}  // namespace

std::string EncodeLocations(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  for (const auto& [id, location] : entries) {
    AppendEscaped(out, id);
    out += '\t';
    AppendEscaped(out, location);
    out += '\n';
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> DecodeLocations(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line without a newline is still read.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // Accepts CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;  // not an entry
    out.emplace_back(Unescape(line.substr(0, tab)), Unescape(line.substr(tab + 1)));
  }
  return out;
}

}  // namespace orvane
