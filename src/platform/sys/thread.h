#pragma once
// Naming and prioritising the calling thread. Linux has per-thread nice
// values: a thread's priority is its nice value (-20 highest .. 19 lowest).
// Raising it needs privileges; without them the calls leave the thread as it
// is and report false.
#include <string_view>

namespace orvane::sys {

// Names the calling thread as tools show it (top -H, gdb): at most 15 bytes
// are kept.
void SetThreadName(std::string_view name);

// The calling thread's nice value (0 when it cannot be read).
int ThreadNice();
// Sets the calling thread's nice value; false when refused.
bool SetThreadNice(int nice);
// Moves the calling thread's nice value by delta (positive: lower priority).
bool AdjustThreadNice(int delta);
// Sets the nice value only when that raises the thread's priority.
bool RaiseThreadNice(int nice);

}  // namespace orvane::sys
