// bench_fbinst_stored PATH START+LENGTH...
// Prints the total length of the byte ranges and how much of it an image
// file must store: the total less the whole 4 KiB blocks of the file that
// lie inside one range and hold only zeros (such blocks are holes, which
// cost no write).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH START+LENGTH...\n", argv[0]);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  constexpr uint64_t kBlock = 4096;
  std::vector<char> block(kBlock);
  static const char kZeros[kBlock] = {};
  uint64_t total = 0, holes = 0;
  for (int i = 2; i < argc; ++i) {
    char* plus = nullptr;
    uint64_t start = std::strtoull(argv[i], &plus, 10);
    if (plus == nullptr || *plus != '+') {
      std::fprintf(stderr, "bad range %s\n", argv[i]);
      return 2;
    }
    uint64_t length = std::strtoull(plus + 1, nullptr, 10);
    total += length;
    for (uint64_t at = (start + kBlock - 1) / kBlock * kBlock; at + kBlock <= start + length; at += kBlock) {
      if (pread(fd, block.data(), kBlock, static_cast<off_t>(at)) != static_cast<ssize_t>(kBlock)) {
        std::fprintf(stderr, "%s: cannot read at %llu\n", argv[1], static_cast<unsigned long long>(at));
        return 1;
      }
      if (std::memcmp(block.data(), kZeros, kBlock) == 0) holes += kBlock;
    }
  }
  close(fd);
  std::printf("%llu %llu\n", static_cast<unsigned long long>(total), static_cast<unsigned long long>(total - holes));
  return 0;
}
