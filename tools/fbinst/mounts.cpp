/*
 * Finds and removes the mounts of a target and gets the kernel to see a rewritten partition table.
 * Unmount checks each mount against /proc/self/mountinfo before and after every attempt, trying
 * udisks2 first and umount2 after it. HeldByOthers and RereadPartitionTable both open the block
 * device exclusively, so the open fails with EBUSY while another holder has it. After BLKRRPART,
 * partitions that sysfs does not list are added from the MBR with BLKPG; a refused open or ioctl
 * falls back to udisks2.
 */
#include "tools/fbinst/mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/fbinst/disk.h"
#include "tools/fbinst/layout.h"
#include "platform/drives/drives.h"
#include "tools/fbinst/udisks.h"

namespace fbinst {
namespace {


// Whether source is still mounted on point.
bool StillMounted(const MountedFs& m) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, word, type, source;
    fields >> id >> parent >> dev >> root >> point;
    // Optional fields vary in number; the lone "-" separates them from the file system type and
    // source that follow.
    while (fields >> word && word != "-") {
    }
    fields >> type >> source;
    using tamsel::drives::UnescapeMountField;
    // Compared after unescaping, because mountinfo writes characters such as spaces as octal
    // escapes.
    if (UnescapeMountField(point) == m.point && UnescapeMountField(source) == m.source) return true;
  }
  return false;
}

// A kernel built without MBR support reads no partitions: it is told about
// those of the disk's MBR one by one, as partx does.
void AddUnseenPartitions(int fd, dev_t disk) {
  std::string sysdir = "/sys/dev/block/" + std::to_string(major(disk)) + ":" + std::to_string(minor(disk));
  if (DIR* d = opendir(sysdir.c_str())) {
    bool seen = false;
    while (dirent* e = readdir(d)) {
      struct stat st {};
      // A child directory holding a "partition" file is a partition the kernel already knows of;
      // then nothing is added.
      if (e->d_name[0] != '.' && stat((sysdir + "/" + e->d_name + "/partition").c_str(), &st) == 0) seen = true;
    }
    closedir(d);
    if (seen) return;
  }
  uint8_t mbr[512];
  if (pread(fd, mbr, sizeof mbr, 0) != static_cast<ssize_t>(sizeof mbr)) return;
  for (const PartitionEntry& e : ReadPartitions(mbr)) {
    blkpg_partition part{};
    part.start = static_cast<long long>(e.lba) * 512;
    part.length = static_cast<long long>(e.sectors) * 512;
    // pno counts from 1 while the entry index runs from 0 to 3, so entry 0 becomes partition 1.
    part.pno = e.index + 1;
    blkpg_ioctl_arg arg{};
    arg.op = BLKPG_ADD_PARTITION;
    arg.datalen = sizeof part;
    arg.data = &part;
    ioctl(fd, BLKPG, &arg);
  }
}

}  // namespace

void Unmount(const std::string& label, const std::vector<MountedFs>& mounts) {
  if (mounts.empty()) return;
  const bool desktop = udisks::Runs();
  for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) {
    if (!StillMounted(*m)) continue;
    std::string why;
    // udisks2 counts as done only if mountinfo no longer shows the mount afterwards; otherwise
    // umount2 is tried. why keeps udisks2's reason for the error message.
    if (desktop && m->source.rfind("/dev/", 0) == 0 && udisks::Unmount(m->source, &why) && !StillMounted(*m)) continue;
    // A failed umount2 is ignored when the mount has gone anyway.
    if (umount2(m->point.c_str(), UMOUNT_NOFOLLOW) == 0 || !StillMounted(*m)) continue;
    int error = errno;
    if (error == EBUSY)
      throw Failure(Sprintf(_("%s is in use: %s (%s) cannot be unmounted while a program uses it; close it and try again"),
                            label.c_str(), m->point.c_str(), m->source.c_str()));
    throw Failure(Sprintf(_("%s is mounted (%s on %s) and cannot be unmounted: %s"), label.c_str(), m->source.c_str(),
                          m->point.c_str(), (why.empty() ? std::strerror(error) : why.c_str())));
  }
}

bool HeldByOthers(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_EXCL | O_NONBLOCK);
  // Only EBUSY means another holder; any other failed open counts as not held.
  if (fd < 0) return errno == EBUSY;
  close(fd);
  return false;
}

bool RereadPartitionTable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  // Exclusively, as the kernel wants it: not while another program holds the disk.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_EXCL | O_NONBLOCK);
  int error = errno;
  if (fd >= 0) {
    bool done = ioctl(fd, BLKRRPART) == 0;
    error = errno;
    if (done) AddUnseenPartitions(fd, st.st_rdev);
    close(fd);
    if (done) return true;
  }
  // Only refused rights lead to udisks2. A busy disk or any other error returns false.
  if (error != EACCES && error != EPERM) return false;
  return udisks::Runs() && udisks::Rescan(path, nullptr);
}

}  // namespace fbinst
