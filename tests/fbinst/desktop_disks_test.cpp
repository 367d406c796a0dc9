// Disks as a desktop leaves them: a stick the automounter has mounted, the
// system disk beside it, loop devices whose file is gone, more disks than
// one listing holds; and the entry that pkexec runs as root.
#include <grp.h>
#include <sched.h>
#include <sys/sysmacros.h>

#include <climits>

#include "tests/fbinst/fixture.h"

namespace fbinst_test {
namespace {

bool Mounted(const std::string& point) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, at;
    fields >> id >> parent >> dev >> root >> at;
    if (at == point) return true;
  }
  return false;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A stick as the desktop has it: an image with a partition table and a file
// system in its first partition, behind a loop device that scans
// partitions.
class MountedStick : public FbinstTest {
 protected:
  void SetUp() override {
    FbinstTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
    stick_ = dir_ + "/stick.img";
    MakeImage(stick_, 128ull << 20);
    ASSERT_EQ(std::system(("echo 'start=2048, size=65536, type=83' | /usr/sbin/sfdisk -q '" + stick_ + "'").c_str()), 0);
    Result r = Exec({"/usr/sbin/losetup", "--find", "--show", "--partscan", stick_}, dir_);
    if (r.status != 0) GTEST_SKIP() << "no loop device: " << r.err;
    loop_ = r.out.substr(0, r.out.find('\n'));
    part_ = loop_ + "p1";
    // A kernel without MBR support is told about the partition, as partx does.
    if (access(part_.c_str(), F_OK) != 0) Exec({"/usr/bin/partx", "--add", loop_}, dir_);
    for (int i = 0; i < 50 && access(part_.c_str(), F_OK) != 0; ++i) usleep(20000);
    if (access(part_.c_str(), F_OK) != 0) GTEST_SKIP() << "no partition device " << part_;
    ASSERT_EQ(Exec({"/usr/sbin/mkfs.ext2", "-q", "-F", part_}, dir_).status, 0);
    media_ = dir_ + "/media/STICK";
    ASSERT_EQ(std::system(("mkdir -p '" + media_ + "'").c_str()), 0);
    WriteTable("G: removable " + loop_ + "\n");
  }
  void TearDown() override {
    if (!media_.empty()) umount2(media_.c_str(), MNT_DETACH);
    if (!loop_.empty()) Exec({"/usr/sbin/losetup", "-d", loop_}, dir_);
    FbinstTest::TearDown();
  }

  void MountStick() {
    ASSERT_EQ(mount(part_.c_str(), media_.c_str(), "ext2", 0, nullptr), 0) << std::strerror(errno);
  }
  std::string Disk() {
    sync();
    return Fingerprint(stick_);
  }
  // The first partition's start as the kernel sees it now.
  std::string KernelStart() {
    std::string name = loop_.substr(loop_.rfind('/') + 1);
    return FirstLine("/sys/block/" + name + "/" + name + "p1/start");
  }

  std::string stick_, loop_, part_, media_;
};

TEST_F(MountedStick, MakeUnmountsTheStickAndTheKernelSeesTheNewPartition) {
  MountStick();
  ASSERT_EQ(KernelStart(), "2048");
  Result r = Tool({"G:", "format", "--extended", "27m", "--force", "--fat32", "--align", "--primary", "14m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Mounted(media_));
  auto parts = Sfdisk(loop_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].type, "c");
  EXPECT_NE(parts[0].start, 2048u);
  EXPECT_EQ(KernelStart(), std::to_string(parts[0].start));
  // The desktop mounts the new partition at once; the job's later steps
  // unmount it again (a file system the kernel here can mount stands in for
  // the new FAT32).
  ASSERT_EQ(Exec({"/usr/sbin/mkfs.ext2", "-q", "-F", part_}, dir_).status, 0);
  MountStick();
  r = Tool({"G:", "clear"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Mounted(media_));
}

TEST_F(MountedStick, FileSystemsInUseOrHoldingTheSystemAreRefused) {
  MountStick();
  std::string before = Disk();
  {
    // A program holds a file open on it: never lazily unmounted.
    int fd = open((media_ + "/lost+found").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    Result r = Tool({"G:", "format", "--raw", "--force"});
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.ErrLines(), 1);
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(media_), std::string::npos) << r.err;
    EXPECT_TRUE(Mounted(media_));
    EXPECT_EQ(Disk(), before);
  }
  ASSERT_EQ(umount(media_.c_str()), 0);
  before = Disk();  // the unmount itself writes the file system's superblock

  // Mounted on /home in a mount namespace of its own, so the machine's
  // /home is left alone: the stick then holds the running system.
  for (const char* point : {"/home", "/boot"}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(90);
      if (mount(part_.c_str(), point, "ext2", MS_RDONLY, nullptr) != 0) _exit(91);
      Result r = Tool({"G:", "format", "--raw", "--force"});
      bool refused = r.status == 1 && r.ErrLines() == 1 && r.err.find("running system") != std::string::npos &&
                     Mounted(point);
      _exit(refused ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) >= 90) GTEST_SKIP() << "cannot make a mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << point << ": " << Slurp(dir_ + "/err.txt");
    EXPECT_EQ(Disk(), before) << point;
  }
}

// The pkexec entry checks everything itself, whatever the user's side said.
TEST_F(MountedStick, AdministratorEntryChecksTheDiskAndReadsFilesAsTheUser) {
  std::string identity = fbinst::IdentityOfPath(loop_);
  const struct {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {
      {{"--privileged", stick_, identity, "G:", "clear"}, "is not a disk"},
      {{"--privileged", part_, identity, "G:", "clear"}, "is a partition"},
      {{"--privileged", loop_, "dev 1:1 seq 1", "G:", "format", "--raw", "--force"}, "changed after it was looked up"},
      {{"--privileged", loop_, identity, "G:", "info"}, "needs no administrator rights"},
      {{"--privileged", loop_, identity}, "needs DEVICE IDENTITY TARGET VERB"},
  };
  std::string before = Disk();
  for (const auto& c : refused) {
    Result r = Tool(c.args);
    EXPECT_NE(r.status, 0) << c.error;
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  EXPECT_EQ(Disk(), before);

  ASSERT_EQ(Tool({"--privileged", loop_, identity, "G:", "format", "--force", "--primary", "1m"}).status, 0);
  // Root's own file: the user pkexec runs the tool for cannot read it.
  std::string data = dir_ + "/data.fba";
  WriteArchive(data, 1000);
  chmod(dir_.c_str(), 0755);
  chmod(data.c_str(), 0600);
  {
    ScopedEnv user("PKEXEC_UID", "65534");
    before = Disk();
    Result r = Tool({"--privileged", loop_, identity, "G:", "load", data});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(Disk(), before);
    chmod(data.c_str(), 0644);
    r = Tool({"--privileged", loop_, identity, "G:", "load", data});
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // Not root: the entry is refused before anything is looked at.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(90);
    Result r = Exec({tool_, "--privileged", loop_, identity, "G:", "clear"}, "/tmp");
    _exit(r.status == 1 && r.err.find("is for pkexec") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The disk that holds / on this machine, as /dev/NAME; empty when / is on
// no plain disk.
std::string RootDisk() {
  struct stat st {};
  if (stat("/", &st) != 0 || major(st.st_dev) == 0) return {};
  char buffer[PATH_MAX];
  std::string link = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  if (!realpath(link.c_str(), buffer)) return {};
  std::string dir = buffer;
  if (access((dir + "/partition").c_str(), F_OK) == 0) dir = dir.substr(0, dir.rfind('/'));
  std::string device = "/dev/" + dir.substr(dir.rfind('/') + 1);
  return access(device.c_str(), F_OK) == 0 ? device : std::string();
}

TEST_F(FbinstTest, ListingLeavesOutTheSystemDiskAndLoopDevicesWithoutFile) {
  std::string table = "G: removable " + g_ + "\n";
  std::string root = RootDisk();
  if (!root.empty()) table += "D: removable " + root + "\n";
  std::string gone;
  LoopDevice loop(h_, dir_);
  if (!loop.path().empty()) {
    table += "L: fixed " + loop.path() + "\n";
    Result r = Tool({"-l"});
    EXPECT_NE(r.out.find(h_), std::string::npos) << "a loop device with its file is listed: " << r.out;
  }
  WriteTable(table);
  if (!loop.path().empty()) unlink(h_.c_str());
  Result r = Tool({"-l"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(hd0): 2048MB removable " + g_ + "\n");
  EXPECT_EQ(r.err, "");
  if (root.empty() || loop.path().empty()) GTEST_SKIP() << "no plain root disk or no loop device here";
}

TEST_F(FbinstTest, ListingHoldsTenDisksRemovableFirstAndCountsTheRest) {
  for (int count : {10, 12}) {
    std::string table;
    std::vector<std::string> removable, fixed;
    for (int i = 0; i < count; ++i) {
      std::string letter(1, static_cast<char>('D' + i));
      std::string image = dir_ + "/disk" + letter + ".img";
      MakeImage(image, 1ull << 20);
      // The first four by letter are fixed disks.
      (i < 4 ? fixed : removable).push_back(image);
      table += letter + ": " + (i < 4 ? "fixed " : "removable ") + image + "\n";
    }
    WriteTable(table);
    Result r = Tool({"-l"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 10u) << r.out;
    for (size_t i = 0; i < removable.size(); ++i)
      EXPECT_EQ(lines[i], "(hd" + std::to_string(i) + "): 1MB removable " + removable[i]);
    EXPECT_EQ(lines[removable.size()], "(hd" + std::to_string(removable.size()) + "): 1MB fixed " + fixed[0]);
    if (count == 10) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.ErrLines(), 1);
      EXPECT_EQ(r.err.rfind("fbinst: 2 more disks are not listed", 0), 0u) << r.err;
    }
  }
}

TEST_F(FbinstTest, HelpIsNoError) {
  Result r = Tool({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("usage:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("fbinst TARGET load FILE"), std::string::npos);
  EXPECT_EQ(Tool({"-h"}).out, r.out);
  EXPECT_EQ(Tool({"--help", "G:"}).status, 2);
}

}  // namespace
}  // namespace fbinst_test
