// The walker's fuzz entry over the seed corpus and the hand-made fixtures,
// each input also cut short at every length.
#include <cstdint>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "tests/gif/gif_fixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::vector<tamsel::fuzz::SeedInput> fixtures;
  for (const auto& c : gif_fixtures::Cases()) fixtures.push_back({c.name, c.data});
  return tamsel::fuzz::RunSeedCorpus(argc, argv, fixtures, ".gif", [](const std::vector<std::uint8_t>& data) {
    for (size_t n = 0; n <= data.size(); ++n) LLVMFuzzerTestOneInput(data.data(), n);
  });
}
