// pack and info check what the disk itself holds, not what the system
// still has cached of it: a byte changed in a loop device's backing file,
// behind the device's cache, is found. The cache of a block device lasts
// while someone holds it open (here the test, as a desktop's disk service
// may); the last close drops it.
#include "tests/fbinst/fixture.h"

namespace fbinst_test {
namespace {

unsigned char ReadByte(int fd, uint64_t offset) {
  unsigned char c = 0;
  EXPECT_EQ(pread(fd, &c, 1, static_cast<off_t>(offset)), 1);
  return c;
}

class DeviceRead : public FbinstTest {
 protected:
  void SetUp() override {
    FbinstTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
    backing_ = dir_ + "/stick.img";
    MakeImage(backing_, 128ull << 20);
    loop_ = std::make_unique<LoopDevice>(backing_, dir_);
    if (loop_->path().empty()) GTEST_SKIP() << "no loop device";
    held_ = open(loop_->path().c_str(), O_RDONLY);
    ASSERT_GE(held_, 0);
    WriteTable("S: removable " + loop_->path() + "\n");
    data_ = dir_ + "/data.fba";
    WriteArchive(data_, 1 << 20);
  }
  void TearDown() override {
    if (held_ >= 0) close(held_);
    loop_.reset();
    FbinstTest::TearDown();
  }

  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), "S:");
    return Tool(args);
  }

  // The archive's first byte on the disk: the store starts at sector 64.
  static constexpr uint64_t kArchive = 64 * 512;
  // A byte inside the archive's file data, past the ISO 9660 descriptors.
  static constexpr uint64_t kInside = kArchive + 600 * 1024;

  std::string backing_, data_;
  std::unique_ptr<LoopDevice> loop_;
  int held_ = -1;  // keeps the device's cache
};

TEST_F(DeviceRead, InfoFindsAByteChangedBehindTheDevicesCache) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"format", "--extended", "27m", "--force", "--fat32", "--align", "--primary", "14m"},
           {"clear"},
           {"load", data_},
           {"pack"}}) {
    Result r = Run(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  Result intact = Run({"info"});
  ASSERT_EQ(intact.status, 0) << intact.err;
  unsigned char cached = ReadByte(held_, kInside);

  PatchByte(backing_, kInside);  // in the backing file, behind the loop device
  // Read through the device's cache the byte is still the old one ...
  ASSERT_EQ(ReadByte(held_, kInside), cached);
  // ... but info reads the device itself.
  Result damaged = Run({"info"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.ErrLines(), 1) << damaged.err;
  EXPECT_NE(damaged.err.find("data.fba is damaged (checksum mismatch)"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.out.find("damaged (reads "), std::string::npos) << damaged.out;
}

TEST_F(DeviceRead, PackRefusesAnArchiveTheDiskDidNotKeep) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"format", "--extended", "27m", "--force", "--fat32", "--align", "--primary", "14m"}, {"clear"}, {"load", data_}}) {
    Result r = Run(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  // load leaves what it wrote in the device's cache.
  unsigned char cached = ReadByte(held_, kInside);
  PatchByte(backing_, kInside);  // in the backing file, behind the loop device
  ASSERT_EQ(ReadByte(held_, kInside), cached);

  std::string sector0 = ReadSector(backing_, 0);
  Result r = Run({"pack"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.ErrLines(), 1) << r.err;
  EXPECT_NE(r.err.find("data.fba on the disk does not match its checksum"), std::string::npos) << r.err;
  // Nothing was sealed or installed.
  EXPECT_EQ(ReadSector(backing_, 0), sector0);
  EXPECT_EQ(ReadSector(backing_, 1).substr(20, 4), std::string(4, '\0'));  // the sealed flag
}

}  // namespace
}  // namespace fbinst_test
