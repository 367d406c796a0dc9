// The disks that hold the running system: a made-up /proc and /sys, and the
// machine's own root disk in a drive table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/drives/drives.h"
#include "tests/drives/support.h"

namespace {

namespace fs = std::filesystem;

// sda: sda1 (/boot), sda2 under the device-mapper root dm-0; sdb: a USB
// stick with sdb1; sdc: a whole disk without partitions; md0: RAID of sdd1
// and sde.
class FakeSystem : public ::testing::Test {
 protected:
  // Builds a fake sysfs under dir_/sys in the kernel's layout: each device folder holds a dev file
  // with major:minor, partitions also hold a partition file, and sys/dev/block links each number
  // to its folder.
  void SetUp() override {
    Block("devices/pci0/block/sda", "8:0");
    Block("devices/pci0/block/sda/sda1", "8:1", true);
    Block("devices/pci0/block/sda/sda2", "8:2", true);
    Block("devices/pci0/usb1/block/sdb", "8:16");
    Block("devices/pci0/usb1/block/sdb/sdb1", "8:17", true);
    Block("devices/pci0/block/sdc", "8:32");
    Block("devices/pci0/block/sdd", "8:48");
    Block("devices/pci0/block/sdd/sdd1", "8:49", true);
    Block("devices/pci0/block/sde", "8:64");
    Block("devices/virtual/block/dm-0", "253:0");
    Slave("devices/virtual/block/dm-0", "devices/pci0/block/sda/sda2");
    Block("devices/virtual/block/md0", "9:0");
    Slave("devices/virtual/block/md0", "devices/pci0/block/sdd/sdd1");
    Slave("devices/virtual/block/md0", "devices/pci0/block/sde");
    fs::create_directories(dir_.File("proc/self"));
    dir_.Write("proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
  }

  void Block(const std::string& path, const std::string& dev, bool partition = false) {
    fs::create_directories(dir_.File("sys/" + path));
    dir_.Write("sys/" + path + "/dev", dev + "\n");
    if (partition) dir_.Write("sys/" + path + "/partition", "1\n");
    fs::create_directories(dir_.File("sys/dev/block"));
    // The link sits two levels below sys, so ../../ reaches it: sys/dev/block/8:1 points to
    // ../../devices/pci0/block/sda/sda1.
    fs::create_directory_symlink("../../" + path, dir_.File("sys/dev/block/" + dev));
  }

  // Records that holder is built on slave, as device-mapper and RAID devices list their parts
  // under slaves.
  void Slave(const std::string& holder, const std::string& slave) {
    fs::create_directories(dir_.File("sys/" + holder + "/slaves"));
    std::string name = slave.substr(slave.rfind('/') + 1);
    std::string up = "../../";
    // One ../ for each slash in holder, plus two: for devices/virtual/block/dm-0 (three slashes)
    // the link in .../dm-0/slaves climbs five levels back to sys.
    for (char c : holder)
      if (c == '/') up += "../";
    fs::create_directory_symlink(up + slave, dir_.File("sys/" + holder + "/slaves/" + name));
  }

  // SystemDisks gets the fake proc and sys roots, so only this mountinfo and tree are read.
  std::set<dev_t> Disks(const std::string& mountinfo) {
    dir_.Write("proc/self/mountinfo", mountinfo);
    return tamsel::drives::SystemDisks(dir_.File("proc"), dir_.File("sys"));
  }

  drives_test::TempDir dir_;
};

// One mountinfo line: mount id 30, parent 1, major:minor, root /, the mount point, options, one
// optional field, the - separator, then type ext4, the source and its options.
std::string Mount(const std::string& dev, const std::string& point, const std::string& source = "/dev/none") {
  return "30 1 " + dev + " / " + point + " rw,relatime shared:1 - ext4 " + source + " rw\n";
}

// Traced: 253:0 is dm-0, whose slave sda2 is a partition of sda (8:0); /boot on sda1 also gives
// sda. md0 (9:0) gives sdd, the parent of sdd1, and sde as a whole disk. 0:45 has no entry in the
// fake tree.
TEST_F(FakeSystem, SystemMountPointsLeadToTheirDisks) {
  const struct {
    const char* what;
    std::string mountinfo;
    std::set<dev_t> disks;
  } cases[] = {
      {"root on device-mapper over a partition, /boot beside it",
       Mount("253:0", "/") + Mount("8:1", "/boot") + Mount("8:17", "/media/user/STICK"), {makedev(8, 0)}},
      {"/home on the stick makes it a system disk", Mount("253:0", "/") + Mount("8:17", "/home"),
       {makedev(8, 0), makedev(8, 16)}},
      {"a whole disk without partitions", Mount("8:32", "/var"), {makedev(8, 32)}},
      {"RAID over a partition and a whole disk", Mount("9:0", "/usr"), {makedev(8, 48), makedev(8, 64)}},
      {"other mount points are not the system",
       Mount("8:17", "/media/user/my\\040stick") + Mount("8:32", "/mnt") + Mount("8:1", "/boot/grub"), {}},
      {"an anonymous device without a real source", Mount("0:45", "/"), {}},
      {"/efi and /boot/efi", Mount("8:17", "/efi") + Mount("8:32", "/boot/efi"), {makedev(8, 16), makedev(8, 32)}},
  };
  for (const auto& c : cases) EXPECT_EQ(Disks(c.mountinfo), c.disks) << c.what;
}

TEST_F(FakeSystem, SwapIsTheSystemToo) {
  // mknod of a block device node needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  // A node for sdc (8:32) that /proc/swaps can name.
  ASSERT_EQ(mknod(dir_.File("swapdev").c_str(), S_IFBLK | 0600, makedev(8, 32)), 0);
  // The swap entry names a node whose number is 8:32, sdc, while the only mount is under /media,
  // so sdc alone comes from swap.
  dir_.Write("proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n" + dir_.File("swapdev") +
                               "   partition\t1048572\t0\t-2\n");
  EXPECT_EQ(Disks(Mount("8:17", "/media/stick")), (std::set<dev_t>{makedev(8, 32)}));
}

// Only the exact names count: /boot/grub, /home/user and /var/tmp lie under system mount points
// yet are not one.
TEST(SystemMountPoints, Names) {
  for (const char* p : {"/", "/boot", "/boot/efi", "/efi", "/home", "/usr", "/var"})
    EXPECT_TRUE(tamsel::drives::IsSystemMountPoint(p)) << p;
  for (const char* p : {"", "/media/user/STICK", "/mnt", "/home/user", "/boot/grub", "/var/tmp", "/run/media/x"})
    EXPECT_FALSE(tamsel::drives::IsSystemMountPoint(p)) << p;
}

// The disk that holds / on this machine, as /dev/NAME; empty when / is on
// no disk (an overlay, a network file system).
std::string RootDisk() {
  struct stat st {};
  // A major number of 0 names no block device, so / then sits on no disk.
  if (stat("/", &st) != 0 || major(st.st_dev) == 0) return {};
  char buffer[PATH_MAX];
  std::string link = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // realpath turns the sys/dev/block link into the device's own sysfs folder.
  if (!realpath(link.c_str(), buffer)) return {};
  std::string dir = buffer;
  // For a partition the parent folder is the whole disk: .../sda/sda2 becomes .../sda.
  if (access((dir + "/partition").c_str(), F_OK) == 0) dir = dir.substr(0, dir.rfind('/'));
  // A disk built on others (device-mapper, RAID) is not a plain disk here.
  if (access((dir + "/slaves").c_str(), F_OK) == 0 && !fs::is_empty(dir + "/slaves")) return {};
  std::string device = "/dev/" + dir.substr(dir.rfind('/') + 1);
  // The name is used only when a /dev node of that name exists.
  return access(device.c_str(), F_OK) == 0 ? device : std::string();
}

// Even a drive table that calls it removable does not make the system disk
// a removable drive.
TEST(SystemDisk, IsNeverARemovableDrive) {
  std::string root = RootDisk();
  if (root.empty()) GTEST_SKIP() << "the root file system is not on a plain disk here";
  drives_test::TempDir dir;
  std::string image = dir.Image("stick.img", 1 << 20);
  // The table calls the root disk and a plain image removable alike.
  drives_test::TableScope table(dir, {"D: removable " + root, "G: removable " + image});
  auto d = tamsel::drives::Find('D');
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->system_disk);
  // Holding the running system overrides the table's type, both in Find and in GetDriveTypeA.
  EXPECT_EQ(d->type, DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_FIXED);
  auto g = tamsel::drives::Find('G');
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(g->system_disk);
  // The image holds no system, so the table's type stands.
  EXPECT_EQ(GetDriveTypeA("G:\\"), DRIVE_REMOVABLE);
}

}  // namespace
