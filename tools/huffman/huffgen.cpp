// huffgen DATA_DIR OUT_CPP: builds the four Huffman decode tables of the SI
// text decoder ("ATSC1", "ATSC2", "FreeSat1", "FreeSat2") from the data in
// tools/huffman/data and writes them as one C++ source file.
//
// Table layout (offsets in bytes from the table's start):
//   0      start symbol S, stop symbol T, escape symbol E, reserved 0
//   4      128 little-endian 16-bit offsets: context c's tree, from the tree area
//   260    tree area: per context a run of 2-byte nodes (child for bit 0, then
//          for bit 1); a child with bit 7 set is a leaf (symbol = low 7 bits),
//          else the index n of a node at (tree start) + 2n.
//
// Every structural property the decoder relies on is checked here, and the
// built sizes must be exactly 1944, 1786, 4058 and 6324 bytes; any failure
// ends the build.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct TTableLayout {
  const char* Name;
  uint8_t Start, Stop, Escape;
  size_t ExpectedSize;
};
constexpr TTableLayout kTables[4] = {
    {"ATSC1", 0x00, 0x00, 0x1B, 1944},
    {"ATSC2", 0x00, 0x00, 0x1B, 1786},
    {"FreeSat1", 0x00, 0x02, 0x01, 4058},
    {"FreeSat2", 0x00, 0x02, 0x01, 6324},
};
constexpr size_t kContexts = 128;
constexpr size_t kTreeArea = 4 + 2 * kContexts;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) Fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes Header(const TTableLayout& t) { return Bytes{t.Start, t.Stop, t.Escape, 0}; }

void PutOffset(Bytes& table, size_t context, size_t offset) {
  if (offset > 0xFFFF) Fail("tree offset out of range");
  table[4 + 2 * context] = uint8_t(offset);
  table[4 + 2 * context + 1] = uint8_t(offset >> 8);
}

// Checks that every context's tree stays inside the table and inside its own
// run of nodes, is acyclic and reaches every node once.
void CheckTrees(const Bytes& table, const char* name) {
  std::vector<size_t> starts(kContexts);
  for (size_t c = 0; c < kContexts; ++c) starts[c] = kTreeArea + (table[4 + 2 * c] | table[5 + 2 * c] << 8);
  for (size_t c = 0; c < kContexts; ++c) {
    const size_t begin = starts[c];
    const size_t end = c + 1 < kContexts ? starts[c + 1] : table.size();
    if (end <= begin || (end - begin) % 2 != 0 || end > table.size())
      Fail(std::string(name) + ": context " + std::to_string(c) + " has a bad tree extent");
    const size_t nodes = (end - begin) / 2;
    std::vector<int> seen(nodes, 0);
    std::vector<size_t> stack{0};
    while (!stack.empty()) {
      const size_t n = stack.back();
      stack.pop_back();
      if (n >= nodes) Fail(std::string(name) + ": node index outside context " + std::to_string(c));
      if (seen[n]++) Fail(std::string(name) + ": node reached twice in context " + std::to_string(c));
      for (int bit = 0; bit < 2; ++bit) {
        const uint8_t child = table[begin + 2 * n + bit];
        if (!(child & 0x80)) stack.push_back(child);
      }
    }
    for (size_t n = 0; n < nodes; ++n)
      if (!seen[n]) Fail(std::string(name) + ": unreachable node in context " + std::to_string(c));
  }
}

// ATSC A/65 Annex C tables: 128 big-endian offsets from the file's start,
// then the trees, which are copied unchanged.
Bytes BuildAtsc(const TTableLayout& t, const Bytes& file) {
  if (file.size() <= 2 * kContexts) Fail(std::string(t.Name) + ": file too short");
  Bytes table = Header(t);
  table.resize(kTreeArea);
  for (size_t c = 0; c < kContexts; ++c) {
    const size_t off = size_t(file[2 * c] << 8 | file[2 * c + 1]);
    if (off < 2 * kContexts || off >= file.size()) Fail(std::string(t.Name) + ": offset outside the file");
    PutOffset(table, c, off - 2 * kContexts);
  }
  table.insert(table.end(), file.begin() + 2 * kContexts, file.end());
  return table;
}

// Freesat code lists: "CONTEXT BITS SYMBOL" per line, '#' comments. Each
// context becomes a binary tree; symbol 00 (stop) is written as T, and
// child slots no code reaches hold the escape leaf.
Bytes BuildFreesat(const TTableLayout& t, const std::string& text) {
  std::map<int, std::vector<std::pair<std::string, int>>> codes;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string ctx, bits, sym;
    if (!(fields >> ctx >> bits >> sym)) Fail(std::string(t.Name) + ": bad line " + std::to_string(lineNo));
    const int c = std::stoi(ctx, nullptr, 16);
    const int s = std::stoi(sym, nullptr, 16);
    if (c < 0 || c >= int(kContexts) || s < 0 || s >= 0x80 || bits.empty())
      Fail(std::string(t.Name) + ": value out of range on line " + std::to_string(lineNo));
    for (char b : bits)
      if (b != '0' && b != '1') Fail(std::string(t.Name) + ": bad code on line " + std::to_string(lineNo));
    codes[c].emplace_back(bits, s == 0 ? t.Stop : s);
  }
  const uint8_t escapeLeaf = uint8_t(0x80 | t.Escape);
  Bytes table = Header(t);
  table.resize(kTreeArea);
  for (size_t c = 0; c < kContexts; ++c) {
    PutOffset(table, c, table.size() - kTreeArea);
    // Nodes as child pairs; -1 = no child yet.
    std::vector<std::array<int, 2>> nodes{{-1, -1}};
    std::vector<std::array<bool, 2>> leaf{{false, false}};
    for (const auto& [bits, symbol] : codes[int(c)]) {
      size_t n = 0;
      for (size_t i = 0; i < bits.size(); ++i) {
        const int bit = bits[i] - '0';
        const bool last = i + 1 == bits.size();
        if (leaf[n][bit]) Fail(std::string(t.Name) + ": code " + bits + " is not prefix-free");
        if (last) {
          if (nodes[n][bit] != -1) Fail(std::string(t.Name) + ": code " + bits + " is a prefix of another");
          nodes[n][bit] = 0x80 | symbol;
          leaf[n][bit] = true;
        } else {
          if (nodes[n][bit] == -1) {
            if (nodes.size() >= 0x80) Fail(std::string(t.Name) + ": more than 128 nodes in a context");
            nodes[n][bit] = int(nodes.size());
            nodes.push_back({-1, -1});
            leaf.push_back({false, false});
          }
          n = size_t(nodes[n][bit]);
        }
      }
    }
    for (const auto& node : nodes)
      for (int child : node) table.push_back(child == -1 ? escapeLeaf : uint8_t(child));
  }
  return table;
}

void WriteSource(const std::string& path, const std::vector<Bytes>& tables) {
  std::ostringstream out;
  out << "// Generated by tools/huffman/huffgen.cpp from tools/huffman/data. Do not edit.\n"
         "#include \"si/text/huffman.h\"\n\nnamespace orvane::text_detail {\nnamespace {\n";
  for (size_t i = 0; i < tables.size(); ++i) {
    out << "// " << kTables[i].Name << "\nconstexpr uint8_t kTable" << i << "[" << tables[i].size() << "] = {";
    for (size_t k = 0; k < tables[i].size(); ++k) {
      if (k % 16 == 0) out << "\n   ";
      char buf[8];
      std::snprintf(buf, sizeof buf, " 0x%02x,", tables[i][k]);
      out << buf;
    }
    out << "\n};\n";
  }
  out << "}  // namespace\n\nstd::span<const uint8_t> HuffmanTableBytes(int index) {\n  switch (index) {\n";
  for (size_t i = 0; i < tables.size(); ++i) out << "    case " << i << ": return kTable" << i << ";\n";
  out << "    default: return {};\n  }\n}\n\n}  // namespace orvane::text_detail\n";
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    if (!f.good()) Fail("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) Fail("cannot rename " + tmp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: huffgen DATA_DIR OUT_CPP\n");
    return 2;
  }
  try {
    const std::string dir = argv[1];
    std::vector<Bytes> tables;
    tables.push_back(BuildAtsc(kTables[0], ReadFile(dir + "/atsc_c5_titles.bin")));
    tables.push_back(BuildAtsc(kTables[1], ReadFile(dir + "/atsc_c7_descriptions.bin")));
    for (int i = 2; i < 4; ++i) {
      const Bytes text = ReadFile(dir + "/freesat_table" + std::to_string(i - 1) + ".txt");
      tables.push_back(BuildFreesat(kTables[i], std::string(text.begin(), text.end())));
    }
    for (size_t i = 0; i < tables.size(); ++i) {
      if (tables[i].size() != kTables[i].ExpectedSize)
        Fail(std::string(kTables[i].Name) + " is " + std::to_string(tables[i].size()) + " bytes, expected " +
             std::to_string(kTables[i].ExpectedSize));
      CheckTrees(tables[i], kTables[i].Name);
    }
    WriteSource(argv[2], tables);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "huffgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
