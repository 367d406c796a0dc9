// The disks that hold the running system.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/drives/internal.h"

namespace tamsel::drives {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool ParseDev(const std::string& text, dev_t* dev) {
  unsigned major_no = 0, minor_no = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%u:%u%c", &major_no, &minor_no, &extra) != 2) return false;
  *dev = makedev(major_no, minor_no);
  return true;
}

// The block device a path names or, for a file (a swap file), lies on; 0
// when none.
dev_t DeviceOf(const std::string& path, bool files_too) {
  struct stat st {};
  if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) return st.st_rdev;
  return files_too && S_ISREG(st.st_mode) ? st.st_dev : 0;
}

// From a block device's sysfs folder down to the whole disks beneath it:
// a partition leads to its disk, a device-mapper or RAID device to its
// slaves.
void AddDisksBeneath(const std::string& dir, std::set<dev_t>& disks, int depth = 0) {
  if (dir.empty() || depth > 8) return;
  bool has_slaves = false;
  if (DIR* d = opendir((dir + "/slaves").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      has_slaves = true;
      AddDisksBeneath(RealPath(dir + "/slaves/" + e->d_name), disks, depth + 1);
    }
    closedir(d);
  }
  if (has_slaves) return;
  if (Exists(dir + "/partition")) {
    AddDisksBeneath(dir.substr(0, dir.rfind('/')), disks, depth + 1);
    return;
  }
  std::string text;
  dev_t dev = 0;
  if (internal::ReadWholeFile(dir + "/dev", text) && ParseDev(text.substr(0, text.find('\n')), &dev)) disks.insert(dev);
}

}  // namespace

std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out.push_back(static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}


bool IsSystemMountPoint(const std::string& point) {
  static const std::array<const char*, 7> kPoints = {"/", "/boot", "/boot/efi", "/efi", "/home", "/usr", "/var"};
  for (const char* p : kPoints)
    if (point == p) return true;
  return false;
}

std::set<dev_t> SystemDisks(const std::string& proc_root, const std::string& sysfs_root) {
  std::set<dev_t> devices;
  std::ifstream mounts(proc_root + "/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, devtext, root, point, word, fstype, source;
    fields >> id >> parent >> devtext >> root >> point;
    if (!IsSystemMountPoint(UnescapeMountField(point))) continue;
    while (fields >> word && word != "-") {
    }
    fields >> fstype >> source;
    dev_t dev = 0;
    // Btrfs and the like show an anonymous device; the source names the real one.
    if (ParseDev(devtext, &dev) && major(dev) != 0) devices.insert(dev);
    if (dev_t from_source = DeviceOf(UnescapeMountField(source), false)) devices.insert(from_source);
  }
  std::ifstream swaps(proc_root + "/swaps");
  std::string line;
  std::getline(swaps, line);  // the heading
  while (std::getline(swaps, line)) {
    std::string name = UnescapeMountField(line.substr(0, line.find_first_of(" \t")));
    if (dev_t dev = DeviceOf(name, true)) devices.insert(dev);
  }
  std::set<dev_t> disks;
  for (dev_t dev : devices)
    AddDisksBeneath(RealPath(sysfs_root + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev))),
                    disks);
  return disks;
}

namespace internal {

void MarkSystemDisks(std::vector<Drive>& drives) {
  std::set<dev_t> system;
  bool known = false;
  for (Drive& d : drives) {
    struct stat st {};
    if (!d.is_block_device || stat(d.path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    if (!known) {
      system = SystemDisks("/proc", "/sys");
      known = true;
    }
    if (!system.count(st.st_rdev)) continue;
    d.system_disk = true;
    // As on Windows, where the system disk is never a removable drive.
    if (d.type == DRIVE_REMOVABLE) d.type = DRIVE_FIXED;
  }
}

}  // namespace internal
}  // namespace tamsel::drives
