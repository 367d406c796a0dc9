// Runs that are killed halfway, and two runs on one medium at once.
#include <signal.h>

#include "tests/fbinst/fixture.h"

namespace {

using namespace fbinst_test;

// Starts a program without waiting for it; its output goes to out.
pid_t Start(const std::vector<std::string>& args, const std::string& out) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FbinstTest, FormatKilledAtAnyWriteLeavesNoTableOverAHalfMadeFileSystem) {
  std::string data = dir_ + "/data.fba";
  WriteArchive(data, 100000);
  Make("H:", false, data);
  std::string made = dir_ + "/made.img";
  ASSERT_EQ(std::system(("cp --sparse=always '" + h_ + "' '" + made + "'").c_str()), 0);
  const std::string untouched = Fingerprint(made);
  const std::vector<std::vector<std::string>> formats = {
      {"H:", "format", "--force", "--primary", "2m", "--extended", "3m"},  // another partition start
      {"H:", "format", "--raw", "--force"},
  };
  for (const auto& format : formats) {
    bool completed = false;
    for (int when = 1; when <= 64 && !completed; ++when) {
      SCOPED_TRACE(format[2] + " killed at write " + std::to_string(when));
      ASSERT_EQ(std::system(("cp --sparse=always '" + made + "' '" + h_ + "'").c_str()), 0);
      // A hole punched into the image is a write too.
      std::vector<std::string> args = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e",
                                       "inject=pwrite64,fallocate:signal=SIGKILL:when=" + std::to_string(when), tool_};
      args.insert(args.end(), format.begin(), format.end());
      Result r = Exec(args, dir_);
      completed = r.status == 0;
      if (completed) break;
      // Killed before its first write, the disk is as it was; after it, the
      // old archive must no longer count as intact, and any table left must
      // point at a whole file system.
      if (Fingerprint(h_) != untouched) {
        EXPECT_NE(Tool({"H:", "info"}).status, 0);
      }
      for (const auto& part : Sfdisk(h_)) ExpectFsckClean(h_, part);
    }
    EXPECT_TRUE(completed) << "the format never ran to its end";
  }
}

TEST_F(FbinstTest, ImageAndItsLoopDeviceShareOneLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
  LoopDevice loop(h_, dir_);
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  WriteTable("H: fixed " + h_ + "\nS: removable " + loop.path() + "\n");
  // mkfs.fat that tells it has started, then takes its time.
  std::string started = dir_ + "/started", slow = dir_ + "/slow-mkfs";
  WriteScript(slow, "touch '" + started + "'\nsleep 2\nexec /usr/sbin/mkfs.fat \"$@\"\n");
  ScopedEnv mkfs("TAMSEL_MKFS_FAT", slow);
  for (const auto& [first, second] : {std::pair{"H:", "S:"}, std::pair{"S:", "H:"}}) {
    SCOPED_TRACE(std::string(first) + " then " + second);
    unlink(started.c_str());
    pid_t pid = Start({tool_, first, "format", "--force", "--primary", "1m"}, dir_ + "/first.txt");
    for (int i = 0; i < 200 && access(started.c_str(), F_OK) != 0; ++i) usleep(20000);
    ASSERT_EQ(access(started.c_str(), F_OK), 0) << Slurp(dir_ + "/first.txt");
    Result r = Tool({second, "clear"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
    EXPECT_EQ(Wait(pid), 0) << Slurp(dir_ + "/first.txt");
  }
}

}  // namespace
