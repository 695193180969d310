/*
 * Connects a TSISection to its own TSectionAssembler as that assembler's sink. Packets go straight
 * to the assembler, and each complete section comes back through OnSectionAssembled, which records
 * the version and current_next before passing the section to OnSection. The PAT, PMT and SDT
 * filters only fix their PID and table_id range. FindPmtPid walks a PAT section's program list.
 */
#include "si/si_section.h"

#include "si/pat.h"
#include "si/ts_packet.h"

namespace orvane {

TSISection::TSISection(int capacity) : assembler_(capacity, *this) {}

TSISection::~TSISection() = default;

void TSISection::Reset() {
  assembler_.Reset();
  HandledVersion = 255;
}

void TSISection::SetPid(uint16_t pid) {
  pid_ = pid;
  Reset();
}

void TSISection::Assign(const TSISection& other) {
  pid_ = other.pid_;
  assembler_.Assign(other.assembler_);
}

bool TSISection::PushPacket(std::span<const uint8_t> packet) {
  // A packet of the wrong size is ignored, yet still reports true like every other push.
  if (packet.size() != kTsPacketSize) return true;
  return PushPacket(packet.data());
}

bool TSISection::PushPacket(const uint8_t* p) {
  assembler_.PushPacket(p);
  return true;
}

bool TSISection::OnSectionAssembled(std::span<const uint8_t> section, bool stopping) {
  currentNext_ = SectionCurrentNext(section);
  version_ = SectionVersion(section);
  // version_ and currentNext_ are updated even here. Once a section of this push has asked to
  // stop, later sections never reach OnSection.
  if (stopping) return false;
  return OnSection(*this, section);
}

TPATSection::TPATSection(int capacity) : TSISection(capacity) {
  // SetPidOnly rather than SetPid, so construction does not run Reset.
  SetPidOnly(kPatPid);
  SetTableIdRange(0x00, 0x00);
}

TPMTSection::TPMTSection(uint16_t pid, uint16_t programNumber, int capacity)
    : TSISection(capacity), ProgramNumber(programNumber) {
  SetPidOnly(pid);
  SetTableIdRange(0x02, 0x02);
}

TSDTSection::TSDTSection(bool includeOther, int capacity) : TSISection(capacity) {
  SetPidOnly(kSdtPid);
  SetTableIdRange(0x42, includeOther ? 0x46 : 0x42);
}

uint16_t FindPmtPid(std::span<const uint8_t> pat, uint16_t programNumber) {
  // Program 0 is never looked up, so 0 doubles as "not found".
  if (programNumber == 0) return 0;
  uint16_t found = 0;
  ForEachPatProgram(pat, [&](const TPatProgram& p) {
    if (p.Number != programNumber) return true;
    found = p.PmtPid;
    return false;
  });
  return found;
}

uint16_t FindPmtPid(const TPATSection& pat, uint16_t programNumber) {
  return FindPmtPid(pat.Section(), programNumber);
}

}  // namespace orvane
