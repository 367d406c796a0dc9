/*
 * The current phase is shared state under mutex_. Begin, Advance and End change it from the
 * working thread, while Tick decides whether a line is due and prints it. Tick runs every 100 ms
 * on the thread started here, or is called by hand when ticker is false. The destructor sets stop_
 * and wakes that thread before joining it.
 */
#include "tools/fbinst/progress.h"

#include "platform/text/translation.h"

namespace fbinst {

Progress::Progress(std::string prefix, std::FILE* out, bool ticker, std::function<Clock::time_point()> now)
    : prefix_(std::move(prefix)), out_(out), now_(std::move(now)) {
  if (!ticker) return;
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      // The wait can end early or spuriously; Tick's own time checks set the printing rate.
      wake_.wait_for(lock, std::chrono::milliseconds(100));
      if (stop_) break;
      // The lock is released because Tick takes the same mutex.
      lock.unlock();
      Tick();
      lock.lock();
    }
  });
}

Progress::~Progress() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Progress::Begin(const std::string& phase, uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  EndLocked(true);
  active_ = true;
  phase_ = phase;
  total_ = total;
  done_ = 0;
  start_ = last_ = now_();
  shown_ = false;
  last_percent_ = -1;
}

void Progress::Advance(uint64_t done) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = done;
}

void Progress::End(bool completed) {
  std::lock_guard<std::mutex> lock(mutex_);
  EndLocked(completed);
}

void Progress::EndLocked(bool completed) {
  if (completed && active_ && shown_ && total_ && last_percent_ != 100) Print(phase_ + ": 100%");
  active_ = false;
}

void Progress::Tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) return;
  auto now = now_();
  // Nothing is printed in a phase's first second; after that, at most one line per second.
  if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::seconds(1))) return;
  last_ = now;
  shown_ = true;
  if (total_) {
    // done is capped at total, so 400 of 1000 prints 40% and 1200 of 1000 prints 100%.
    last_percent_ = static_cast<int>(std::min(done_, total_) * 100 / total_);
    Print(phase_ + ": " + std::to_string(last_percent_) + "%");
  } else {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
    Print(tamsel::Sprintf(_("%s: %d s"), phase_.c_str(), static_cast<int>(seconds)));
  }
}

void Progress::Print(const std::string& text) {
  std::fprintf(out_, "%s %s\n", prefix_.c_str(), text.c_str());
  std::fflush(out_);
}

}  // namespace fbinst
