// Measures the picture control inside the running program.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tamselDlg.h"
#include "platform/ui/testhook.h"
#include "res/resource.h"

using namespace tamsel::test;
using Clock = std::chrono::steady_clock;

namespace {

CtamselDlg* Dlg() { return static_cast<CtamselDlg*>(AfxGetMainWnd()); }

// Reads a task's command name from the first line of its comm file; the name is empty when the
// file cannot be read.
std::string TaskName(const std::string& dir) {
  std::ifstream in(dir + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Threads that carry the process's own name: the program's threads inherit
// it, the toolkit's helper threads are named otherwise.
std::set<int> Tasks() {
  const std::string own = TaskName("/proc/self");
  std::set<int> tasks;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (TaskName(std::string("/proc/self/task/") + e->d_name) == own) tasks.insert(std::atoi(e->d_name));
  }
  closedir(dir);
  return tasks;
}

// CPU time of one thread in milliseconds: from schedstat (nanoseconds) where
// the kernel keeps it, else user plus system time from stat (clock ticks).
double ThreadCpuMs(int tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  {
    std::ifstream in(dir + "/schedstat");
    unsigned long long ns = 0;
    // The first field of schedstat is the time spent running, in nanoseconds, so 2,500,000 gives
    // 2.5 ms.
    if (in >> ns) return static_cast<double>(ns) / 1e6;
  }
  std::ifstream in(dir + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold spaces or ')', so fields are taken
  // only after the last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t pos = close + 2;
  while (pos < text.size()) {
    size_t next = text.find(' ', pos);
    fields.push_back(text.substr(pos, next - pos));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
  double ticks = std::atof(fields.at(11).c_str()) + std::atof(fields.at(12).c_str());
  // Ticks become milliseconds: 150 ticks at 100 ticks per second give 1500 ms.
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main() {
  const char* seconds_text = std::getenv("BENCH_SECONDS");
  // BENCH_SECONDS sets the sampling time, 30 seconds when unset.
  const int seconds = seconds_text ? std::atoi(seconds_text) : 30;
  int result = RunApp([&] {
    if (!WaitForMainWindow()) {
      std::fprintf(stderr, "the main window did not show\n");
      return;
    }
    const int loads = 200;
    // Loads run on the UI thread, where the control lives; the figure is the mean over 200 loads.
    double load_ms = OnUiValue<double>([&] {
      auto start = Clock::now();
      for (int i = 0; i < loads; ++i) Dlg()->Animation.LoadFromResource(MAKEINTRESOURCE(IDR_GIF_WORKING));
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / loads;
    });
    int frames = OnUiValue<int>([] { return static_cast<int>(Dlg()->Animation.Frames.size()); });
    std::printf("load of the working animation (%d frames): %.3f ms\n", frames, load_ms);

    // The playback thread is found as the task that is new after Play; waiting 50 ms gives it time
    // to start.
    std::set<int> before = Tasks();
    OnUi([] { Dlg()->Animation.Play(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int playback = 0, started = 0;
    for (int tid : Tasks()) {
      if (!before.count(tid)) {
        playback = tid;
        ++started;
      }
    }
    // With several new tasks, the highest-numbered one is measured, because the set is walked in
    // ascending order.
    if (started != 1) std::fprintf(stderr, "Play started %d threads, not one\n", started);
    std::vector<DWORD> delays;
    OnUi([&] {
      for (const auto& f : Dlg()->Animation.Frames) delays.push_back(f.Delay);
    });
    double cpu_start = playback ? ThreadCpuMs(playback) : -1;
    int last = OnUiValue<int>([] { return Dlg()->Animation.CurrentFrame.load(); });
    auto last_change = Clock::now();
    std::vector<double> errors;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      // CurrentFrame is atomic, so this thread polls it every 0.5 ms without going through the UI
      // thread.
      int now = Dlg()->Animation.CurrentFrame.load();
      if (now != last) {
        auto t = Clock::now();
        double shown = std::chrono::duration<double, std::milli>(t - last_change).count();
        // Delay counts hundredths of a second: a delay of 10 expects 100 ms, so a frame shown for
        // 103.5 ms adds an error of +3.5 ms.
        errors.push_back(shown - delays.at(static_cast<size_t>(last)) * 10.0);
        last = now;
        last_change = t;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // -1 is reported when no playback thread was found.
    double cpu = playback ? ThreadCpuMs(playback) - cpu_start : -1;
    OnUi([] { Dlg()->Animation.StopPlayback(); });
    if (!errors.empty()) errors.erase(errors.begin());  // the first interval began before sampling
    // Mean and worst are taken over absolute errors, so early and late frames do not cancel out.
    double mean = 0, worst = 0;
    for (double e : errors) {
      mean += std::fabs(e);
      worst = std::max(worst, std::fabs(e));
    }
    if (!errors.empty()) mean /= static_cast<double>(errors.size());
    std::printf("playback thread CPU time over %d s: %.3f ms\n", seconds, cpu);
    std::printf("frame timing error over %zu frames: mean %.2f ms, worst %.2f ms\n", errors.size(), mean, worst);
  });
  return result;
}
