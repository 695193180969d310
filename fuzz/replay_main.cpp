// Replays a fuzz target over files and folders given on the command line, so
// that every seed corpus runs once as a regression test without libFuzzer.
// A path that does not exist, or a corpus without a single file, is an error:
// a misspelt corpus must not pass as an empty one.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void RunFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

int main(int argc, char** argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::error_code ec;
    int here = 0;
    if (std::filesystem::is_directory(p, ec)) {
      for (auto it = std::filesystem::recursive_directory_iterator(p, ec); !ec && it != std::filesystem::end(it);
           it.increment(ec))
        if (it->is_regular_file()) {
          RunFile(it->path());
          ++here;
        }
    } else if (std::filesystem::is_regular_file(p, ec)) {
      RunFile(p);
      here = 1;
    }
    if (ec || here == 0) {
      std::fprintf(stderr, "%s: no inputs in %s%s%s\n", argv[0], argv[i], ec ? ": " : "",
                   ec ? ec.message().c_str() : "");
      return 1;
    }
    count += here;
  }
  // An empty input is always worth one run: it is the shortest edge case.
  LLVMFuzzerTestOneInput(nullptr, 0);
  std::printf("replayed %d inputs\n", count + 1);
  return 0;
}
