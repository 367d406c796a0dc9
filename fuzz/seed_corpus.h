// Runs a fuzz entry over a seed corpus without the fuzzer, as a plain
// (sanitized) program: every file named on the command line (directories
// are read one level deep) and every built-in fixture.
//
//   runner [--dump DIR] [FILE|DIR]...
//
// --dump writes the fixtures into DIR as seed files and exits.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tamsel::fuzz {

struct SeedInput {
  std::string name;
  std::vector<std::uint8_t> data;
};

// run is called once per input and feeds it, and whatever variants of it the
// caller wants, to the fuzz entry. extension names dumped seed files. Returns
// the process's exit status.
int RunSeedCorpus(int argc, char** argv, const std::vector<SeedInput>& fixtures, const std::string& extension,
                  const std::function<void(const std::vector<std::uint8_t>&)>& run);

}  // namespace tamsel::fuzz
