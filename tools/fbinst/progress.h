// Progress lines on stdout for steps that run longer than a second.
#pragma once
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace fbinst {

// One per command. A step is a phase; while a phase has run for more than a
// second, a line is printed once a second: "G: loading data.fba: 40%" for a
// phase with a known size, "G: flushing: 3 s" otherwise. A background
// thread does the printing, so that a step blocked in mkfs.fat or a flush
// is reported too. A phase that showed a percentage ends with one "100%"
// line.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // prefix starts every line ("G:"). With ticker false nothing runs in the
  // background and Tick() is called by hand (tests).
  explicit Progress(std::string prefix, std::FILE* out = stdout, bool ticker = true,
                    std::function<Clock::time_point()> now = Clock::now);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts a phase (ending the one before); total 0 means no percentage.
  void Begin(const std::string& phase, uint64_t total = 0);
  void Advance(uint64_t done);
  // Ends the phase; a completed one that showed a percentage gets its 100%.
  void End(bool completed = true);

  // Prints a line when one is due.
  void Tick();

 private:
  void EndLocked(bool completed);
  void Print(const std::string& text);

  std::string prefix_;
  std::FILE* out_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool active_ = false;
  std::string phase_;
  uint64_t total_ = 0, done_ = 0;
  Clock::time_point start_, last_;
  bool shown_ = false;
  int last_percent_ = -1;
  std::thread thread_;
};

// Ends the current phase when a scope is left; left by an exception, the
// phase did not complete.
class Phase {
 public:
  Phase(Progress& progress, const std::string& name, uint64_t total = 0)
      : progress_(progress), exceptions_(std::uncaught_exceptions()) {
    progress_.Begin(name, total);
  }
  ~Phase() { progress_.End(std::uncaught_exceptions() == exceptions_); }
  void Advance(uint64_t done) { progress_.Advance(done); }

 private:
  Progress& progress_;
  int exceptions_;
};

}  // namespace fbinst
