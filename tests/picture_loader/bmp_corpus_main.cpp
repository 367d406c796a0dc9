// The BMP decoder's fuzz entry over the seed corpus and the fixtures of
// bmp_fixtures.h, each input also cut short at every length and with each
// byte of its headers set to 0x00 and to 0xFF in turn.
#include <cstdint>
#include <vector>

#include "fuzz/seed_corpus.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<tamsel::fuzz::SeedInput> fixtures;
  for (const auto& seed : bmp_fixtures::Seeds()) fixtures.push_back({seed.name, seed.data});
  return tamsel::fuzz::RunSeedCorpus(argc, argv, fixtures, ".bmp", RunVariants);
}
