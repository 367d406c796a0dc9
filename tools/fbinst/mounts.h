// The file systems of a target that the desktop has mounted, and telling
// the kernel about a new partition table.
#pragma once
#include <string>
#include <vector>

namespace fbinst {

struct MountedFs {
  std::string source;  // the block device, as /proc/self/mountinfo names it
  std::string point;
};

// Unmounts the file systems (in reverse order, so mounts inside others go
// first): through udisks2 when its daemon runs, as the desktop that mounted
// them would, else with umount2. Never lazily: a file system that a program
// still uses stays mounted. Throws Failure naming the first that stays.
void Unmount(const std::string& label, const std::vector<MountedFs>& mounts);

// True when another program (a mount, a device-mapper table, a program
// that opened it exclusively) holds the block device path now.
bool HeldByOthers(const std::string& path);

// After the disk has been written and closed: asks the kernel to read its
// partition table again, so that the new partition appears. BLKRRPART as
// root (and, where the kernel then shows no partition because it cannot
// read MBRs, the MBR's partitions added with BLKPG, as partx does), else
// udisks2's rescan when its daemon runs. Image files, and disks
// where neither can (partition scanning off, in use), are left alone: the
// partition then appears when the disk is plugged in again. Returns whether
// the table was read.
bool RereadPartitionTable(const std::string& path);

}  // namespace fbinst
