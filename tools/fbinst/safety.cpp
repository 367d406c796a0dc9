/*
 * CheckWritable decides whether a disk or image file may be written. A block device must be a
 * whole disk and, unless from_table is set, USB-attached or removable. Its device numbers, its
 * partitions and everything stacked on them are gathered from sysfs; for an image, the loop
 * devices backed by it are gathered instead. The root file system, any mount on a system mount
 * point, a mount of a stacked device and swap on any of them all make it throw. Mounts of the
 * device or its partitions are returned to the caller.
 */
#include "tools/fbinst/safety.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/drives/drives.h"
#include "tools/fbinst/disk.h"

namespace fbinst {
namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool ParseDev(const std::string& text, dev_t* dev) {
  unsigned major_no = 0, minor_no = 0;
  char extra = 0;
  // The trailing %c rejects extra text: "8:16" converts 2 fields, "8:16x" converts 3 and fails.
  if (std::sscanf(text.c_str(), "%u:%u%c", &major_no, &minor_no, &extra) != 2) return false;
  *dev = makedev(major_no, minor_no);
  return true;
}

std::string DevText(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

std::string SysfsDir(dev_t dev) {
  char buf[PATH_MAX];
  std::string link = "/sys/dev/block/" + DevText(dev);
  // /sys/dev/block/MAJ:MIN links to the device's sysfs folder; an empty result means there is
  // none.
  if (!realpath(link.c_str(), buf)) return {};
  return buf;
}

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // Names starting with '.' are skipped, including "." and "..".
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// The device, its partitions and everything stacked on any of them; own
// collects the device and its partitions alone.
void Collect(const std::string& sysdir, std::set<dev_t>& devs, std::map<dev_t, std::string>& names,
             std::set<dev_t>& own, int depth = 0) {
  // The depth limit bounds the recursion, and a device already in devs is not visited twice.
  if (sysdir.empty() || depth > 8) return;
  dev_t dev;
  if (!ParseDev(ReadLine(sysdir + "/dev"), &dev)) return;
  if (!devs.insert(dev).second) return;
  // The name is the folder's last component, such as "sdb1".
  names[dev] = sysdir.substr(sysdir.find_last_of('/') + 1);
  own.insert(dev);
  for (const auto& name : List(sysdir)) {
    std::string sub = sysdir + "/" + name;
    // A subfolder with a "partition" file is a partition of this device and goes into own too.
    if (Exists(sub + "/partition")) Collect(sub, devs, names, own, depth + 1);
  }
  for (const auto& name : List(sysdir + "/holders")) {
    char buf[PATH_MAX];
    // Each holder gets a throwaway set, so stacked devices land in devs and names but never in
    // own.
    std::set<dev_t> stacked;
    if (realpath((sysdir + "/holders/" + name).c_str(), buf)) Collect(buf, devs, names, stacked, depth + 1);
  }
}

// Loop devices whose backing file is the image.
std::vector<std::string> LoopsBackedBy(const std::string& image, const struct stat& st) {
  std::vector<std::string> found;
  char real[PATH_MAX];
  std::string real_path = realpath(image.c_str(), real) ? real : image;
  for (const auto& name : List("/sys/block")) {
    if (name.rfind("loop", 0) != 0) continue;
    std::string sysdir = "/sys/block/" + name;
    std::string backing = ReadLine(sysdir + "/loop/backing_file");
    // The backing path may carry " (deleted)". Failing a path match, the loop's recorded inode and
    // device are compared with the image's.
    bool match = !backing.empty() && (backing == real_path || backing == real_path + " (deleted)");
    if (!match && !backing.empty()) {
      int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        loop_info64 info{};
        if (ioctl(fd, LOOP_GET_STATUS64, &info) == 0)
          match = info.lo_inode == st.st_ino && info.lo_device == static_cast<uint64_t>(st.st_dev);
        close(fd);
      }
    }
    if (match) found.push_back(sysdir);
  }
  return found;
}

struct Mount {
  dev_t dev = 0;
  std::string point, source;
};


std::vector<Mount> Mounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devtext, root, point, word;
    // mountinfo lines hold id, parent, MAJ:MIN, root and mount point, then optional fields up to
    // "-", then the type and source.
    fields >> id >> parent >> devtext >> root >> point;
    Mount m;
    // A device field that does not parse leaves dev at 0.
    ParseDev(devtext, &m.dev);
    m.point = tamsel::drives::UnescapeMountField(point);
    while (fields >> word && word != "-") {
    }
    std::string fstype;
    fields >> fstype >> m.source;
    m.source = tamsel::drives::UnescapeMountField(m.source);
    mounts.push_back(m);
  }
  return mounts;
}

dev_t BlockDevOf(const std::string& path) {
  struct stat st {};
  // Only an absolute path to a block device gives a number, so sources like "tmpfs" give 0.
  if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
  return st.st_rdev;
}

}  // namespace

std::vector<MountedFs> CheckWritable(const SafetyInput& in) {
  struct stat st {};
  if (stat(in.path.c_str(), &st) != 0)
    throw Failure(Sprintf(_("%s is no longer present (%s does not exist)"), in.label.c_str(), in.path.c_str()));
  std::set<dev_t> devs, own;
  std::map<dev_t, std::string> names;
  if (S_ISBLK(st.st_mode)) {
    std::string sysdir = SysfsDir(st.st_rdev);
    // Without a sysfs folder the partition test is skipped.
    if (!sysdir.empty() && Exists(sysdir + "/partition"))
      throw Failure(Sprintf(_("%s is a partition (%s), not a whole disk"), in.label.c_str(), in.path.c_str()));
    if (!in.from_table && !in.usb_or_removable)
      throw Failure(Sprintf(_("%s is an internal disk (not USB-attached or removable); refusing to write to it"),
                            in.label.c_str()));
    Collect(sysdir, devs, names, own);
    // The device itself is recorded even when sysfs yielded nothing.
    devs.insert(st.st_rdev);
    own.insert(st.st_rdev);
    names.emplace(st.st_rdev, in.path);
  } else if (S_ISREG(st.st_mode)) {
    // A regular file with no loop device backed by it leaves devs empty, so nothing is checked and
    // nothing is returned.
    for (const auto& loop : LoopsBackedBy(in.path, st)) Collect(loop, devs, names, own);
  } else {
    throw Failure(Sprintf(_("%s is neither a disk nor an image file: %s"), in.label.c_str(), in.path.c_str()));
  }
  std::vector<MountedFs> mounted;
  if (devs.empty()) return mounted;

  struct stat root {};
  if (stat("/", &root) == 0 && devs.count(root.st_dev))
    throw Failure(Sprintf(_("%s holds the root file system; refusing to write to it"), in.label.c_str()));
  for (const auto& m : Mounts()) {
    dev_t source = BlockDevOf(m.source);
    // A mount matches by its reported device number or by its source path, so one whose number
    // differs from its source device still counts.
    dev_t dev = devs.count(m.dev) ? m.dev : source && devs.count(source) ? source : 0;
    if (!dev) continue;
    if (m.point == "/")
      throw Failure(Sprintf(_("%s holds the root file system; refusing to write to it"), in.label.c_str()));
    // The sysfs name is used when known, else the mount's source.
    std::string what = names.count(dev) ? names[dev] : m.source;
    if (tamsel::drives::IsSystemMountPoint(m.point))
      throw Failure(Sprintf(_("%s holds the running system (%s on %s); refusing to write to it"), in.label.c_str(),
                            what.c_str(), m.point.c_str()));
    // Only mounts of the device or its partitions are returned; a mounted stacked device throws.
    if (!own.count(dev))
      throw Failure(Sprintf(_("%s is in use (%s, stacked on it, is mounted on %s); unmount it first"),
                            in.label.c_str(), what.c_str(), m.point.c_str()));
    mounted.push_back({m.source, m.point});
  }
  std::ifstream swaps("/proc/swaps");
  std::string line;
  // The first line of /proc/swaps is a header.
  std::getline(swaps, line);
  while (std::getline(swaps, line)) {
    // The first field is the swap path; a swap file is not a block device and gives 0.
    std::string source = line.substr(0, line.find_first_of(" \t"));
    dev_t dev = BlockDevOf(source);
    if (dev && devs.count(dev))
      throw Failure(Sprintf(_("%s is in use as swap space (%s)"), in.label.c_str(), source.c_str()));
  }
  return mounted;
}

}  // namespace fbinst
