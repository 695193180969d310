// The layer table: every `#include "…"` under src/ and every link of the
// project's libraries may only go down the table (or sideways where a
// subsystem names a sibling it builds on). Below the user interface nothing
// includes Qt. A folder that is not in the table fails the test: new
// subsystems take their place here when they land.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct TLayer {
  std::string Folder;  // below src/
  int Level;
  bool Qt;                             // may include Qt headers
  std::vector<std::string> Siblings;   // same-level folders it may use
  bool Leaf = false;                   // a plug-in: uses nothing of Orvane, used by nothing
};

// Lowest first. A folder uses any folder of a lower level.
const std::vector<TLayer>& Layers() {
  static const std::vector<TLayer> kLayers = {
      {"platform/sys", 0, false, {}},
      {"common", 1, false, {}},
      {"si", 2, false, {}},
      {"channels", 3, false, {}},
      {"devices", 4, false, {}},
      {"playback", 5, false, {}},
      // Subsystems: each uses the layers below and the siblings it names.
      {"epg", 6, false, {}},
      {"teletext", 6, false, {}},
      {"subtitles", 6, false, {}},
      {"recording", 6, false, {"epg"}},
      {"scan", 6, false, {}},
      {"network", 6, false, {}},
      {"ci", 6, false, {}},
      {"input", 6, false, {}},
      {"session", 7, false, {}},
      // The top: the Qt program, its display and adapters; the headless CLI.
      {"platform/qt", 8, true, {}},
      {"osd", 8, true, {"platform/qt"}},
      {"app", 8, true, {"osd", "platform/qt"}},
      {"cli", 8, false, {"osd"}},  // osd only through its Qt-free teletext image header
      // The plug-ins, loaded at run time: they link nothing of Orvane.
      {"plugin_remote", 0, false, {}, true},
      {"plugin_lirc", 0, false, {}, true},
  };
  return kLayers;
}

// The layer a path below src/ belongs to (longest folder prefix), or null.
const TLayer* LayerOf(const std::string& path) {
  const TLayer* best = nullptr;
  for (const TLayer& l : Layers()) {
    if (path.rfind(l.Folder + "/", 0) == 0 && (!best || l.Folder.size() > best->Folder.size())) best = &l;
  }
  return best;
}

bool MayUse(const TLayer& from, const TLayer& to) {
  if (&from == &to) return true;
  if (from.Leaf || to.Leaf) return false;
  if (to.Level < from.Level) return true;
  return std::find(from.Siblings.begin(), from.Siblings.end(), to.Folder) != from.Siblings.end();
}

const fs::path kSrc = fs::path(ORVANE_SOURCE_DIR) / "src";

std::vector<fs::path> SourceFiles() {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(kSrc)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext == ".h" || ext == ".cpp" || ext == ".c") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Layers, EveryIncludeGoesDownTheTable) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  std::vector<std::string> faults;
  size_t includes = 0;
  for (const fs::path& file : SourceFiles()) {
    const std::string rel = fs::relative(file, kSrc).generic_string();
    if (const TLayer* plugin = LayerOf(rel); plugin && plugin->Leaf) {
      // A plug-in links nothing of Orvane: only its own headers.
      std::ifstream in(file);
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, kInclude) && m[1] == "\"" &&
            m[2].str().rfind(plugin->Folder + "/", 0) != 0 && m[2].str().find('/') != std::string::npos)
          faults.push_back(rel + ": the plug-in includes " + m[2].str());
      }
      continue;
    }
    const TLayer* from = LayerOf(rel);
    if (!from) {
      faults.push_back(rel + ": folder not in the layer table");
      continue;
    }
    std::ifstream in(file);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      std::smatch m;
      if (!std::regex_search(line, m, kInclude)) continue;
      const std::string header = m[2].str();
      const std::string where = rel + ":" + std::to_string(n) + ": ";
      if (m[1] == "<") {
        if (!from->Qt && (header.rfind("Q", 0) == 0 || header.rfind("qt", 0) == 0) &&
            header.find('/') == std::string::npos)
          faults.push_back(where + "Qt header <" + header + "> below the user interface");
        if (!from->Qt && (header.rfind("QtCore/", 0) == 0 || header.rfind("QtGui/", 0) == 0 ||
                          header.rfind("QtWidgets/", 0) == 0))
          faults.push_back(where + "Qt header <" + header + "> below the user interface");
        continue;
      }
      ++includes;
      const TLayer* to = LayerOf(header);
      if (!to) {
        // A header next to the file (no folder) is its own layer's.
        if (header.find('/') == std::string::npos) continue;
        faults.push_back(where + "\"" + header + "\" is in no layer");
        continue;
      }
      if (!MayUse(*from, *to)) faults.push_back(where + from->Folder + " includes \"" + header + "\" from above");
    }
  }
  EXPECT_GT(includes, 100u);
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

// "target source-folder dep dep ..." per library, written by the configure
// step (cmake/OrvaneHelpers.cmake, orvane_write_link_table).
TEST(Layers, EveryLibraryLinksOnlyWhatIsBelowIt) {
  std::ifstream in(fs::path(ORVANE_BINARY_DIR) / "layer-links.txt");
  ASSERT_TRUE(in) << "the configure step writes layer-links.txt";
  std::map<std::string, const TLayer*> layerOfTarget;
  std::vector<std::pair<std::string, std::vector<std::string>>> links;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string target, folder, dep;
    words >> target >> folder;
    const TLayer* l = LayerOf(folder + "/");
    ASSERT_NE(l, nullptr) << target << " builds from " << folder << ", which is in no layer";
    layerOfTarget[target] = l;
    std::vector<std::string> deps;
    while (words >> dep) deps.push_back(dep);
    links.emplace_back(target, deps);
  }
  ASSERT_GE(links.size(), 8u);
  for (const auto& [target, deps] : links) {
    const TLayer* from = layerOfTarget[target];
    for (const std::string& dep : deps) {
      auto it = layerOfTarget.find(dep);
      if (it == layerOfTarget.end()) continue;  // a third-party library
      EXPECT_TRUE(MayUse(*from, *it->second))
          << target << " (" << from->Folder << ") links " << dep << " (" << it->second->Folder << ")";
    }
  }
}

TEST(Layers, TheTableItselfRejectsUpwardUse) {
  const TLayer* si = LayerOf("si/pmt_parser.h");
  const TLayer* channels = LayerOf("channels/base_channel.h");
  const TLayer* text = LayerOf("si/text/dvb_text.h");
  const TLayer* qt = LayerOf("platform/qt/qt_main_queue.h");
  const TLayer* sys = LayerOf("platform/sys/paths.h");
  ASSERT_TRUE(si && channels && text && qt && sys);
  EXPECT_EQ(text, si);
  EXPECT_TRUE(MayUse(*channels, *si));
  EXPECT_FALSE(MayUse(*si, *channels));
  EXPECT_TRUE(MayUse(*qt, *sys));
  EXPECT_FALSE(MayUse(*sys, *qt));
  EXPECT_EQ(LayerOf("nowhere/x.h"), nullptr);
  const TLayer* plugin = LayerOf("plugin_lirc/lircd_protocol.h");
  const TLayer* common = LayerOf("common/log.h");
  ASSERT_TRUE(plugin && common);
  EXPECT_FALSE(MayUse(*plugin, *sys));
  EXPECT_FALSE(MayUse(*plugin, *common));
  EXPECT_FALSE(MayUse(*qt, *plugin));
}

}  // namespace
}  // namespace orvane
