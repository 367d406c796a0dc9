// Device events: drive-table lines that come and go, and kernel uevents of a
// loop device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/drives/drives.h"
#include "platform/drives/watcher.h"
#include "tests/drives/support.h"

namespace {

using namespace std::chrono_literals;
using tamsel::drives::DeviceWatcher;

class EventLog {
 public:
  tamsel::drives::DeviceEventCallback Callback() {
    return [this](bool arrival) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(arrival);
      changed_.notify_all();
    };
  }
  // Waits until at least count events came, then a little longer for strays.
  std::vector<bool> WaitFor(size_t count, std::chrono::milliseconds limit = 5s,
                            std::chrono::milliseconds settle = 300ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    lock.unlock();
    std::this_thread::sleep_for(settle);
    lock.lock();
    std::vector<bool> seen = events_;
    events_.clear();
    return seen;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> events_;
};

void WriteTable(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// Writes a new file beside the table and renames it over the table, as editors do.
void ReplaceTable(const std::string& path, const std::string& text) {
  WriteTable(path + ".new", text);
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

TEST(TableEvents, LinesAddedRemovedAndReplaced) {
  drives_test::TempDir dir;
  std::string table = dir.File("drives.table");
  WriteTable(table, "D: fixed /images/d.img\n");
  EventLog log;
  // A long re-check interval: what arrives here came through inotify.
  auto watcher = DeviceWatcher::Start(table, log.Callback(), 60000);
  ASSERT_TRUE(watcher);

  WriteTable(table, "D: fixed /images/d.img\nG: removable /images/g disk.img\n");
  EXPECT_EQ(log.WaitFor(1), std::vector<bool>{true});

  WriteTable(table, "G: removable /images/g disk.img\n");
  EXPECT_EQ(log.WaitFor(1), std::vector<bool>{false});

  // Comments, blank lines and malformed lines are no drives.
  ReplaceTable(table, "# note\n\nG: removable /images/g disk.img   \nX: bogus /y\n");
  EXPECT_EQ(log.WaitFor(1, 1s), std::vector<bool>{});

  // Same letter, other path: the old line goes, a new one comes.
  ReplaceTable(table, "G: removable /images/other.img\nH: removable /images/h.img\n");
  EXPECT_EQ(log.WaitFor(3), (std::vector<bool>{false, true, true}));

  ASSERT_EQ(unlink(table.c_str()), 0);
  EXPECT_EQ(log.WaitFor(2), (std::vector<bool>{false, false}));
  WriteTable(table, "G: removable /images/other.img\n");
  EXPECT_EQ(log.WaitFor(1), std::vector<bool>{true});
}

TEST(TableEvents, PeriodicRecheckWithoutFolderEvents) {
  drives_test::TempDir dir;
  std::string table = dir.File("drives.table");
  WriteTable(table, "");
  EventLog log;
  auto watcher = DeviceWatcher::Start(table, log.Callback(), 100);
  ASSERT_TRUE(watcher);
  // An edit that leaves no close or rename event in the folder (a write
  // through an fd kept open) is still seen by the re-check.
  FILE* f = std::fopen(table.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("G: removable /images/g.img\n", f);
  std::fflush(f);
  EXPECT_EQ(log.WaitFor(1, 3s), std::vector<bool>{true});
  std::fclose(f);
}

TEST(TableEvents, WatchDeviceEventsUsesTheTable) {
  drives_test::TempDir dir;
  drives_test::TableScope scope(dir, {"G: removable /images/g.img"});
  // The process-wide watcher keeps its callbacks: the logs outlive the test.
  static EventLog first, second;
  ASSERT_TRUE(tamsel::drives::WatchDeviceEvents(first.Callback()));
  ASSERT_TRUE(tamsel::drives::WatchDeviceEvents(second.Callback()));
  WriteTable(scope.path, "");
  EXPECT_EQ(first.WaitFor(1), std::vector<bool>{false});
  EXPECT_EQ(second.WaitFor(1, 1s, 0ms), std::vector<bool>{false});
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, p)) out += buffer;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(KernelEvents, LoopDeviceAttachAndDetach) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
  if (access("/dev/loop-control", F_OK) != 0 || Shell("command -v losetup").empty())
    GTEST_SKIP() << "loop devices are not available here";
  drives_test::TempDir dir;
  std::string image = dir.Image("loop.img", 4 << 20);
  EventLog log;
  auto watcher = DeviceWatcher::Start("", log.Callback());
  if (!watcher) GTEST_SKIP() << "kernel uevents cannot be received here";

  std::string device = Shell("losetup -f --show '" + image + "' 2>/dev/null");
  if (device.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "losetup could not attach a loop device";
  std::vector<bool> attached = log.WaitFor(1);
  Shell("losetup -d " + device);
  std::vector<bool> detached = log.WaitFor(1);
  // Other processes may attach loop devices meanwhile, so only what this
  // device must cause is checked.
  EXPECT_NE(std::count(attached.begin(), attached.end(), true), 0) << "no arrival for attaching " << device;
  EXPECT_NE(std::count(detached.begin(), detached.end(), false), 0) << "no removal for detaching " << device;
}

}  // namespace
