#include "tools/fbinst/targets.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/fbinst/disk.h"

namespace fbinst {
namespace {

using tamsel::drives::Drive;

bool IsRemovable(const Drive& d) { return d.type == DRIVE_REMOVABLE || d.usb || d.removable_flag; }

uint64_t SizeOf(const Drive& d) {
  if (d.size_bytes) return d.size_bytes;
  struct stat st {};
  if (stat(d.path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  uint64_t size = 0;
  int fd = open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
    close(fd);
  }
  return size;
}

std::string Clean(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

// The fields that tell one disk from another.
std::string Identity(const Drive& d) {
  return std::string(1, d.letter) + "\t" + Clean(d.path) + "\t" + Clean(d.identity) + "\t" + std::to_string(SizeOf(d));
}

std::string TypeWord(const Drive& d) {
  if (d.type == DRIVE_REMOVABLE) return "removable";
  if (d.usb) return "usb";
  return "fixed";
}

int HdIndex(const std::string& text) {
  if (text.size() != 5 || text[0] != '(' || (text[1] | 0x20) != 'h' || (text[2] | 0x20) != 'd' || text[3] < '0' ||
      text[3] > '9' || text[4] != ')')
    return -1;
  return text[3] - '0';
}

}  // namespace

std::string StateFilePath() {
  if (const char* p = std::getenv("TAMSEL_FBINST_STATE"); p && *p) return p;
  if (const char* p = std::getenv("XDG_RUNTIME_DIR"); p && *p) return std::string(p) + "/tamsel-fbinst-disks";
  return "/tmp/tamsel-fbinst-disks-" + std::to_string(getuid());
}

std::vector<Drive> ToolDisks() {
  std::vector<Drive> disks;
  for (auto& d : tamsel::drives::Enumerate())
    if (d.type == DRIVE_REMOVABLE || d.type == DRIVE_FIXED) disks.push_back(d);
  std::stable_sort(disks.begin(), disks.end(), [](const Drive& a, const Drive& b) {
    if (IsRemovable(a) != IsRemovable(b)) return IsRemovable(a);
    return a.letter < b.letter;
  });
  if (disks.size() > 10) disks.resize(10);
  return disks;
}

std::vector<std::string> ListDisks() {
  auto disks = ToolDisks();
  std::vector<std::string> lines;
  std::string state;
  for (size_t i = 0; i < disks.size(); ++i) {
    const Drive& d = disks[i];
    char head[64];
    std::snprintf(head, sizeof head, "(hd%zu): %lluMB ", i, static_cast<unsigned long long>(SizeOf(d) / (1024 * 1024)));
    lines.push_back(head + TypeWord(d) + " " + Clean(d.model.empty() ? d.path : d.model));
    state += "hd" + std::to_string(i) + "\t" + Identity(d) + "\n";
  }
  std::string path = StateFilePath();
  std::string temp = path + ".new." + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << state;
    if (!out.flush()) {
      std::remove(temp.c_str());
      throw Failure("cannot write the disk state file " + path);
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    throw Failure("cannot write the disk state file " + path);
  }
  return lines;
}

bool LooksLikeTarget(const std::string& text) {
  if (text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) return true;
  return HdIndex(text) >= 0;
}

Target Resolve(const std::string& text) {
  Target t;
  t.label = text;
  if (text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    t.label = std::string(1, letter) + ":";
    auto d = tamsel::drives::Find(letter);
    if (!d) throw Failure("drive " + t.label + " does not exist");
    if (d->type == DRIVE_CDROM) throw Failure(t.label + " is an optical drive, not a disk");
    if (d->type == DRIVE_REMOTE) throw Failure(t.label + " is a network drive, not a disk");
    if (d->type != DRIVE_REMOVABLE && d->type != DRIVE_FIXED) throw Failure(t.label + " is not a disk");
    t.drive = *d;
    return t;
  }
  int index = HdIndex(text);
  if (index < 0) throw Failure("bad target '" + text + "': give a drive letter such as G: or a disk such as (hd1)");
  t.label = "(hd" + std::to_string(index) + ")";
  std::ifstream in(StateFilePath());
  std::string line, recorded;
  std::string key = "hd" + std::to_string(index) + "\t";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) recorded = line.substr(key.size());
  if (recorded.empty()) throw Failure(t.label + " is not known; list the disks with fbinst -l first");
  auto disks = ToolDisks();
  if (static_cast<size_t>(index) >= disks.size()) throw Failure(t.label + " is no longer present; list the disks again");
  if (Identity(disks[index]) != recorded)
    throw Failure(t.label + " is not the disk that was listed (it was swapped or the disks changed); list the disks again");
  t.drive = disks[index];
  return t;
}

}  // namespace fbinst
