/*
 * Gives the drive tests a scratch folder that is removed with everything in it when the object
 * ends, sparse image files and text files inside it, a drive table that TAMSEL_DRIVES names for
 * the life of a TableScope, and a loop device attached with losetup when running as root. Each
 * destructor undoes what its constructor set up.
 */
#include "tests/drives/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace drives_test {

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/tamsel-drives-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Image(const std::string& name, unsigned long long bytes) const {
  std::string file = File(name);
  int fd = open(file.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  // ftruncate sets the length without writing data, so 1 << 20 gives a sparse 1 MiB file.
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
  close(fd);
  return file;
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << text;
}

TableScope::TableScope(const TempDir& dir, const std::vector<std::string>& lines) : path(dir.File("drives.table")) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  dir.Write("drives.table", text);
  setenv("TAMSEL_DRIVES", path.c_str(), 1);
}

TableScope::~TableScope() { unsetenv("TAMSEL_DRIVES"); }

LoopDevice::LoopDevice(const std::string& image) {
  if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0) return;
  FILE* p = popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return;
  char line[128] = {0};
  // With no output the line stays empty, so path_ stays empty and the destructor detaches nothing.
  if (!fgets(line, sizeof line, p)) line[0] = 0;
  pclose(p);
  std::string device = line;
  while (!device.empty() && device.back() == '\n') device.pop_back();
  // Only output that starts with /dev/loop is taken as the device.
  if (device.rfind("/dev/loop", 0) == 0) path_ = device;
}

LoopDevice::~LoopDevice() {
  if (!path_.empty()) std::system(("losetup -d " + path_).c_str());
}

}  // namespace drives_test
