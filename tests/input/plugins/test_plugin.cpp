// A small input plug-in for the host's tests, built in several variants
// (compile definitions): its name, its type, which exports it has, whether
// SetCallback throws. Each variant also exports helpers the tests call to
// make it report keys from a thread of its own.
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

using TKeyCallback = void (*)(const char*, const char*);

namespace {
std::atomic<TKeyCallback> gCallback{nullptr};
std::atomic<int> gSetCallbackCalls{0};
std::atomic<uint32_t> gWindow{0};
std::atomic<int> gShowSettingsCalls{0};
#ifdef TP_GARBAGE_NAME
// 300 letters and no terminating zero inside the bound.
char gLongName[301] = {};
#endif
}  // namespace

#ifndef TP_NO_LIBTYP
EXPORT const char* LibTyp() { return TP_LIBTYP; }
#endif

#ifndef TP_NO_NAME
EXPORT const char* PluginName() {
#ifdef TP_GARBAGE_NAME
  for (int i = 0; i < 300; ++i) gLongName[i] = 'A';
  return gLongName;
#else
  return TP_NAME;
#endif
}
#endif

#ifndef TP_NO_SETCALLBACK
EXPORT int32_t SetCallback(uint32_t window, TKeyCallback cb) {
  ++gSetCallbackCalls;
#ifdef TP_THROWS
  if (cb) throw std::runtime_error("no receiver");
#endif
  gWindow = window;
  gCallback = cb;
  return 0;
}
#endif

#ifdef TP_SHOW_SETTINGS
EXPORT void ShowSettings(uint32_t) { ++gShowSettingsCalls; }
#endif

// Test helpers.
EXPORT int TestSetCallbackCalls() { return gSetCallbackCalls; }
EXPORT int TestHasCallback() { return gCallback.load() != nullptr; }
EXPORT int TestShowSettingsCalls() { return gShowSettingsCalls; }
// Reports keys "<prefix>0" ... "<prefix>n-1" from a thread of the plug-in and
// returns once they were all handed over.
EXPORT void TestEmit(const char* pluginName, const char* prefix, int n) {
  std::thread t([=] {
    for (int i = 0; i < n; ++i) {
      const std::string key = std::string(prefix) + std::to_string(i);
      if (TKeyCallback cb = gCallback.load()) cb(pluginName, key.c_str());
    }
  });
  t.join();
}
// Reports one key text as it is (garbage included).
EXPORT void TestEmitRaw(const char* pluginName, const char* key) {
  std::thread t([=] {
    if (TKeyCallback cb = gCallback.load()) cb(pluginName, key);
  });
  t.join();
}
