// Whole disks from a sysfs tree.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/drives/internal.h"

namespace tamsel::drives {
namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// An unreadable attribute and an empty one both give "", so callers cannot tell them apart.
std::string Attribute(const std::string& path) {
  std::string text;
  if (!internal::ReadWholeFile(path, text)) return {};
  return Trimmed(text);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Falls back to the unresolved path when realpath fails.
std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return path;
  return buffer;
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is returned.
// Dirname gives "/" for both "a" and "/a".
std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string Dirname(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A path component "usbN" is a USB bus.
bool OnUsbBus(const std::string& devpath) {
  // Matches only "/usb" followed by at least one digit and then a slash or the end.
  // "/devices/pci0000:00/usb2/2-1" matches, while "/usbmisc" and a bare "/usb" do not.
  size_t i = 0;
  while ((i = devpath.find("/usb", i)) != std::string::npos) {
    size_t j = i + 4;
    size_t k = j;
    while (k < devpath.size() && std::isdigit(static_cast<unsigned char>(devpath[k]))) ++k;
    if (k > j && (k == devpath.size() || devpath[k] == '/')) return true;
    i = j;
  }
  return false;
}

// Tabs and line breaks would break the tab-separated, one-line-per-entry letter state format.
std::string Clean(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

// Sorting names fixes the scan order, which in turn decides which duplicate identity gets a "#2"
// suffix. Names starting with ram, zram or dm- are skipped, and loop nodes are kept only when they
// have a backing file.
std::vector<Drive> ScanSysfs(const std::string& sysfs_root) {
  std::vector<Drive> disks;
  std::string root = RealPath(sysfs_root);
  std::string block = sysfs_root + "/block";
  DIR* dir = opendir(block.c_str());
  if (!dir) return disks;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    if (StartsWith(name, "ram") || StartsWith(name, "zram") || StartsWith(name, "dm-")) continue;
    std::string node = block + "/" + name;
    bool loop = StartsWith(name, "loop");
    std::string backing;
    if (loop) {
      backing = Attribute(node + "/loop/backing_file");
      if (backing.empty()) continue;
    }
    std::string real = RealPath(node);
    // devpath is the resolved node path with the resolved sysfs root cut off; it is the full path
    // when the prefix does not match.
    std::string devpath = StartsWith(real, root.c_str()) ? real.substr(root.size()) : real;

    Drive d;
    d.path = "/dev/" + name;
    d.is_block_device = true;
    d.removable_flag = Attribute(node + "/removable") == "1";
    d.usb = OnUsbBus(devpath);
    // The size attribute counts 512-byte sectors, so "2048" gives 1048576 bytes. An unreadable
    // size parses as 0.
    d.size_bytes = std::strtoull(Attribute(node + "/size").c_str(), nullptr, 10) * 512ull;
    // An "sr" name or SCSI type 5 makes a CD-ROM. Otherwise the removable flag or a USB path makes
    // a removable drive, and everything else is fixed.
    if (StartsWith(name, "sr") || Attribute(node + "/device/type") == "5")
      d.type = DRIVE_CDROM;
    else if (d.removable_flag || d.usb)
      d.type = DRIVE_REMOVABLE;
    else
      d.type = DRIVE_FIXED;

    if (loop) {
      d.model = backing;
      // Including devpath keeps the same backing file on two loop nodes distinct.
      d.identity = "loop:" + devpath + ":" + backing;
    } else {
      std::string vendor = Attribute(node + "/device/vendor");
      if (StartsWith(vendor, "0x")) vendor.clear();  // a bus id, not a name
      std::string model = Attribute(node + "/device/model");
      d.model = Trimmed(vendor + " " + model);
      // The USB device above the disk carries the serial; the LUN tells the
      // slots of a card reader apart.
      std::string usb_serial;
      if (d.usb) {
        // Walks up toward the sysfs root and stops at the first ancestor that has both idVendor
        // and serial.
        for (std::string up = Dirname(real); up.size() > root.size(); up = Dirname(up)) {
          if (Exists(up + "/idVendor") && Exists(up + "/serial")) {
            usb_serial = Attribute(up + "/serial") + ":" + Attribute(up + "/idVendor") + ":" +
                         Attribute(up + "/idProduct");
            break;
          }
        }
      }
      std::string serial = Attribute(node + "/device/serial");
      if (serial.empty()) serial = Attribute(node + "/wwid");
      if (serial.empty()) serial = Attribute(node + "/device/wwid");
      if (!usb_serial.empty()) {
        // The LUN is the last field of the SCSI address, so "6:0:0:1" gives an identity like
        // "usb:SERIAL:VID:PID:lun1". With no colon, lun0 is used.
        std::string scsi = Basename(RealPath(node + "/device"));
        size_t colon = scsi.rfind(':');
        d.identity = "usb:" + usb_serial + ":lun" + (colon == std::string::npos ? "0" : scsi.substr(colon + 1));
      } else if (!serial.empty()) {
        d.identity = "serial:" + serial;
      } else {
        d.identity = "path:" + devpath;
      }
    }
    d.identity = Clean(d.identity);
    disks.push_back(d);
  }

  // The first holder of an identity keeps it unchanged, the second becomes "#2", the third "#3",
  // and so on.
  std::map<std::string, int> count;
  for (Drive& d : disks) {
    int n = ++count[d.identity];
    if (n > 1) d.identity += "#" + std::to_string(n);
  }
  return disks;
}

}  // namespace tamsel::drives
