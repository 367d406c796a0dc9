// Drive roots, drive types, whole-disk handles and the geometry queries, all
// over drive tables of sparse image files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/drives/drives.h"
#include "tests/drives/support.h"

namespace {

using tamsel::drives::QueryFailure;

// Opens an existing drive or file with both share modes, so two handles on one image can be open
// at once; the default asks for read and write, and the read-only test passes GENERIC_READ alone.
HANDLE OpenDisk(const char* name, DWORD access = GENERIC_READ | GENERIC_WRITE) {
  return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

class DeviceIo : public testing::Test {
 protected:
  void SetUp() override {
    // The sizes are whole 512-byte sectors: 31266816 sectors here, 3145727 for the small image.
    // Those give the 1946 and 195 cylinders that the geometry checks expect at 255 heads by 63
    // sectors.
    big_ = dir_.Image("big stick.img", 16008609792ull);
    small_ = dir_.Image("small.img", 1610612224ull);
    // Each table line is a letter, a type and a path, and the path may hold spaces as in "big
    // stick.img". H: and C: share one image, and M: names an image that is never created, so it is
    // listed but cannot be opened.
    table_ = std::make_unique<drives_test::TableScope>(
        dir_, std::vector<std::string>{"H: removable " + small_, "G: removable " + big_, "C: fixed " + small_,
                                       "E: cdrom /dev/null-cdrom", "Z: remote //srv/share",
                                       "M: removable " + dir_.File("gone.img")});
  }
  void TearDown() override {
    // The failure hook keeps its state outside the fixture. Resetting every letter the tests
    // touch, and clearing the environment switch, keeps one test's failure mode out of the next.
    for (char c : std::string("GHCM")) tamsel::drives::SetQueryFailure(c, QueryFailure::None);
    unsetenv("TAMSEL_DRIVES_FAIL");
  }
  drives_test::TempDir dir_;
  std::string big_, small_;
  std::unique_ptr<drives_test::TableScope> table_;
};

TEST_F(DeviceIo, LogicalDriveStrings) {
  // There are six entries of four bytes each (letter, colon, backslash, NUL), plus the literal's
  // own NUL as the list's final terminator: 25 bytes, sorted by letter, not in table order.
  const char expected[] = "C:\\\0E:\\\0G:\\\0H:\\\0M:\\\0Z:\\\0";  // by letter
  const DWORD needed = sizeof expected;                            // both final NULs
  EXPECT_EQ(GetLogicalDriveStringsA(0, nullptr), needed);

  char small[8];
  std::memset(small, 'x', sizeof small);
  // Any buffer too small for the whole list gets the needed size back and no partial list. This
  // holds even one byte short, as the next call checks.
  EXPECT_EQ(GetLogicalDriveStringsA(sizeof small, small), needed);
  EXPECT_EQ(std::string(small, sizeof small), std::string(8, 'x'));  // untouched
  char exact_minus_one[sizeof expected - 1];
  EXPECT_EQ(GetLogicalDriveStringsA(sizeof exact_minus_one, exact_minus_one), needed);

  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  // On success the count leaves out the final NUL: 24 here, against 25 when the buffer is too
  // small.
  EXPECT_EQ(GetLogicalDriveStringsA(needed, buffer), needed - 1);
  EXPECT_EQ(std::memcmp(buffer, expected, needed), 0);
  // buffer[25] is the first byte past the list; it must keep its fill, so nothing is written
  // beyond the 25 bytes.
  EXPECT_EQ(buffer[needed], 'x');
}

TEST_F(DeviceIo, EmptyTableGivesOneNul) {
  dir_.Write("drives.table", "# nothing\n");
  // With no drives the list is just the final NUL: 1 byte needed, 0 returned, and only buffer[0]
  // written.
  EXPECT_EQ(GetLogicalDriveStringsA(0, nullptr), 1u);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetLogicalDriveStringsA(sizeof buffer, buffer), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');
}

TEST_F(DeviceIo, DriveTypes) {
  const struct {
    const char* root;
    UINT type;
  } cases[] = {
      {"G:\\", DRIVE_REMOVABLE}, {"g:\\", DRIVE_REMOVABLE}, {"M:\\", DRIVE_REMOVABLE}, {"C:\\", DRIVE_FIXED},
      {"E:\\", DRIVE_CDROM},     {"Z:\\", DRIVE_REMOTE},    {"Q:\\", DRIVE_NO_ROOT_DIR}, {"A:\\", DRIVE_NO_ROOT_DIR},
      {"G:\\x", DRIVE_NO_ROOT_DIR}, {"\\", DRIVE_NO_ROOT_DIR}, {"", DRIVE_NO_ROOT_DIR},
  };
  // Letters match without regard to case. M: keeps its listed type though its image is missing. A:
  // and Q: are unlisted, and anything other than a bare "X:\" root, including a trailing name, "\"
  // alone, empty or null, gives DRIVE_NO_ROOT_DIR.
  for (const auto& c : cases) EXPECT_EQ(GetDriveTypeA(c.root), c.type) << c.root;
  EXPECT_EQ(GetDriveTypeA(nullptr), DRIVE_NO_ROOT_DIR);
}

TEST_F(DeviceIo, GeometryOfTheWorkedSizes) {
  const struct {
    const char* name;
    long long bytes;
    MEDIA_TYPE media;
  } cases[] = {{"\\\\?\\G:", 16008609792ll, RemovableMedia}, {"\\\\?\\H:", 1610612224ll, RemovableMedia},
               {"\\\\?\\c:", 1610612224ll, FixedMedia}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE h = OpenDisk(c.name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY_EX ex;
    // The 0xAB fill makes any field the query leaves unset show up as a wrong value below.
    std::memset(&ex, 0xAB, sizeof ex);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &ex, sizeof ex, &returned, nullptr));
    // 32 bytes covers Geometry and DiskSize; the reply may be longer, up to the struct's size, but
    // never past it.
    EXPECT_GE(returned, 32u);
    EXPECT_LE(returned, sizeof ex);
    EXPECT_EQ(ex.DiskSize.QuadPart, c.bytes);
    EXPECT_EQ(ex.Geometry.BytesPerSector, 512u);
    EXPECT_EQ(ex.Geometry.MediaType, c.media);

    DISK_GEOMETRY g{};
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr));
    EXPECT_EQ(returned, sizeof g);
    EXPECT_EQ(g.TracksPerCylinder, 255u);
    EXPECT_EQ(g.SectorsPerTrack, 63u);
    EXPECT_EQ(g.BytesPerSector, 512u);
    // For G: 16008609792 / 512 = 31266816 sectors, and 31266816 / 16065 = 1946 whole cylinders;
    // the remainder is dropped. For the small image 3145727 / 16065 = 195.
    EXPECT_EQ(g.Cylinders.QuadPart, c.bytes / 512 / (255 * 63));
    // The plain query and the Geometry part of the extended one must agree byte for byte.
    EXPECT_EQ(std::memcmp(&g, &ex.Geometry, sizeof g), 0);
    EXPECT_TRUE(CloseHandle(h));
  }
}

TEST_F(DeviceIo, SmallBuffersAreRefusedAndNeverOverrun) {
  HANDLE h = OpenDisk("\\\\?\\G:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  unsigned char buffer[64];
  const struct {
    DWORD code;
    DWORD size;
  } small[] = {{IOCTL_DISK_GET_DRIVE_GEOMETRY, 23}, {IOCTL_DISK_GET_DRIVE_GEOMETRY, 0},
               {IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, 24}, {IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, 31}};
  for (const auto& c : small) {
    std::memset(buffer, 0xCD, sizeof buffer);
    DWORD returned = 99;
    // Each size is below the least that query accepts: 24 for the plain query, 32 for the extended
    // one. Each must fail with ERROR_INSUFFICIENT_BUFFER, set the returned count to 0 from its
    // starting 99, and leave all 64 bytes at 0xCD.
    EXPECT_FALSE(DeviceIoControl(h, c.code, nullptr, 0, buffer, c.size, &returned, nullptr)) << c.size;
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 0u);
    for (unsigned char b : buffer) ASSERT_EQ(b, 0xCD);
  }
  // A buffer that fits exactly: nothing written past it.
  std::memset(buffer, 0xCD, sizeof buffer);
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, buffer, 24, &returned, nullptr));
  for (size_t i = 24; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xCD) << i;
  std::memset(buffer, 0xCD, sizeof buffer);
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buffer, 40, &returned, nullptr));
  for (size_t i = 40; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xCD) << i;
  // A control code other than the two geometry queries is refused, even with a large buffer.
  EXPECT_FALSE(DeviceIoControl(h, 0x00074004u, nullptr, 0, buffer, sizeof buffer, &returned, nullptr));
  CloseHandle(h);
  EXPECT_FALSE(DeviceIoControl(INVALID_HANDLE_VALUE, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, buffer, 24, &returned,
                               nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Which queries succeed on G: for each way of failing.
void ExpectQueries(bool ex_ok, bool plain_ok) {
  // The size 16008609792 checked below is G:'s image from the fixture, so this helper works only
  // inside a DeviceIo test.
  HANDLE h = OpenDisk("\\\\?\\G:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DISK_GEOMETRY_EX ex{};
  DISK_GEOMETRY g{};
  DWORD returned = 0;
  EXPECT_EQ(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &ex, sizeof ex, &returned, nullptr),
            ex_ok ? TRUE : FALSE);
  EXPECT_EQ(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr),
            plain_ok ? TRUE : FALSE);
  if (plain_ok) {
    EXPECT_EQ(g.Cylinders.QuadPart, 16008609792ll / 512 / 16065);
  }
  CloseHandle(h);
}

TEST_F(DeviceIo, QueryFailureHook) {
  // A lower-case letter sets the same drive as upper case. ExFails breaks only the extended query,
  // and BothFail breaks both.
  tamsel::drives::SetQueryFailure('g', QueryFailure::ExFails);
  ExpectQueries(false, true);
  tamsel::drives::SetQueryFailure('G', QueryFailure::BothFail);
  ExpectQueries(false, false);
  tamsel::drives::SetQueryFailure('G', QueryFailure::None);
  ExpectQueries(true, true);
  // Other drives are not affected.
  tamsel::drives::SetQueryFailure('H', QueryFailure::BothFail);
  ExpectQueries(true, true);
}

TEST_F(DeviceIo, QueryFailureFromEnvironment) {
  // The variable is read at query time, so each setenv takes effect for the next handle. Entries
  // are comma-separated, blanks after a comma are allowed, letters match in either case, and
  // entries for other drives are ignored.
  setenv("TAMSEL_DRIVES_FAIL", "H:both, g:ex", 1);
  ExpectQueries(false, true);
  setenv("TAMSEL_DRIVES_FAIL", "G:both", 1);
  ExpectQueries(false, false);
  // An unknown mode word or an entry with no colon leaves the drive working.
  setenv("TAMSEL_DRIVES_FAIL", "G:nonsense,X", 1);
  ExpectQueries(true, true);
}

TEST_F(DeviceIo, OpenFailures) {
  const struct {
    const char* name;
    DWORD error;
  } cases[] = {
      {"\\\\?\\M:", ERROR_FILE_NOT_FOUND},   // listed, image missing
      {"\\\\?\\Q:", ERROR_FILE_NOT_FOUND},   // no such drive
      {"\\\\?\\G:\\", ERROR_FILE_NOT_FOUND}, // a root, not a disk
      {"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Clearing the error first means a code left by an earlier call cannot make the check pass.
    SetLastError(0);
    EXPECT_EQ(OpenDisk(c.name), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // A failed open does not drop the drive from the table.
  EXPECT_EQ(GetDriveTypeA("M:\\"), DRIVE_REMOVABLE);  // still listed
}

TEST_F(DeviceIo, ReadOnlyAndReadWriteOpens) {
  // With the image read-only, a read-only open still works; a read-write open fails unless running
  // as root, which file modes do not stop.
  chmod(small_.c_str(), 0444);
  HANDLE ro = OpenDisk("\\\\?\\H:", GENERIC_READ);
  ASSERT_NE(ro, INVALID_HANDLE_VALUE);
  int fd = tamsel::drives::DescriptorOf(ro);
  ASSERT_GE(fd, 0);
  // O_ACCMODE isolates the access mode from other open flags, showing the requested access maps to
  // the descriptor's mode.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  CloseHandle(ro);
  if (geteuid() != 0) {
    EXPECT_EQ(OpenDisk("\\\\?\\H:"), INVALID_HANDLE_VALUE);
  }
  chmod(small_.c_str(), 0644);

  HANDLE rw = OpenDisk("\\\\?\\G:");
  ASSERT_NE(rw, INVALID_HANDLE_VALUE);
  fd = tamsel::drives::DescriptorOf(rw);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  // Writes the second 512-byte sector of G:'s image through the raw descriptor; a fresh read-only
  // handle then reads the bytes back.
  ASSERT_EQ(pwrite(fd, "TAMSEL", 6, 512), 6);
  CloseHandle(rw);
  // F_GETFD on a closed descriptor returns -1, so CloseHandle must close the descriptor too.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the handle
  char back[6];
  HANDLE again = OpenDisk("\\\\?\\G:", GENERIC_READ);
  ASSERT_EQ(pread(tamsel::drives::DescriptorOf(again), back, 6, 512), 6);
  EXPECT_EQ(std::string(back, 6), "TAMSEL");
  CloseHandle(again);
}

TEST_F(DeviceIo, PlainFiles) {
  std::string name = dir_.File("plain.bin");
  // A name that is not a "\\?\X:" disk opens an ordinary file, with CREATE_NEW failing once the
  // file exists.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(write(tamsel::drives::DescriptorOf(h), "12345", 5), 5);
  CloseHandle(h);
  EXPECT_EQ(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA(dir_.File("absent").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  h = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DISK_GEOMETRY_EX ex{};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &ex, sizeof ex, &returned, nullptr));
  // On an ordinary file the extended query reports the file's length, 5 bytes here, as DiskSize.
  EXPECT_EQ(ex.DiskSize.QuadPart, 5);
  CloseHandle(h);

  h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // TRUNCATE_EXISTING keeps the file and empties it.
  EXPECT_EQ(access(name.c_str(), F_OK), 0);
  struct stat st {};
  stat(name.c_str(), &st);
  EXPECT_EQ(st.st_size, 0);

  // Names are code page 936 bytes; the file on disk has the UTF-8 name.
  std::string gbk = dir_.path() + "/\xd6\xd0.bin";  // 中
  h = CreateFileA(gbk.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The name is checked by its bytes on disk after conversion, not by the bytes passed in.
  EXPECT_EQ(access((dir_.path() + "/\xe4\xb8\xad.bin").c_str(), F_OK), 0);
}

// The same queries on a block device: a loop device over a sparse image.
TEST(BlockDevice, GeometryFromTheKernel) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
  if (access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "loop devices are not available here";
  drives_test::TempDir dir;
  // 48 MiB is 98304 sectors, which makes 6 whole cylinders below.
  const long long bytes = 48ll << 20;
  std::string image = dir.Image("block.img", bytes);
  drives_test::LoopDevice loop(image);
  // An empty path means the loop device could not be attached; the test is skipped rather than
  // failed.
  if (loop.path().empty()) GTEST_SKIP() << "losetup could not attach a loop device";
  const std::string& device = loop.path();

  drives_test::TableScope table(dir, {"G: removable " + device});
  // The table entry is recognised as a block device, and its size comes from the device, not from
  // a file length.
  auto d = tamsel::drives::Find('G');
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->is_block_device);
  EXPECT_EQ(d->size_bytes, static_cast<unsigned long long>(bytes));
  HANDLE h = OpenDisk("\\\\?\\G:", GENERIC_READ);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) {
    DISK_GEOMETRY_EX ex{};
    DISK_GEOMETRY g{};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &ex, sizeof ex, &returned, nullptr));
    EXPECT_EQ(ex.DiskSize.QuadPart, bytes);
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr));
    EXPECT_EQ(g.Cylinders.QuadPart, bytes / 512 / 16065);
    CloseHandle(h);
  }
}

// A user who may not open a disk still learns its size: the handle answers
// the geometry queries from sysfs, and gives no descriptor to read or write.
TEST(BlockDevice, SizeOfADiskTheUserMayNotOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device and to change user";
  if (access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "loop devices are not available here";
  drives_test::TempDir dir;
  // 40 MiB is 81920 sectors, which makes 5 whole cylinders at 16065 sectors each.
  const long long bytes = 40ll << 20;
  std::string image = dir.Image("block.img", bytes);
  drives_test::LoopDevice loop(image);
  if (loop.path().empty()) GTEST_SKIP() << "losetup could not attach a loop device";
  const std::string& device = loop.path();
  struct stat node {};
  ASSERT_EQ(stat(device.c_str(), &node), 0);
  // Mode 0600 leaves the device to root alone. Making the folder 0755 lets the unprivileged child
  // read the drive table in it.
  ASSERT_EQ(chmod(device.c_str(), 0600), 0);
  chmod(dir.path().c_str(), 0755);
  // G: and H: name the same device, so the only difference between them is the failure switch set
  // for H: in the child.
  drives_test::TableScope table(dir, {"G: removable " + device, "H: removable " + device});

  // As another user: 0 on success, else the number of the failed check.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups and group ID must be dropped before the user ID; after setresuid the process could no
    // longer change them.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(10);
    setenv("TAMSEL_DRIVES_FAIL", "H:both", 1);
    // Exit code 11 means the device could still be opened directly, which would make the rest of
    // the check meaningless.
    if (open(device.c_str(), O_RDONLY) >= 0) _exit(11);
    HANDLE h = OpenDisk("\\\\?\\G:");
    if (h == INVALID_HANDLE_VALUE) _exit(1);
    // The handle opens without a descriptor, and the geometry below is answered without reading
    // the device.
    if (tamsel::drives::DescriptorOf(h) != -1) _exit(2);
    DISK_GEOMETRY_EX ex{};
    DISK_GEOMETRY g{};
    DWORD returned = 0;
    if (!DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &ex, sizeof ex, &returned, nullptr)) _exit(3);
    if (ex.DiskSize.QuadPart != bytes) _exit(4);
    if (!DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr)) _exit(5);
    if (g.Cylinders.QuadPart != bytes / 512 / 16065) _exit(6);
    CloseHandle(h);
    // The test switch still makes the queries fail.
    h = OpenDisk("\\\\?\\H:");
    if (h == INVALID_HANDLE_VALUE) _exit(7);
    if (DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &ex, sizeof ex, &returned, nullptr)) _exit(8);
    CloseHandle(h);
    // _exit skips the test framework's exit handlers in the forked copy, so only the exit status
    // reports back.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The device's mode is restored before the status is asserted, so a failed check does not leave
  // it locked.
  chmod(device.c_str(), node.st_mode & 07777);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
}

}  // namespace
