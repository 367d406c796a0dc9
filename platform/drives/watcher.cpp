/*
 * Reports drive arrivals and removals, one bool per event, to a callback from a background thread.
 * With a drive table, it re-reads the table after inotify events in the table's folder and also
 * every recheck_ms milliseconds. Without one, it follows kernel uevents through a libudev netlink
 * monitor, comparing disk sizes against a baseline taken at start. Start prepares all descriptors
 * and the baseline before launching Run. Run polls a stop eventfd together with the event source,
 * and the destructor signals that eventfd and joins the thread. WatchDeviceEvents keeps one
 * watcher per process and passes each event to every registered callback.
 */
#include "platform/drives/watcher.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/drives/internal.h"

namespace tamsel::drives {
namespace {

// Uses the same name prefixes that ScanSysfs skips.
bool Ignored(const std::string& name) {
  return name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 || name.rfind("dm-", 0) == 0;
}

// A missing or zero size attribute counts as no media.
bool HasMedia(udev_device* device) {
  const char* size = udev_device_get_sysattr_value(device, "size");
  return size && std::strtoull(size, nullptr, 10) > 0;
}

}  // namespace

// Returns nullptr when the eventfd or the udev setup fails; a failed inotify setup is not fatal.
// The folder is watched, not the file, so a table replaced by rename is still seen.
std::unique_ptr<DeviceWatcher> DeviceWatcher::Start(const std::string& table_path, DeviceEventCallback callback,
                                                    int recheck_ms) {
  std::unique_ptr<DeviceWatcher> w(new DeviceWatcher());
  w->callback_ = std::move(callback);
  w->recheck_ms_ = recheck_ms;
  w->stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w->stop_fd_ < 0) return nullptr;

  if (!table_path.empty()) {
    w->table_path_ = table_path;
    size_t slash = table_path.rfind('/');
    // For example, "tables/drives" gives folder "tables", "/drives" gives "/", and "drives" gives
    // ".".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : table_path.substr(0, slash);
    w->table_name_ = slash == std::string::npos ? table_path : table_path.substr(slash + 1);
    // Without inotify the periodic re-check still sees every change.
    w->inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (w->inotify_fd_ >= 0 &&
        inotify_add_watch(w->inotify_fd_, folder.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) < 0) {
      close(w->inotify_fd_);
      w->inotify_fd_ = -1;
    }
    // This baseline is what the first CheckTable compares against, so a table present at start is
    // not reported as arrivals.
    w->lines_ = w->ReadTable();
  } else {
    w->udev_ = udev_new();
    if (!w->udev_) return nullptr;
    w->monitor_ = udev_monitor_new_from_netlink(w->udev_, "kernel");
    if (!w->monitor_) return nullptr;
    udev_monitor_set_receive_buffer_size(w->monitor_, 1 << 20);  // bursts when a hub is plugged in
    if (udev_monitor_enable_receiving(w->monitor_) < 0) return nullptr;
    // Which disks have media now, so that a change can be told as arrival or removal.
    udev_enumerate* e = udev_enumerate_new(w->udev_);
    if (e) {
      udev_enumerate_add_match_subsystem(e, "block");
      udev_enumerate_add_match_property(e, "DEVTYPE", "disk");
      udev_enumerate_scan_devices(e);
      udev_list_entry* entry;
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
        udev_device* d = udev_device_new_from_syspath(w->udev_, udev_list_entry_get_name(entry));
        if (!d) continue;
        w->disk_has_media_[udev_device_get_sysname(d)] = HasMedia(d);
        udev_device_unref(d);
      }
      udev_enumerate_unref(e);
    }
  }
  // The thread starts last so that Run sees every field already set. The raw pointer stays valid
  // because the destructor joins the thread before members go away.
  w->thread_ = std::thread([p = w.get()] { p->Run(); });
  return w;
}

DeviceWatcher::~DeviceWatcher() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    // Writing to the eventfd wakes poll, and Run returns once fds[0] shows an event.
    if (write(stop_fd_, &one, sizeof one) < 0) {
    }
    thread_.join();
  }
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

std::set<DeviceWatcher::Line> DeviceWatcher::ReadTable() const {
  std::set<Line> lines;
  std::string text;
  if (!internal::ReadWholeFile(table_path_, text)) return lines;
  for (const Drive& d : ParseDriveTable(text)) lines.insert({d.letter, d.type, d.path});
  return lines;
}

// Compares sets of (letter, type, path), so an edited line counts as one removal plus one arrival,
// and removals are reported first. For example, {E fixed /a} becoming {E fixed /b, F cdrom /c}
// gives one false and two trues. An unreadable table reads as empty, so every line counts as
// removed.
void DeviceWatcher::CheckTable() {
  std::set<Line> now = ReadTable();
  if (now == lines_) return;
  int removed = 0, added = 0;
  for (const Line& l : lines_)
    if (!now.count(l)) ++removed;
  for (const Line& l : now)
    if (!lines_.count(l)) ++added;
  lines_ = std::move(now);
  for (int i = 0; i < removed; ++i) callback_(false);
  for (int i = 0; i < added; ++i) callback_(true);
}

void DeviceWatcher::ReadUevent() {
  udev_device* device = udev_monitor_receive_device(monitor_);
  if (!device) return;
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  std::string action = text(udev_device_get_action(device));
  std::string subsystem = text(udev_device_get_subsystem(device));
  std::string devtype = text(udev_device_get_devtype(device));
  std::string name = text(udev_device_get_sysname(device));
  int event = 0;  // 1 arrival, -1 removal
  // USB devices are reported on add and remove whatever disks they carry.
  if (subsystem == "usb" && devtype == "usb_device") {
    if (action == "add") event = 1;
    if (action == "remove") event = -1;
  } else if (subsystem == "block" && devtype == "disk" && !Ignored(name)) {
    bool loop = name.rfind("loop", 0) == 0;
    // A name never seen before counts as having had no media.
    bool had = disk_has_media_.count(name) ? disk_has_media_[name] : false;
    if (action == "add") {
      bool media = HasMedia(device);
      disk_has_media_[name] = media;
      // A loop node without a backing file is no disk yet.
      if (!loop || media) event = 1;
    } else if (action == "remove") {
      disk_has_media_.erase(name);
      // A loop node that never had media was never reported as arriving, so its removal is not
      // reported either.
      if (!loop || had) event = -1;
    } else if (action == "change") {
      // Attaching a loop device or inserting media changes the size.
      bool media = HasMedia(device);
      disk_has_media_[name] = media;
      if (media && !had) event = 1;
      if (!media && had) event = -1;
    }
  }
  udev_device_unref(device);
  if (event) callback_(event > 0);
}

void DeviceWatcher::Run() {
  std::vector<pollfd> fds;
  fds.push_back({stop_fd_, POLLIN, 0});
  if (inotify_fd_ >= 0) fds.push_back({inotify_fd_, POLLIN, 0});
  if (monitor_) fds.push_back({udev_monitor_get_fd(monitor_), POLLIN, 0});
  bool table = !table_path_.empty();
  for (;;) {
    for (pollfd& p : fds) p.revents = 0;
    // In table mode the timeout makes CheckTable run even without inotify; in udev mode poll waits
    // indefinitely.
    int n = poll(fds.data(), fds.size(), table ? recheck_ms_ : -1);
    // After a poll error in udev mode the thread ends. In table mode it sleeps for one recheck
    // period and then still runs CheckTable, since every revents was cleared.
    if (n < 0 && errno != EINTR) {
      if (!table) return;
      usleep(static_cast<useconds_t>(recheck_ms_) * 1000);
    }
    if (fds[0].revents) return;
    if (table) {
      if (inotify_fd_ >= 0 && fds[1].revents) {
        // Let a burst of changes settle, then look once.
        usleep(20000);
        char buffer[4096];
        // The descriptor is non-blocking, so this drains it. The event contents are not needed
        // because CheckTable compares the whole table.
        while (read(inotify_fd_, buffer, sizeof buffer) > 0) {
        }
      }
      CheckTable();
    } else if (fds.back().revents) {
      ReadUevent();
    }
  }
}

// The process-wide watcher behind WatchDeviceEvents.
namespace {
std::mutex watch_mutex;
std::vector<DeviceEventCallback>& Callbacks() {
  // The vector is never freed, so it stays valid at process exit while the watcher thread may
  // still dispatch.
  static auto* callbacks = new std::vector<DeviceEventCallback>();
  return *callbacks;
}
// Callbacks are copied under the lock and run outside it, so a callback may call WatchDeviceEvents
// without deadlocking.
void Dispatch(bool arrival) {
  std::vector<DeviceEventCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(watch_mutex);
    callbacks = Callbacks();
  }
  for (auto& c : callbacks) c(arrival);
}
}  // namespace

// The first call starts the watcher, which uses udev when TablePath() is empty. If starting fails,
// it returns false without registering the callback, and a later call tries again. A null callback
// only makes sure the watcher runs. Callbacks run on the watcher thread.
bool WatchDeviceEvents(DeviceEventCallback callback) {
  std::lock_guard<std::mutex> lock(watch_mutex);
  // Released from its unique_ptr and never deleted, so the thread runs until the process exits.
  static DeviceWatcher* watcher = nullptr;  // lives as long as the process
  if (!watcher) {
    watcher = DeviceWatcher::Start(internal::TablePath(), Dispatch).release();
    if (!watcher) return false;
  }
  if (callback) Callbacks().push_back(std::move(callback));
  return true;
}

}  // namespace tamsel::drives
