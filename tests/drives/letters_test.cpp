// Letters of real disks: the assignment rules, the shared state file, and
// disks found in a fake sysfs tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <map>
#include <set>

#include "platform/drives/drives.h"
#include "tests/drives/support.h"

namespace {

using tamsel::drives::AssignLetters;
using tamsel::drives::Drive;
using tamsel::drives::LetterEntry;

// Absent entries are left out, so a letter held for a disk that is gone does not show here.
std::map<std::string, char> Present(const std::vector<LetterEntry>& entries) {
  std::map<std::string, char> m;
  for (const auto& e : entries)
    if (e.present) m[e.identity] = e.letter;
  return m;
}

TEST(Letters, FromDUpwardInDiscoveryOrder) {
  // With nothing remembered, letters go from D in the order disks are listed: D, E, F.
  auto e = AssignLetters({}, {"usb:one", "path:/vda", "usb:two"});
  EXPECT_EQ(Present(e), (std::map<std::string, char>{{"usb:one", 'D'}, {"path:/vda", 'E'}, {"usb:two", 'F'}}));
}

TEST(Letters, PresentDisksKeepTheirLettersWhatEverTheOrder) {
  auto first = AssignLetters({}, {"a", "b", "c"});
  // b is pulled out; a later disk must not take E: while c and a stay.
  auto second = AssignLetters(first, {"c", "a", "new"});
  auto p = Present(second);
  EXPECT_EQ(p["a"], 'D');
  EXPECT_EQ(p["c"], 'F');
  EXPECT_EQ(p["new"], 'G');  // E: stays reserved for the absent b
  // b comes back and gets its letter again.
  auto third = AssignLetters(second, {"new", "b", "c", "a"});
  EXPECT_EQ(Present(third)["b"], 'E');
  EXPECT_EQ(Present(third)["new"], 'G');
}

TEST(Letters, AbsentDisksLendTheirLettersOnlyWhenNothingElseIsFree) {
  std::vector<std::string> ids;
  // D through Z is 23 letters, so 23 disks use them all.
  for (int i = 0; i < 23; ++i) ids.push_back("disk" + std::to_string(i));  // D..Z
  auto full = AssignLetters({}, ids);
  ASSERT_EQ(Present(full).size(), 23u);
  EXPECT_EQ(Present(full)["disk22"], 'Z');
  // disk3 (G:) and disk5 (I:) go; two newcomers take the lowest of those.
  std::vector<std::string> now = ids;
  // The higher index is erased first, so index 3 still names disk3; erasing it first would shift
  // disk5 down to index 4.
  now.erase(now.begin() + 5);
  now.erase(now.begin() + 3);
  now.push_back("late1");
  // No letter is unheld. Both G: and I: belong to absent disks, so the newcomer takes G:, the
  // lower of the two.
  auto after = AssignLetters(full, now);
  EXPECT_EQ(Present(after)["late1"], 'G');
  EXPECT_EQ(Present(after)["disk4"], 'H');
  // A 24th disk with every letter held by a present disk gets none.
  now.push_back("late2");
  now.push_back("disk3");
  // late2 takes I:, the last letter of an absent disk. When disk3 returns, its G: is held by the
  // present late1 and none is left, so disk3 gets no letter.
  auto crowded = AssignLetters(after, now);
  EXPECT_EQ(Present(crowded).size(), 23u);
  EXPECT_EQ(Present(crowded)["late2"], 'I');
  EXPECT_EQ(Present(crowded).count("disk3"), 0u);
}

TEST(Letters, UnsoundRememberedEntriesAreDropped) {
  std::vector<LetterEntry> remembered = {
      {'C', "low", true}, {'E', "x", true}, {'E', "y", true}, {'F', "x", false}, {'G', "", true}, {'[', "odd", true}};
  // The C: entry, the entry with an empty identity and the '[' entry give no reservation, and x
  // keeps E:. The others then take the lowest free letters in listed order: y gets D:, low gets F:
  // and odd gets G:.
  auto e = AssignLetters(remembered, {"y", "x", "low", "odd"});
  auto p = Present(e);
  EXPECT_EQ(p["x"], 'E');
  EXPECT_EQ(p["y"], 'D');
  EXPECT_EQ(p["low"], 'F');
  EXPECT_EQ(p["odd"], 'G');
  // Listed identities that repeat get one letter.
  EXPECT_EQ(Present(AssignLetters({}, {"same", "same"})).size(), 1u);
}

TEST(Letters, StateFileIsSharedAndSurvivesGarbage) {
  drives_test::TempDir dir;
  std::string state = dir.File("letters");
  // The state file is read, updated and written back on each call, which is what lets separate
  // calls, and separate processes, agree.
  auto first = tamsel::drives::UpdateLetterState(state, {"stick", "internal"});
  EXPECT_EQ(Present(first)["stick"], 'D');
  // Another process sees the disks in another order: the letters hold.
  auto other = tamsel::drives::UpdateLetterState(state, {"internal", "stick"});
  EXPECT_EQ(Present(other), Present(first));
  auto removed = tamsel::drives::UpdateLetterState(state, {"internal"});
  EXPECT_EQ(Present(removed).count("stick"), 0u);
  // stick is absent but still holds D:, and internal holds E:, so card gets F:.
  EXPECT_EQ(Present(tamsel::drives::UpdateLetterState(state, {"internal", "card"}))["card"], 'F');

  // Only the well-formed line, a letter, "present" and an identity separated by tabs, survives.
  // fresh can take D: because the stick entry was overwritten and "maybe" is not a valid state.
  dir.Write("letters", "garbage\nQ\tpresent\tfrom-before\n\tgone\t\nD\tmaybe\tx\n");
  auto mended = tamsel::drives::UpdateLetterState(state, {"from-before", "fresh"});
  EXPECT_EQ(Present(mended)["from-before"], 'Q');
  EXPECT_EQ(Present(mended)["fresh"], 'D');

  // A state file that cannot be written still gives letters.
  auto memory = tamsel::drives::UpdateLetterState(dir.File("no/such/folder/letters"), {"a"});
  EXPECT_EQ(Present(memory)["a"], 'D');
}

// A small sysfs tree: /block/<name> links into /devices.
class FakeSysfs {
 public:
  // The root is the folder the scan treats as sysfs.
  explicit FakeSysfs(const std::string& root) : root_(root) {}
  // Adds a disk whose device folder is devpath (below the root).
  std::string Disk(const std::string& name, const std::string& devpath, const std::map<std::string, std::string>& files) {
    // Each disk folder sits below its device path, with /block/<name> linking to it. Its "device"
    // link points back up to the device folder, so "device/vendor" files land in that folder.
    std::string dir = root_ + devpath + "/block/" + name;
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(root_ + "/block");
    std::filesystem::create_symlink(dir, root_ + "/block/" + name);
    std::filesystem::create_directory_symlink(root_ + devpath, dir + "/device");
    for (const auto& [file, text] : files) Put(dir + "/" + file, text);
    return dir;
  }
  void Put(const std::string& path, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // fopen is not checked; Put relies on the parent folders just created.
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  }
  const std::string root_;
};

TEST(Sysfs, KindsOfDisks) {
  drives_test::TempDir dir;
  FakeSysfs sys(dir.path());
  const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb2/2-1";
  sys.Put(dir.path() + usb + "/idVendor", "0781\n");
  sys.Put(dir.path() + usb + "/idProduct", "5567\n");
  sys.Put(dir.path() + usb + "/serial", "4C530001\n");
  // Disk sizes are in 512-byte sectors: 31266816 × 512 = 16008609792 bytes. The USB vendor,
  // product and serial sit on an ancestor of the disk's device folder.
  sys.Disk("sdb", usb + "/2-1:1.0/host3/target3:0:0/3:0:0:0",
           {{"removable", "1\n"}, {"size", "31266816\n"}, {"device/vendor", "SanDisk \n"}, {"device/model", "Cruzer Blade  \n"}});
  sys.Disk("sdc", usb + "/2-1:1.0/host3/target3:0:0/3:0:0:1", {{"removable", "1\n"}, {"size", "0\n"}});
  sys.Disk("sda", "/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0",
           {{"removable", "0\n"}, {"size", "1000215216\n"}, {"device/model", "Internal SSD\n"}});
  sys.Disk("sdd", "/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host5/target5:0:0/5:0:0:0",
           {{"removable", "0\n"}, {"size", "1953525168\n"}});
  sys.Disk("sr0", "/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0",
           {{"removable", "1\n"}, {"size", "0\n"}});
  sys.Disk("nvme0n1", "/devices/pci0000:00/0000:00:1d.0/nvme/nvme0",
           {{"removable", "0\n"}, {"size", "2000\n"}, {"wwid", "eui.0025388\n"}});
  sys.Disk("loop0", "/devices/virtual/block-loop0", {{"size", "2048\n"}, {"loop/backing_file", "/tmp/a b.img\n"}});
  sys.Disk("loop1", "/devices/virtual/block-loop1", {{"size", "0\n"}});
  sys.Disk("ram0", "/devices/virtual/block-ram0", {{"size", "8192\n"}});
  sys.Disk("zram0", "/devices/virtual/block-zram0", {{"size", "8192\n"}});
  sys.Disk("dm-0", "/devices/virtual/block-dm0", {{"size", "8192\n"}});

  std::map<std::string, Drive> by_path;
  for (const Drive& d : tamsel::drives::ScanSysfs(dir.path())) by_path[d.path] = d;
  // Seven disks are kept: sdb, sdc, sda, sdd, sr0, nvme0n1 and loop0. sdc and sr0 stay though
  // their size is 0, while loop1 of size 0 and the ram, zram and dm disks are skipped.
  ASSERT_EQ(by_path.size(), 7u);
  for (const char* skipped : {"/dev/loop1", "/dev/ram0", "/dev/zram0", "/dev/dm-0"}) EXPECT_EQ(by_path.count(skipped), 0u);

  const Drive& stick = by_path["/dev/sdb"];
  EXPECT_EQ(stick.type, DRIVE_REMOVABLE);
  EXPECT_TRUE(stick.usb);
  EXPECT_TRUE(stick.removable_flag);
  EXPECT_EQ(stick.size_bytes, 16008609792ull);
  // Vendor and model are trimmed and joined by one space.
  EXPECT_EQ(stick.model, "SanDisk Cruzer Blade");
  EXPECT_NE(stick.identity.find("4C530001"), std::string::npos);
  // Two slots of one reader: same serial, different identities.
  EXPECT_NE(by_path["/dev/sdc"].identity, stick.identity);
  EXPECT_EQ(by_path["/dev/sda"].type, DRIVE_FIXED);
  EXPECT_FALSE(by_path["/dev/sda"].usb);
  // A disk on USB counts as removable even when its own removable flag is 0.
  EXPECT_EQ(by_path["/dev/sdd"].type, DRIVE_REMOVABLE);  // USB hard disk
  EXPECT_FALSE(by_path["/dev/sdd"].removable_flag);
  EXPECT_EQ(by_path["/dev/sr0"].type, DRIVE_CDROM);
  EXPECT_NE(by_path["/dev/nvme0n1"].identity.find("eui.0025388"), std::string::npos);
  // A loop disk's model is its backing file, with the inner space kept and the newline trimmed.
  EXPECT_EQ(by_path["/dev/loop0"].model, "/tmp/a b.img");
  EXPECT_EQ(by_path["/dev/loop0"].type, DRIVE_FIXED);

  // Identities are unique and stay the same when the kernel name changes.
  std::set<std::string> identities;
  for (const auto& [path, d] : by_path) identities.insert(d.identity);
  EXPECT_EQ(identities.size(), by_path.size());

  drives_test::TempDir again;
  FakeSysfs replug(again.path());
  replug.Put(again.path() + usb + "/idVendor", "0781\n");
  replug.Put(again.path() + usb + "/idProduct", "5567\n");
  replug.Put(again.path() + usb + "/serial", "4C530001\n");
  // Another kernel name and host number on the same USB path with the same serial must give the
  // same identity.
  replug.Disk("sde", usb + "/2-1:1.0/host9/target9:0:0/9:0:0:0", {{"removable", "1\n"}, {"size", "31266816\n"}});
  auto replugged = tamsel::drives::ScanSysfs(again.path());
  ASSERT_EQ(replugged.size(), 1u);
  EXPECT_EQ(replugged[0].identity, stick.identity);
}

// A root that does not exist gives an empty list rather than an error.
TEST(Sysfs, MissingTreeListsNothing) { EXPECT_TRUE(tamsel::drives::ScanSysfs("/nonexistent-sysfs").empty()); }

}  // namespace
