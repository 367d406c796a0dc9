// The program's CPU use while the working animation plays. The program runs
// in the current folder, which run.sh prepared: drive G: and a stand-in disk
// tool that waits while the file "hold" exists. A make of G: is started and
// confirmed as a user would; then, for BENCH_SECONDS (30 by default), the
// CPU time of the UI thread, of the animation's playback thread, of the
// whole process (less this driver's own thread) and of the web view's
// helper processes is read from /proc.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "app/tamselDlg.h"
#include "platform/ui/testhook.h"
#include "res/resource.h"

using namespace tamsel::test;

namespace {

CtamselDlg* Dlg() { return static_cast<CtamselDlg*>(AfxGetMainWnd()); }

// This process's threads that carry its own name: the program's threads
// inherit it, the toolkit's helper threads are named otherwise.
std::set<int> Tasks() {
  auto name_of = [](const std::string& dir) {
    std::ifstream in(dir + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  };
  const std::string own = name_of("/proc/self");
  std::set<int> tasks;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.' && name_of(std::string("/proc/self/task/") + e->d_name) == own)
      tasks.insert(std::atoi(e->d_name));
  }
  closedir(dir);
  return tasks;
}

// CPU time of one thread of this process in milliseconds (schedstat: ns).
double ThreadMs(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1e6;
}

double Ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// The whole process, threads that ended included; and the calling thread.
double ProcessMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Ms(u.ru_utime) + Ms(u.ru_stime);
}
double CallingThreadMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return Ms(u.ru_utime) + Ms(u.ru_stime);
}

// A process's name and parent from /proc/PID/stat; false when it is gone.
bool NameAndParent(int pid, std::string* name, int* parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  *name = text.substr(open + 1, close - open - 1);
  char state = 0;
  return std::sscanf(text.c_str() + close + 2, "%c %d", &state, parent) == 2;
}

// user + system time of another process, threads that ended included, in
// milliseconds (/proc/PID/stat, clock ticks).
double OtherProcessMs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  unsigned long long utime = 0, stime = 0;
  if (close == std::string::npos ||
      std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The web view's helper processes among this process's descendants.
std::map<int, double> WebHelpers() {
  std::map<int, int> parents;
  std::map<int, std::string> names;
  DIR* dir = opendir("/proc");
  while (dirent* e = readdir(dir)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string name;
    int parent = 0;
    if (!NameAndParent(pid, &name, &parent)) continue;
    parents[pid] = parent;
    names[pid] = name;
  }
  closedir(dir);
  std::map<int, double> helpers;
  for (const auto& [pid, name] : names) {
    if (name.rfind("WebKit", 0) != 0) continue;
    for (int p = parents[pid]; p > 1; p = parents.count(p) ? parents[p] : 0) {
      if (p == getpid()) {
        helpers[pid] = OtherProcessMs(pid);
        break;
      }
    }
  }
  return helpers;
}

}  // namespace

int main() {
  const char* seconds_text = std::getenv("BENCH_SECONDS");
  const int seconds = seconds_text ? std::atoi(seconds_text) : 30;
  int failed = 0;
  RunApp([&] {
    auto fail = [&](const char* what) {
      std::fprintf(stderr, "%s\n", what);
      failed = 1;
    };
    if (!WaitForMainWindow()) return fail("the main window did not show");
    std::ofstream("hold").close();
    SelectEntry(IDC_DISK_LIST, 0);
    Click(IDC_MAKE);
    BoxRecord confirm;
    if (!WaitForBox(confirm)) return fail("no confirmation box");
    AnswerBox(confirm, IDOK);
    if (!WaitFor([] { return Dlg()->Animation.PlaybackThread != nullptr && Dlg()->Animation.Frames.size() > 1; }))
      return fail("the working animation does not play");
    // The playback thread is the one Play starts: played once more to tell
    // it from the job's runner thread (again while other threads come and go).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int playback = 0;
    for (int attempt = 0; attempt < 5 && playback == 0; ++attempt) {
      std::set<int> before = Tasks();
      OnUi([] {
        Dlg()->Animation.StopPlayback();
        Dlg()->Animation.Play();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::set<int> started;
      for (int tid : Tasks())
        if (!before.count(tid)) started.insert(tid);
      if (started.size() == 1) playback = *started.begin();
    }
    if (playback == 0) return fail("no thread could be told to be the playback thread");
    // A second for the window to settle before the measurement.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const int ui = getpid();
    double ui0 = ThreadMs(ui), play0 = ThreadMs(playback), process0 = ProcessMs(), self0 = CallingThreadMs();
    std::map<int, double> helpers0 = WebHelpers();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    double ui_ms = ThreadMs(ui) - ui0, play_ms = ThreadMs(playback) - play0;
    double process_ms = ProcessMs() - process0 - (CallingThreadMs() - self0);
    double helpers_ms = 0;
    int helper_count = 0;
    for (const auto& [pid, ms] : WebHelpers()) {
      if (!helpers0.count(pid)) continue;
      helpers_ms += ms - helpers0[pid];
      ++helper_count;
    }
    bool playing = OnUiValue<bool>([] { return Dlg()->Animation.PlaybackThread != nullptr; });

    auto line = [&](const char* what, double ms) {
      std::printf("  %-34s %8.1f ms  %5.2f %% of a core\n", what, ms, 100.0 * ms / wall);
    };
    std::printf("CPU over %.1f s while the working animation plays%s:\n", wall / 1000, playing ? "" : " (it stopped!)");
    line("UI thread", ui_ms);
    line("playback thread", play_ms);
    line("whole process (all its threads)", process_ms);
    line(("web view helper processes (" + std::to_string(helper_count) + ")").c_str(), helpers_ms);
    line("program in all", process_ms + helpers_ms);

    // Let the job end, so the program can.
    std::remove("hold");
    WaitFor([] { return Dlg()->Animation.PlaybackThread == nullptr; }, 20000);
  });
  return failed;
}
