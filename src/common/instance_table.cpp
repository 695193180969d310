/*
 * Keeps a table of running instances in named shared memory, one fixed-size record per
 * configuration folder. A second start with a folder already in use forwards its command line over
 * a Unix socket to the instance that owns it. CheckInstance adds the caller's record with window
 * 0, SetInstanceWindow starts the socket server and stores the process id, UseDeviceShared records
 * which devices the instance has claimed, and RemoveInstance takes the record out again. An init
 * file lock serialises opening and teardown, a shared lock on a holders file marks processes using
 * the table, a robust mutex in a second memory block guards each read-modify-write, and a
 * per-folder liveness lock tells live owners from dead ones.
 */
#include "common/instance_table.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/config_folder.h"
#include "platform/sys/file_lock.h"
#include "platform/sys/paths.h"
#include "platform/sys/shared_memory.h"
#include "platform/sys/unix_socket.h"

namespace orvane {
namespace {

// Fixed tails of the two shared-memory object names. The constructor prepends a prefix built from
// the user, the namespace and the runtime folder.
constexpr const char* kLockName = "97A6E9190B374845A2EEEC5B058B8C9F";
constexpr const char* kMemoryName = "8789854C059D4E0B86A76907CA2E3086";
// The greeting line that a running instance's socket server sends, and that CheckInstance checks
// before forwarding.
constexpr const char* kWindowClass = "TfrmMain";
// Size of the memory block that holds the robust mutex.
constexpr size_t kLockObjectSize = 256;
// Time limit in milliseconds for connecting to, reading from and sending to a running instance.
constexpr int kPeerTimeoutMs = 2000;

// Offsets inside a record.
constexpr size_t kOffWindow = 0, kOffVersion = 4, kOffUser = 21, kOffDevices = 86, kOffFolder = 342,
                 kOffProgram = 598;

// Lower-cases ASCII letters only, like FoldCase in ini_file.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Each string field is one length byte followed by capacity bytes of text. Callers check the
// record size before reading.
std::string ReadShortString(std::span<const uint8_t> rec, size_t off, size_t capacity) {
  size_t len = rec[off];
  if (len > capacity) len = capacity;  // a length byte beyond the field is clamped
  return std::string(reinterpret_cast<const char*>(rec.data() + off + 1), len);
}

// The whole field is zeroed first, so bytes from a longer earlier value do not stay in the table.
void WriteShortString(std::span<uint8_t> rec, size_t off, size_t capacity, const std::string& s) {
  std::string cut = CutToCapacity(s, capacity);
  std::memset(rec.data() + off, 0, capacity + 1);
  rec[off] = static_cast<uint8_t>(cut.size());
  std::memcpy(rec.data() + off + 1, cut.data(), cut.size());
}

// Reads little-endian regardless of the host's byte order.
uint32_t ReadLE32(std::span<const uint8_t> b, size_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

void WriteLE32(std::span<uint8_t> b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Counts code points by skipping UTF-8 continuation bytes: "é" is two bytes but counts as one.
size_t Utf8Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Keeps only letters, digits, '-' and '_', at most 32 of them, so the namespace can go into file
// and object names: "test run/1" becomes "testrun1".
std::string SanitizedNamespace(std::string ns) {
  std::string out;
  for (char c : ns)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out.push_back(c);
  if (out.size() > 32) out.resize(32);
  return out;
}

// Xor-then-multiply hash over the bytes. It turns a folder path into a fixed-length hex key for
// object and lock names.
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

// Cuts to at most capacity bytes without splitting a UTF-8 sequence.
std::string CutToCapacity(const std::string& s, size_t capacity) {
  if (s.size() <= capacity) return s;
  // s[end] is the first byte dropped. If it is a continuation byte, end steps back to the lead
  // byte. Example: "aé" (61 C3 A9) with capacity 2 looks at A9, steps back to 1 and keeps "a".
  size_t end = capacity;
  // Step back over continuation bytes so that no sequence is split.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// A span shorter than one record gives a default record instead of reading past the end.
TInstanceRecord DecodeInstanceRecord(std::span<const uint8_t> b) {
  TInstanceRecord r;
  if (b.size() < kInstanceRecordSize) return r;
  r.Window = ReadLE32(b, kOffWindow);
  r.Version = ReadShortString(b, kOffVersion, kVersionCapacity);
  r.UserName = ReadShortString(b, kOffUser, kUserNameCapacity);
  r.Devices = ReadShortString(b, kOffDevices, kDevicesCapacity);
  r.ConfigFolder = ReadShortString(b, kOffFolder, kFolderCapacity);
  r.ProgramPath = ReadShortString(b, kOffProgram, kProgramPathCapacity);
  return r;
}

void EncodeInstanceRecord(const TInstanceRecord& r, std::span<uint8_t> b) {
  if (b.size() < kInstanceRecordSize) return;
  WriteLE32(b, kOffWindow, r.Window);
  WriteShortString(b, kOffVersion, kVersionCapacity, r.Version);
  WriteShortString(b, kOffUser, kUserNameCapacity, r.UserName);
  WriteShortString(b, kOffDevices, kDevicesCapacity, r.Devices);
  WriteShortString(b, kOffFolder, kFolderCapacity, r.ConfigFolder);
  WriteShortString(b, kOffProgram, kProgramPathCapacity, r.ProgramPath);
}

std::vector<TInstanceRecord> DecodeInstanceTable(std::span<const uint8_t> b) {
  std::vector<TInstanceRecord> out;
  // The table starts with a little-endian record count, followed by kMaxInstances record slots
  // starting at byte 4.
  if (b.size() < kInstanceTableSize) return out;
  uint32_t count = ReadLE32(b, 0);
  // A corrupt count is clamped rather than trusted, so reads stay inside the table.
  if (count > kMaxInstances) count = kMaxInstances;
  for (uint32_t i = 0; i < count; ++i)
    out.push_back(DecodeInstanceRecord(b.subspan(4 + kInstanceRecordSize * i, kInstanceRecordSize)));
  return out;
}

void EncodeInstanceTable(const std::vector<TInstanceRecord>& records, std::span<uint8_t> b) {
  if (b.size() < kInstanceTableSize) return;
  // Records beyond kMaxInstances are dropped silently.
  size_t count = std::min(records.size(), kMaxInstances);
  WriteLE32(b, 0, static_cast<uint32_t>(count));
  for (size_t i = 0; i < kMaxInstances; ++i) {
    auto rec = b.subspan(4 + kInstanceRecordSize * i, kInstanceRecordSize);
    // Unused slots are zeroed, so removed records leave nothing behind.
    if (i < count)
      EncodeInstanceRecord(records[i], rec);
    else
      std::memset(rec.data(), 0, rec.size());
  }
}

// Joins the arguments with CR. An empty result becomes one blank, so the forwarded text is never
// empty: {"a", "b c"} gives a, CR, b c, and {} gives " ".
std::string JoinCommandArguments(const std::vector<std::string>& args) {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) text.push_back('\r');
    text += args[i];
  }
  return text.empty() ? std::string(" ") : text;
}

struct TInstanceTable::TImpl {
  // Runtime folder that holds the lock files and the sockets.
  std::string runtime;
  std::string lockName, memoryName;
  // lockMemory holds the robust mutex; table holds the encoded records.
  sys::TSharedMemory lockMemory, table;
  std::unique_ptr<sys::TRobustMutex> mutex;
  sys::TFileLock holders;   // shared while this process uses the table
  sys::TFileLock liveness;  // exclusive while this process owns its configuration folder
  // Set by CheckInstance, and kept set only when CheckInstance adds this process's record.
  bool livenessHeld = false;
  // Receives forwarded command lines once SetInstanceWindow has started it.
  sys::TUnixServer forward;

  // A record's Window field holds the owner's process id, so the path follows from it: pid 1234
  // gives <runtime>/1234.sock.
  std::string SocketPath(uint32_t pid) const { return runtime + "/" + std::to_string(pid) + ".sock"; }
};

TInstanceTable::TInstanceTable() : TInstanceTable(TOptions{}) {}

TInstanceTable::TInstanceTable(TOptions o) : options_(std::move(o)), impl_(std::make_unique<TImpl>()) {
  // Each option left empty falls back to a system default. The namespace can also come from the
  // ORVANE_INSTANCE_NAMESPACE environment variable.
  if (options_.ConfigFolder.empty()) options_.ConfigFolder = ConfigFolder();
  if (options_.ProgramPath.empty()) options_.ProgramPath = sys::ExecutablePath();
  if (options_.UserName.empty()) options_.UserName = sys::LoginName();
  if (options_.Namespace.empty()) {
    const char* env = std::getenv("ORVANE_INSTANCE_NAMESPACE");
    if (env) options_.Namespace = env;
  }
  // The namespace is sanitised whatever its source, because it becomes part of folder and object
  // names.
  options_.Namespace = SanitizedNamespace(options_.Namespace);
  std::string folderName = options_.Namespace.empty() ? "orvane" : "orvane-" + options_.Namespace;
  if (options_.RuntimeFolder.empty()) options_.RuntimeFolder = sys::PrivateRuntimeFolder(folderName);
  // The objects belong to the runtime folder: processes that agree on the
  // folder (and so on the holders and liveness files) share one table;
  // sessions with another runtime folder get a table of their own, as a
  // session-local name would on other systems.
  std::string runtimeKey = options_.RuntimeFolder;
  // Resolving the path makes different spellings of the same folder, such as symbolic links or
  // "..", hash alike. If resolving fails, the given text is used.
  if (char* real = ::realpath(options_.RuntimeFolder.c_str(), nullptr)) {
    runtimeKey = real;
    std::free(real);
  }
  char key[24];
  // Sixteen hex digits plus '-' and the terminator fit the 24-byte buffer.
  std::snprintf(key, sizeof key, "%016llx-", static_cast<unsigned long long>(Fnv1a(runtimeKey)));
  // Example for user id 1000 with no namespace: "/orvane-1000-", then the 16-digit key and '-',
  // then the fixed name. The uid keeps users apart, and the key keeps runtime folders apart.
  std::string prefix = "/orvane-" + std::to_string(getuid()) + "-" +
                       (options_.Namespace.empty() ? std::string() : options_.Namespace + "-") + key;
  impl_->runtime = options_.RuntimeFolder;
  impl_->lockName = prefix + kLockName;
  impl_->memoryName = prefix + kMemoryName;
}

TInstanceTable::~TInstanceTable() {
  TImpl& m = *impl_;
  // The socket server is stopped even when the table was never opened.
  m.forward.Stop();
  if (!IsOpen()) return;
  // The last process to leave removes the objects, as the system would
  // remove a named memory block nobody holds any more.
  sys::TFileLock init;
  // Teardown takes the same init lock as Open, so no process can be opening while the objects are
  // unlinked. The exclusive attempt on holders, made without waiting, succeeds only when no other
  // process holds it.
  if (init.Open(m.runtime + "/instances.init.lock") && init.Lock(sys::TFileLock::TKind::Exclusive, true) &&
      m.holders.Lock(sys::TFileLock::TKind::Exclusive, false)) {
    sys::TSharedMemory::Unlink(m.memoryName);
    sys::TSharedMemory::Unlink(m.lockName);
  }
}

std::string TInstanceTable::TableObjectName() const { return impl_->memoryName; }
std::string TInstanceTable::LockObjectName() const { return impl_->lockName; }

// Open sets mutex last, so a table whose Open failed part way counts as closed.
bool TInstanceTable::IsOpen() const { return impl_->table.IsOpen() && impl_->mutex; }

bool TInstanceTable::Open() {
  if (IsOpen()) return true;
  TImpl& m = *impl_;
  // Without a runtime folder there is no place for the lock files.
  if (m.runtime.empty()) return false;
  // Opening is serialised by an init lock, so that "no other holder" really
  // means that no other process uses the table.
  sys::TFileLock init;
  // Everything below runs under the init lock, the same lock the destructor takes before
  // unlinking.
  if (!init.Open(m.runtime + "/instances.init.lock") || !init.Lock(sys::TFileLock::TKind::Exclusive, true)) return false;
  if (!m.holders.Open(m.runtime + "/instances.holders")) return false;
  // Both memory objects are opened at fixed sizes. If either fails, both are closed.
  if (!m.lockMemory.Open(m.lockName, kLockObjectSize) || !m.table.Open(m.memoryName, kInstanceTableSize)) {
    m.lockMemory.Close();
    m.table.Close();
    return false;
  }
  if (m.holders.Lock(sys::TFileLock::TKind::Exclusive, false)) {
    // Nobody else holds the table: whatever it contains was left by
    // processes that are gone. Start afresh.
    sys::TRobustMutex::Init(m.lockMemory.Data());
    // Zeroing also sets the record count to 0.
    std::memset(m.table.Data(), 0, m.table.Size());
  }
  // Falls back to a shared lock on holders. Exclusive attempts by other processes now fail against
  // it, so those processes keep the contents.
  if (!m.holders.Lock(sys::TFileLock::TKind::Shared, true)) {
    m.lockMemory.Close();
    m.table.Close();
    return false;
  }
  m.mutex = std::make_unique<sys::TRobustMutex>(m.lockMemory.Data());
  return true;
}

TInstanceTable::TLock::TLock(TInstanceTable& t) : table_(t), locked_(false) {
  // Opens the table lazily. If Open or the mutex fails, Locked() stays false, and callers must
  // then leave the table alone.
  if (t.Open()) locked_ = t.impl_->mutex->Lock();
}

TInstanceTable::TLock::~TLock() {
  if (locked_) table_.impl_->mutex->Unlock();
}

std::vector<TInstanceRecord> TInstanceTable::Records() {
  TLock lock(*this);
  if (!lock.Locked()) return {};
  // Decodes under the lock, so the bytes cannot change mid-read. A table that cannot be locked
  // gives an empty list.
  return DecodeInstanceTable(impl_->table.Bytes());
}

std::string TInstanceTable::OwnDevices() const {
  // ownLock_ is separate from the table lock, so this read never waits on the table mutex.
  std::lock_guard g(ownLock_);
  return ownDevices_;
}

// Returns true only when this process added its own record, which makes it the instance for its
// folder. Returns false when a live instance already owns the folder, when the table is full, or
// when the table cannot be locked; in the first case the arguments may be forwarded.
bool TInstanceTable::CheckInstance(const std::vector<std::string>& args) {
  // A new record starts without devices. (ownLock_ is never taken while the
  // table lock is held: UseDeviceShared takes them in the other order.)
  {
    std::lock_guard g(ownLock_);
    ownDevices_.clear();
  }
  TLock lock(*this);
  if (!lock.Locked()) return false;
  TImpl& m = *impl_;
  auto records = DecodeInstanceTable(m.table.Bytes());
  // The folder is compared in the form the table stores, cut to the field, so a long path still
  // matches its own record.
  const std::string ownFolder = CutToCapacity(options_.ConfigFolder, kFolderCapacity);

  int found = -1;
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].ConfigFolder == ownFolder && EqualNoCase(records[i].Version, kInstanceVersion)) {
      found = static_cast<int>(i);
      break;
    }

  // Whoever owns a configuration folder holds its liveness lock; getting it
  // means the owner of a record for this folder is gone. The lock is named
  // after the folder as the table stores it (cut), so that both agree on
  // which folders are the same.
  if (!m.livenessHeld) {
    // The name is "/folder-", the 16-hex-digit hash and ".lock", which fits the 64-byte buffer.
    char name[64];
    std::snprintf(name, sizeof name, "/folder-%016llx.lock",
                  static_cast<unsigned long long>(Fnv1a(ownFolder)));
    // Tried without waiting, so the attempt fails while another process holds this folder's lock.
    m.livenessHeld = m.liveness.Open(m.runtime + name) && m.liveness.Lock(sys::TFileLock::TKind::Exclusive, false);
  }

  sys::TUniqueFd peer;
  if (found >= 0) {
    // Holding the liveness lock already proves the record stale. Otherwise a record with window 0
    // counts as live but cannot be reached, so nothing is forwarded to it.
    bool stale = m.livenessHeld;
    if (!stale && records[found].Window != 0) {
      // "Is its window alive and ours": its socket answers as the main window
      // of a process of this user with the recorded process id.
      sys::TPeer cred;
      peer = sys::UnixConnect(m.SocketPath(records[found].Window), &cred, kPeerTimeoutMs);
      std::string greeting;
      // The peer must run as this user, have the recorded pid, and send the greeting as its first
      // line, within 64 bytes and the time limit.
      if (!peer.Valid() || cred.Uid != getuid() || static_cast<uint32_t>(cred.Pid) != records[found].Window ||
          !sys::ReadLine(peer.Get(), greeting, 64, kPeerTimeoutMs) || greeting != kWindowClass) {
        stale = true;
        // A failed check drops the connection, so nothing is forwarded over it.
        peer.Reset();
      }
    }
    if (stale) {
      // The stale record is removed at once, so a new record can take its place below.
      records.erase(records.begin() + found);
      EncodeInstanceTable(records, m.table.Bytes());
      found = -1;
    }
  }

  bool result = false;
  if (found < 0) {
    // When the table is full, no record is added and the result stays false.
    if (records.size() < kMaxInstances) {
      TInstanceRecord own;
      // Window stays 0 until SetInstanceWindow runs; Devices starts empty.
      own.Window = 0;
      own.Version = kInstanceVersion;
      own.ProgramPath = options_.ProgramPath;
      own.UserName = options_.UserName;
      own.ConfigFolder = options_.ConfigFolder;
      records.push_back(own);
      EncodeInstanceTable(records, m.table.Bytes());
      result = true;
    }
  } else if (peer.Valid() && records[found].ProgramPath == CutToCapacity(options_.ProgramPath, kProgramPathCapacity) &&
             records[found].UserName == CutToCapacity(options_.UserName, kUserNameCapacity)) {
    // Reached only with a verified connection and the same program path and user, each cut to its
    // field width as the record stores it.
    std::string text = JoinCommandArguments(args);
    // The limit counts UTF-8 code points, not bytes. A longer command line is dropped without
    // being sent.
    if (Utf8Length(text) <= kMaxForwardedChars) sys::SendAndFinish(peer.Get(), text, kPeerTimeoutMs);
  }
  // A process that does not become the instance gives the folder lock back, so it does not keep
  // the folder marked as owned.
  if (!result && m.livenessHeld) {
    m.liveness.Unlock();
    m.livenessHeld = false;
  }
  return result;
}

// Starts the server at most once per process. Each forwarded command line is posted to receiver as
// kForwardedCommandMessage, with the text as payload.
bool TInstanceTable::SetInstanceWindow(IMainQueue& queue, ReceiverId receiver) {
  TImpl& m = *impl_;
  uint32_t pid = static_cast<uint32_t>(getpid());
  if (!m.forward.Running()) {
    IMainQueue* q = &queue;
    if (!m.forward.Start(m.SocketPath(pid), kWindowClass, [q, receiver](std::string text) {
          q->Post(receiver, kForwardedCommandMessage, 0, 0, std::move(text));
        }))
      return false;
  }
  TLock lock(*this);
  if (!lock.Locked()) return false;
  auto records = DecodeInstanceTable(m.table.Bytes());
  const std::string ownFolder = CutToCapacity(options_.ConfigFolder, kFolderCapacity);
  // Only the first record for this folder is updated. Unlike in CheckInstance, the version must
  // match exactly.
  for (auto& r : records)
    if (r.ConfigFolder == ownFolder && r.Version == kInstanceVersion) {
      // The pid serves as the window id, and CheckInstance derives the socket path from it.
      r.Window = pid;
      EncodeInstanceTable(records, m.table.Bytes());
      return true;
    }
  return false;
}

void TInstanceTable::RemoveInstance() {
  TImpl& m = *impl_;
  // The server stops first, so no command arrives while the record is removed. The table is locked
  // only if it is already open, so leaving never opens it.
  m.forward.Stop();
  if (IsOpen()) {
    TLock lock(*this);
    if (lock.Locked()) {
      auto records = DecodeInstanceTable(m.table.Bytes());
      const std::string ownFolder = CutToCapacity(options_.ConfigFolder, kFolderCapacity);
      for (size_t i = 0; i < records.size(); ++i)
        if (records[i].ConfigFolder == ownFolder && records[i].Version == kInstanceVersion) {
          records.erase(records.begin() + static_cast<long>(i));
          EncodeInstanceTable(records, m.table.Bytes());
          break;
        }
    }
  }
  // The liveness lock is released even if the table could not be locked.
  if (m.livenessHeld) {
    m.liveness.Unlock();
    m.livenessHeld = false;
  }
}

// Modes outside kDeviceTest..kDeviceRelease are refused. A device is stored as "|id|" so that one
// id cannot match inside another: "|tuner|" is not found in "|tuner1|".
bool TInstanceTable::UseDeviceShared(const std::string& deviceId, int mode) {
  if (mode < kDeviceTest || mode > kDeviceRelease) return false;
  const std::string key = "|" + deviceId + "|";
  // result starts as the state the mode asks for: owned for test and the claims, not owned for
  // release.
  bool result = mode != kDeviceRelease;
  std::lock_guard own(ownLock_);
  size_t ownPos = ownDevices_.find(key);
  // When the own list already agrees, the table is not touched. Testing or claiming an owned
  // device returns true, and releasing one not owned returns false.
  if ((ownPos != std::string::npos) == result) return result;

  // If the table cannot be locked, records stays empty, so a claim succeeds for this process only
  // and is not stored.
  TLock lock(*this);
  std::vector<TInstanceRecord> records;
  if (lock.Locked()) records = DecodeInstanceTable(impl_->table.Bytes());
  const std::string ownFolder = CutToCapacity(options_.ConfigFolder, kFolderCapacity);
  const std::string lowerKey = Lower(key);
  int ownIndex = -1;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].ConfigFolder == ownFolder && records[i].Version == kInstanceVersion) {
      ownIndex = static_cast<int>(i);
      // Release needs only the own record, so the scan stops there.
      if (mode == kDeviceRelease) break;
      continue;
    }
    // Other instances' lists are searched case-insensitively. An empty id never conflicts.
    if (mode != kDeviceRelease && !deviceId.empty() && Lower(records[i].Devices).find(lowerKey) != std::string::npos) {
      result = false;
      break;
    }
  }
  switch (mode) {
    case kDeviceTest:
      // Test reports availability without changing anything.
      return result;
    case kDeviceClaimOnly:
      // ClaimOnly replaces all own devices with this one; ClaimMore appends it.
      if (result) ownDevices_ = key;
      break;
    case kDeviceClaimMore:
      if (result) ownDevices_ += key;
      break;
    case kDeviceRelease:
      // ownPos is a real position here, because the early return leaves release only for an owned
      // device.
      ownDevices_.erase(ownPos, key.size());
      result = true;
      break;
  }
  // The own list is written to the table only when the change succeeded and this process has a
  // record.
  if (result && ownIndex >= 0) {
    records[ownIndex].Devices = ownDevices_;  // cut to the field when stored
    EncodeInstanceTable(records, impl_->table.Bytes());
  }
  return result;
}

// Constructed on first use with default options. The free functions below all use this one table.
TInstanceTable& InstanceTable() {
  static TInstanceTable table;
  return table;
}

bool CheckInstance(const std::vector<std::string>& args) { return InstanceTable().CheckInstance(args); }
void RemoveInstance() { InstanceTable().RemoveInstance(); }
bool UseDeviceShared(const std::string& deviceId, int mode) { return InstanceTable().UseDeviceShared(deviceId, mode); }

}  // namespace orvane
