// Runs the BMP decoder's fuzz entry over a seed corpus without the fuzzer:
// every file named on the command line (directories are read one level deep)
// and every fixture of bmp_fixtures.h, each also cut short at every length
// and with each byte of its headers set to 0x00 and to 0xFF in turn.
//
//   bmp_corpus_runner [--dump DIR] [FILE|DIR]...
//
// --dump writes the fixtures into DIR as seed files and exits.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/picture_loader/bmp_fixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

namespace {

void RunVariants(const std::vector<std::uint8_t>& data) {
  for (size_t n = 0; n <= data.size(); ++n) LLVMFuzzerTestOneInput(data.data(), n);
  // File header, info header and bit fields: the first 14 + 124 + 12 bytes.
  std::vector<std::uint8_t> changed = data;
  for (size_t i = 0; i < changed.size() && i < 150; ++i) {
    for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      changed[i] = value;
      LLVMFuzzerTestOneInput(changed.data(), changed.size());
    }
    changed[i] = data[i];
  }
}

bool ReadFile(const std::filesystem::path& path, std::vector<std::uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dump" && i + 1 < argc) {
      fs::path dir = argv[++i];
      fs::create_directories(dir);
      for (const auto& seed : bmp_fixtures::Seeds()) {
        std::ofstream out(dir / (seed.name + ".bmp"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data.data()), static_cast<std::streamsize>(seed.data.size()));
        if (!out) {
          std::fprintf(stderr, "cannot write %s\n", (dir / seed.name).c_str());
          return 1;
        }
      }
      return 0;
    }
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(arg);
    }
  }
  int inputs = 0;
  for (const auto& path : files) {
    std::vector<std::uint8_t> data;
    if (!ReadFile(path, &data)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    RunVariants(data);
    ++inputs;
  }
  for (const auto& seed : bmp_fixtures::Seeds()) {
    RunVariants(seed.data);
    ++inputs;
  }
  std::printf("%d inputs and their variants passed\n", inputs);
  return 0;
}
