// "Database.remote" from disk, then the look-ups a key runs through it: the
// plug-in's section or the defaults, and the editor learning a key.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "input/input_manager.h"
#include "input/key_map_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::input;
  static const std::string path = "/tmp/orvane-fuzz-key-map-" + std::to_string(getpid()) + ".remote";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  {
    TInputManager m(path);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string tail = text.substr(size > 16 ? size - 16 : 0);
    for (const char* plugin : {"YSSIr", "LIRC", ""})
      for (const std::string& key : {std::string("Vol+"), std::string(), tail}) (void)m.FindAction(plugin, key);
    TKeyMapEditor e(m, "YSSIr", {{"actMute", "&Mute"}, {"actExit", "E&xit"}});
    e.Select(0);
    e.Learn("YSSIr", tail);
    e.Select(1);
    e.Learn("yssir", tail);
    e.DeleteSelected();
    // Cancel restores the section in memory; the file is left alone.
    m.ReplaceSection("YSSIr", m.Section("YSSIr"));
  }  // the manager writes the map back as it ends
  unlink(path.c_str());
  return 0;
}
