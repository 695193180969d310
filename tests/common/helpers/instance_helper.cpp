// A stand-in for a starting program, for the instance table tests: it runs
// the start-up steps of the shell against a table of its own namespace and
// reports on stdout what happened.
//
//   instance_helper --ns NS --run DIR --folder CONFIG [--show] [--hold-lock]
//                   [--claim ID]... [--test ID]... [--once] [-- ARGS...]
//   instance_helper --terminate LOGFILE   (an exception nobody catches)
//
//   "checked 1|0"     CheckInstance's result (0 ends the program, exit code 3)
//   "shown"           the window is up (process id stored, socket answering)
//   "received TEXT"   a forwarded command text (carriage returns as "|")
//   "claim ID 1|0", "test ID 1|0", "released", "locked", "records N"
// SIGUSR1 releases every claimed device; SIGTERM ends with RemoveInstance.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/error_handler.h"
#include "common/instance_table.h"
#include "common/main_queue.h"

using namespace orvane;

namespace {
volatile std::sig_atomic_t gTerm = 0, gRelease = 0;
void OnTerm(int) { gTerm = 1; }
void OnRelease(int) { gRelease = 1; }

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  TInstanceTable::TOptions o;
  bool show = false, holdLock = false, once = false;
  std::vector<std::string> claims, tests, args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--ns") o.Namespace = next();
    else if (a == "--run") o.RuntimeFolder = next();
    else if (a == "--folder") o.ConfigFolder = next();
    else if (a == "--show") show = true;
    else if (a == "--hold-lock") holdLock = true;
    else if (a == "--once") once = true;
    else if (a == "--claim") claims.push_back(next());
    else if (a == "--test") tests.push_back(next());
    else if (a == "--terminate") {
      orvane::TErrorHandler handler(next());
      throw std::runtime_error("uncaught");
    } else if (a == "--") {
      args.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  std::signal(SIGTERM, OnTerm);
  std::signal(SIGUSR1, OnRelease);

  TInstanceTable table(o);
  if (holdLock) {
    TInstanceTable::TLock lock(table);
    Say(lock.Locked() ? "locked" : "lock failed");
    for (;;) pause();  // held until the test kills the process
  }
  bool ok = table.CheckInstance(args);
  Say(std::string("checked ") + (ok ? "1" : "0"));
  if (!ok) return 3;
  Say("records " + std::to_string(table.Records().size()));
  for (auto& id : claims) Say("claim " + id + " " + (table.UseDeviceShared(id, kDeviceClaimMore) ? "1" : "0"));
  for (auto& id : tests) Say("test " + id + " " + (table.UseDeviceShared(id, kDeviceTest) ? "1" : "0"));
  if (once) {
    table.RemoveInstance();
    return 0;
  }

  TPumpedMainQueue queue;
  TQueueReceiver window(queue, [](const TMessage& m) {
    if (m.Msg != kForwardedCommandMessage) return;
    std::string text = std::any_cast<std::string>(m.Payload);
    for (char& c : text)
      if (c == '\r') c = '|';
    Say("received " + text);
  });
  if (show) Say(table.SetInstanceWindow(queue, window.Id()) ? "shown" : "show failed");
  while (!gTerm) {
    queue.PumpFor(std::chrono::milliseconds(20));
    if (gRelease) {
      gRelease = 0;
      for (auto& id : claims) table.UseDeviceShared(id, kDeviceRelease);
      Say("released");
    }
  }
  table.RemoveInstance();
  return 0;
}
