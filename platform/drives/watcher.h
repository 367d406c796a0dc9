// A device-event source on a thread of its own: the drive table's lines, or
// the kernel's uevents for USB devices and whole disks.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "platform/drives/drives.h"

struct udev;
struct udev_monitor;

namespace tamsel::drives {

class DeviceWatcher {
 public:
  // Watches table_path when it is not empty, kernel uevents otherwise.
  // nullptr when the source cannot be watched.
  static std::unique_ptr<DeviceWatcher> Start(const std::string& table_path, DeviceEventCallback callback,
                                              int recheck_ms = 1000);
  ~DeviceWatcher();
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

 private:
  using Line = std::tuple<char, UINT, std::string>;
  DeviceWatcher() = default;
  void Run();
  std::set<Line> ReadTable() const;
  void CheckTable();
  void ReadUevent();

  DeviceEventCallback callback_;
  std::string table_path_;
  std::string table_name_;  // file name within its folder
  int recheck_ms_ = 1000;
  int stop_fd_ = -1;        // eventfd
  int inotify_fd_ = -1;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::set<Line> lines_;
  std::map<std::string, bool> disk_has_media_;  // block disk name -> size above 0
  std::thread thread_;
};

}  // namespace tamsel::drives
