/*
 * Runs a fuzz entry over a seed corpus from the command line: arguments are gathered into a file
 * list, each file is read whole and passed to run, then every fixture is passed to run, and the
 * total is printed. --dump instead writes the fixtures out as files and returns at once.
 */
#include "fuzz/seed_corpus.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tamsel::fuzz {
namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::vector<std::uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int Dump(const fs::path& dir, const std::vector<SeedInput>& fixtures, const std::string& extension) {
  fs::create_directories(dir);
  for (const SeedInput& seed : fixtures) {
    fs::path file = dir / (seed.name + extension);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data.data()), static_cast<std::streamsize>(seed.data.size()));
    // Checked after the write, this also catches a file that could not be opened.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int RunSeedCorpus(int argc, char** argv, const std::vector<SeedInput>& fixtures, const std::string& extension,
                  const std::function<void(const std::vector<std::uint8_t>&)>& run) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // --dump acts as soon as it is met and ignores all other arguments; without a following DIR it
    // is taken as a file name.
    if (arg == "--dump" && i + 1 < argc) return Dump(argv[i + 1], fixtures, extension);
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(arg);
    }
  }
  int inputs = 0;
  for (const fs::path& path : files) {
    std::vector<std::uint8_t> data;
    // One unreadable file ends the run with status 1 before any later input.
    if (!ReadFile(path, &data)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    run(data);
    ++inputs;
  }
  for (const SeedInput& seed : fixtures) {
    run(seed.data);
    ++inputs;
  }
  std::printf("%d inputs and their variants passed\n", inputs);
  return 0;
}

}  // namespace tamsel::fuzz
