#pragma once
// The instance table: which Orvane processes of this user run, with which
// configuration folder, and which tuner devices each one holds.
//
// A POSIX shared memory object of 6836 bytes ("count" + 8 records of 854
// bytes, little-endian, strings length-prefixed) shared by all instances of
// the user, guarded by a robust, process-shared, recursive mutex in a second
// shared memory object. Both objects are per user (mode 0600). Every instance
// holds a shared flock on a holders file in the runtime folder: the first
// process that finds no other holder resets a table left by dead processes.
// Each instance also holds an exclusive flock on a lock file named after its
// configuration folder, so a record whose owner died is recognised even
// before its window was shown.
//
// The window field holds the process id of an instance whose main window is
// up; that process answers on a Unix socket in the runtime folder
// ($XDG_RUNTIME_DIR/orvane, else /tmp/orvane-<uid>, mode 0700), over which a
// second start forwards its command line (message 1124). Both ends check the
// peer's uid with SO_PEERCRED.
//
// Threads: CheckInstance, SetInstanceWindow and RemoveInstance run on the main
// thread; UseDeviceShared on any thread (the own device list is guarded by
// ownLock_, taken before the table lock, never after it). The forward
// receiver has a thread of its own that only posts to the main queue.
//
// Processes share a table when they agree on the runtime folder (its path is
// part of the object names). $ORVANE_INSTANCE_NAMESPACE (letters, digits, "-"
// and "_") selects a separate table and runtime folder; tests use it to stay
// apart from a running player.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/main_queue.h"

namespace orvane {

constexpr size_t kInstanceTableSize = 6836;
constexpr size_t kInstanceRecordSize = 854;
constexpr size_t kMaxInstances = 8;
constexpr const char* kInstanceVersion = "Orvane 3.5.0";
// Posted to the main window with the forwarded command text as payload
// (std::string); wParam and lParam are 0.
constexpr uint32_t kForwardedCommandMessage = 1124;
// Forwarded command texts longer than this (in characters) are not sent.
constexpr size_t kMaxForwardedChars = 255;

// Modes of UseDeviceShared.
enum : int { kDeviceTest = 0, kDeviceClaimOnly = 1, kDeviceClaimMore = 2, kDeviceRelease = 3 };

struct TInstanceRecord {
  uint32_t Window = 0;       // process id once the main window is shown; 0 before
  std::string Version;       // capacity 16
  std::string UserName;      // capacity 64
  std::string Devices;       // capacity 255: "|id||id|..."
  std::string ConfigFolder;  // capacity 255
  std::string ProgramPath;   // capacity 255
};

// Field capacities (characters after the length byte).
constexpr size_t kVersionCapacity = 16, kUserNameCapacity = 64, kDevicesCapacity = 255,
                 kFolderCapacity = 255, kProgramPathCapacity = 255;

// Cuts s to at most capacity bytes without splitting a UTF-8 sequence.
std::string CutToCapacity(const std::string& s, size_t capacity);
// Field-by-field codec of one 854-byte record; length bytes above the
// capacity are clamped.
TInstanceRecord DecodeInstanceRecord(std::span<const uint8_t> bytes);
void EncodeInstanceRecord(const TInstanceRecord& record, std::span<uint8_t> bytes);
// Codec of the whole table (count clamped to 0..8).
std::vector<TInstanceRecord> DecodeInstanceTable(std::span<const uint8_t> bytes);
void EncodeInstanceTable(const std::vector<TInstanceRecord>& records, std::span<uint8_t> bytes);

// The command text a second start forwards: arguments joined by carriage
// returns; an empty text becomes " ".
std::string JoinCommandArguments(const std::vector<std::string>& args);

class TInstanceTable {
 public:
  struct TOptions {
    std::string ConfigFolder;  // empty: ConfigFolder()
    std::string ProgramPath;   // empty: the running executable
    std::string UserName;      // empty: the account's login name
    std::string RuntimeFolder; // empty: see above
    std::string Namespace;     // empty: $ORVANE_INSTANCE_NAMESPACE
  };

  TInstanceTable();
  explicit TInstanceTable(TOptions options);
  ~TInstanceTable();  // stops the forward receiver and closes the objects (the record stays)
  TInstanceTable(const TInstanceTable&) = delete;
  TInstanceTable& operator=(const TInstanceTable&) = delete;

  // True when this process may run (and its record was added). False when
  // another live instance owns this configuration folder (its command line
  // was forwarded when its window is up), the table is full, or the shared
  // memory is unavailable. args are the program's arguments without argv[0].
  bool CheckInstance(const std::vector<std::string>& args);
  // Starts the forward receiver (forwarded texts arrive at `receiver` as
  // message 1124) and stores this process id into the own record.
  bool SetInstanceWindow(IMainQueue& queue, ReceiverId receiver);
  // Removes the own record; stops the forward receiver.
  void RemoveInstance();
  // mode 0 test, 1 claim as the only device, 2 claim in addition, 3 release.
  bool UseDeviceShared(const std::string& deviceId, int mode);

  // The table as it is now (empty when it is not open).
  std::vector<TInstanceRecord> Records();
  bool IsOpen() const;
  const TOptions& Options() const { return options_; }
  // Names of the shared memory objects (table and lock), for diagnostics.
  std::string TableObjectName() const;
  std::string LockObjectName() const;
  // The own claimed-device list ("|a||b|").
  std::string OwnDevices() const;

  // Holds the table's cross-process lock (re-entrant for this thread).
  class TLock {
   public:
    explicit TLock(TInstanceTable& t);
    ~TLock();
    bool Locked() const { return locked_; }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

   private:
    TInstanceTable& table_;
    bool locked_;
  };

  struct TImpl;

 private:
  bool Open();
  TOptions options_;
  std::unique_ptr<TImpl> impl_;
  mutable std::mutex ownLock_;  // guards ownDevices_
  std::string ownDevices_;
};

// The process-wide table used by the program (created on first use with
// default options) and the operations other subsystems call.
TInstanceTable& InstanceTable();
bool CheckInstance(const std::vector<std::string>& args);
void RemoveInstance();
bool UseDeviceShared(const std::string& deviceId, int mode);

}  // namespace orvane
