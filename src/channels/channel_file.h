#pragma once
// The "channels.dat" record file: a 7-byte header (length 4, "B2C2", version
// big-endian) and one 132-byte record per track: the 52-byte tuning record,
// then Root, Name and Category as 26-byte slots (length byte + 25 bytes).
// Names longer than 25 characters continue in the spare tails of the Root and
// Category slots. Texts are 8-bit in a code page on disk and UTF-8 here.
//
// Also the file-system seam used for saving, so that write failures can be
// injected in tests.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/tuning_record.h"

namespace orvane {

constexpr size_t kChannelFileHeaderSize = 7;
constexpr size_t kStoredChannelSize = 132;
constexpr size_t kTextSlotSize = 26;
constexpr size_t kTextSlotChars = 25;
constexpr uint16_t kChannelFileVersion = 0x0108;
constexpr uint16_t kChannelFileMinVersion = 0x0107;

// One 132-byte record with its texts still 8-bit (code-page bytes).
struct TStoredChannel {
  TTuningRecord Rec;
  std::string Root;      // at most 25 bytes
  std::string Name;      // composed name: up to 25 + 24 + 24 bytes
  std::string Category;  // at most 25 bytes
};

std::array<uint8_t, kChannelFileHeaderSize> ChannelFileHeader();
// True when the 7 bytes carry the magic and a version of at least 0x0107.
bool CheckChannelFileHeader(std::span<const uint8_t> header);

// Encodes a record; Root and Category are cut to 25 bytes, the name spills
// into the spare slot tails as far as it fits (the rest is dropped).
void EncodeStoredChannel(const TStoredChannel& ch, std::span<uint8_t, kStoredChannelSize> out);
// Decodes a record. Length bytes above 25 are clamped (counted in *clamped).
TStoredChannel DecodeStoredChannel(std::span<const uint8_t, kStoredChannelSize> in, int* clamped = nullptr);
// How many name bytes a record with these root and category lengths holds.
size_t StoredNameCapacity(size_t rootLen, size_t categoryLen);

// What a record-file parse found.
struct TChannelFileStats {
  bool HeaderOk = false;
  int Records = 0;          // complete 132-byte records read
  int SkippedNoFrequency = 0;
  int ClampedLengths = 0;   // slot length bytes above 25
  size_t TrailingBytes = 0; // fragment shorter than a record at the end (ignored)
};
// Parses a whole file image (no repairs; those are the list's). Returns
// nullopt when the header is missing or wrong.
std::optional<std::vector<TStoredChannel>> ParseChannelFile(std::span<const uint8_t> data,
                                                            TChannelFileStats* stats = nullptr);

// 8-bit code page <-> UTF-8, through tables built once per code page with
// iconv. Bytes the code page leaves undefined map to the same-numbered
// Unicode code point (and back), so every byte survives a round trip;
// characters the code page cannot hold become '?'.
std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage);
std::string Utf8ToCodePage(std::string_view utf8, const std::string& codePage);
bool IsValidUtf8(std::string_view text);

// Texts as a 132-byte record stores them, in the code page: Root and Category
// cut to 25 bytes, the name cut to what the slots can hold.
struct TStoredTexts {
  std::string Root, Name, Category;
};
TStoredTexts StoredTexts(std::string_view root, std::string_view category, std::string_view name,
                         const std::string& codePage);

// The companion file that keeps the locations (URL or path) of Stream and TS
// Stream channels next to "channels.dat": "<stem>.locations", one line per
// stored track, "<ChannelIDString>" TAB "<location>", UTF-8, with backslash,
// tab, CR and LF escaped. Equal ID strings are matched in file order.
std::filesystem::path LocationsFilePath(const std::filesystem::path& channelFile);
std::string EncodeLocations(const std::vector<std::pair<std::string, std::string>>& entries);
std::vector<std::pair<std::string, std::string>> DecodeLocations(std::string_view text);

// Result of a save.
enum class TSaveResult {
  Saved,         // written and renamed into place
  NotModified,   // nothing to do
  NothingToSave, // empty list and no file: nothing written
  ReadOnly,      // the existing file is read-only: left alone
  Failed,        // a write, sync or rename failed: previous files untouched
};

// File operations a save needs. The default implementation is POSIX; tests
// substitute one that fails at a chosen step.
class IChannelFileOps {
 public:
  virtual ~IChannelFileOps() = default;
  virtual bool Exists(const std::filesystem::path& p) = 0;
  // True when the file exists and is read-only (no write bit) or its
  // attributes cannot be read.
  virtual bool IsReadOnly(const std::filesystem::path& p) = 0;
  virtual std::optional<std::vector<uint8_t>> ReadAll(const std::filesystem::path& p) = 0;
  // Creates or truncates p, writes all bytes and fsyncs; false on any error.
  virtual bool WriteSynced(const std::filesystem::path& p, std::span<const uint8_t> bytes) = 0;
  // Atomic rename (replaces the target); fsyncs the folder.
  virtual bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Makes `to` a second name of `from` (replacing `to`); false where the file
  // system has no hard links.
  virtual bool HardLink(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual bool Remove(const std::filesystem::path& p) = 0;  // true when gone
  // The file a save of p replaces: symbolic links followed. nullopt when p
  // names something other than a regular file (a device, a FIFO, a folder),
  // which a save never renames over. The default is the system's answer.
  virtual std::optional<std::filesystem::path> SaveTarget(const std::filesystem::path& p);
};
std::shared_ptr<IChannelFileOps> PosixChannelFileOps();

// Writes `bytes` to `path` atomically: "<path>.tmp" in the same folder,
// fsync, rename (symbolic links followed; only a regular file is replaced).
// The temporary file is removed on failure.
bool SaveFileAtomically(IChannelFileOps& ops, const std::filesystem::path& path,
                        std::span<const uint8_t> bytes);

}  // namespace orvane
