// The drive list: the drive table when TAMSEL_DRIVES names one, the
// machine's disks with remembered letters otherwise.
#include <fcntl.h>
#include <libudev.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/drives/internal.h"

namespace tamsel::drives {
namespace internal {

std::string TablePath() {
  const char* table = std::getenv("TAMSEL_DRIVES");
  // When the variable is unset the path is empty, which Enumerate takes as no table.
  return table ? std::string(table) : std::string();
}

bool ReadWholeFile(const std::string& path, std::string& text, size_t max_bytes) {
  // O_NONBLOCK keeps open from hanging on a FIFO, which the fstat check then rejects along with
  // any other non-regular file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  // sysfs reports a size it does not hold: read up to one byte past the limit.
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // Interrupted reads are retried. EOF or another error ends the loop with what was read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > max_bytes) break;
  }
  close(fd);
  // Data over the limit fails and leaves text unchanged.
  if (data.size() > max_bytes) return false;
  text = std::move(data);
  return true;
}

unsigned long long SizeOfPath(const std::string& path, bool* is_block_device) {
  struct stat st {};
  if (is_block_device) *is_block_device = false;
  // A missing path, or one that is neither a regular file nor a block device, gives 0.
  if (stat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<unsigned long long>(st.st_size);
  if (!S_ISBLK(st.st_mode)) return 0;
  if (is_block_device) *is_block_device = true;
  // sysfs knows the size without opening the device.
  char sys[96];
  std::snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u/size", major(st.st_rdev), minor(st.st_rdev));
  std::string text;
  // A sysfs size that does not parse gives 0 bytes, and the ioctl is not tried.
  if (ReadWholeFile(sys, text)) return std::strtoull(text.c_str(), nullptr, 10) * 512ull;
  unsigned long long size = 0;
  // This is reached only when sysfs has no readable size. The open can fail without rights, which
  // leaves 0.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
    close(fd);
  }
  return size;
}

namespace {
std::mutex failures_mutex;
std::map<char, QueryFailure>& Failures() {
  // It is allocated once and never deleted, so it outlives other statics at exit.
  static auto* failures = new std::map<char, QueryFailure>();
  return *failures;
}
}  // namespace

QueryFailure ParseFailureList(const std::string& list, char letter) {
  // For example, "d:ex, E:both" with letter 'e' gives BothFail. Short items, items without ':'
  // second and items with an unknown mode are passed over, so a later item for the same letter can
  // still match.
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.erase(item.begin());
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.pop_back();
    if (item.size() < 3 || item[1] != ':') continue;
    if (std::toupper(static_cast<unsigned char>(item[0])) != letter) continue;
    std::string mode = item.substr(2);
    for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (mode == "ex") return QueryFailure::ExFails;
    if (mode == "both") return QueryFailure::BothFail;
  }
  return QueryFailure::None;
}

QueryFailure QueryFailureFor(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  {
    std::lock_guard<std::mutex> lock(failures_mutex);
    auto it = Failures().find(letter);
    // A SetQueryFailure entry wins over TAMSEL_DRIVES_FAIL, which is read again on every call.
    if (it != Failures().end()) return it->second;
  }
  const char* env = std::getenv("TAMSEL_DRIVES_FAIL");
  return env ? ParseFailureList(env, letter) : QueryFailure::None;
}

}  // namespace internal

void SetQueryFailure(char letter, QueryFailure failure) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  std::lock_guard<std::mutex> lock(internal::failures_mutex);
  // None erases the entry, so TAMSEL_DRIVES_FAIL governs that letter again.
  if (failure == QueryFailure::None)
    internal::Failures().erase(letter);
  else
    internal::Failures()[letter] = failure;
}

namespace {

std::atomic<bool> table_quiet{false};
std::mutex warned_mutex;
std::string last_warning;  // the table's problems as last reported

// Once for each set of problems: again only when the table has changed.
void WarnOnce(const std::string& message) {
  // Quiet mode drops messages before the lock. Otherwise a message equal to the last one printed
  // is suppressed, so an unchanged table warns once.
  if (table_quiet) return;
  std::lock_guard<std::mutex> lock(warned_mutex);
  if (message != last_warning) {
    last_warning = message;
    std::fputs(message.c_str(), stderr);
  }
}

std::vector<Drive> TableDrives(const std::string& table) {
  std::string text;
  if (!internal::ReadWholeFile(table, text)) {
    struct stat st {};
    // A missing table stays silent and gives no drives. An existing one that cannot be read is
    // reported.
    if (stat(table.c_str(), &st) == 0)
      WarnOnce("tamsel: drive table " + table + ": ignored, not a regular file of at most " +
               std::to_string(internal::kMaxTableBytes / 1024) + " KiB\n");
    return {};
  }
  std::vector<TableProblem> problems;
  std::vector<Drive> drives = ParseDriveTable(text, &problems);
  if (!problems.empty()) {
    constexpr size_t kNamed = 10;  // problems named in the one line
    std::string message = "tamsel: drive table " + table + ": ignored " + std::to_string(problems.size()) +
                          " malformed line" + (problems.size() == 1 ? "" : "s") + " (";
    // At most ten problems are named, and each reason is cut to 80 characters. Thirteen problems
    // end with "; and 3 more".
    for (size_t i = 0; i < problems.size() && i < kNamed; ++i) {
      if (i) message += "; ";
      message += "line " + std::to_string(problems[i].line) + ": " + problems[i].reason.substr(0, 80);
    }
    if (problems.size() > kNamed) message += "; and " + std::to_string(problems.size() - kNamed) + " more";
    message += ")\n";
    WarnOnce(message);
  }
  // Sizes are read after parsing, and a path that does not exist gets 0.
  for (Drive& d : drives) d.size_bytes = internal::SizeOfPath(d.path, &d.is_block_device);
  return drives;
}

std::string Property(udev_device* device, const char* name) {
  const char* value = udev_device_get_property_value(device, name);
  return value ? std::string(value) : std::string();
}

// udev's database, where udevd runs, knows serials sysfs does not show.
void AddUdevDetails(std::vector<Drive>& disks) {
  udev* context = udev_new();
  if (!context) return;
  for (Drive& d : disks) {
    // The sysname is the last path component, so /dev/sdb gives sdb.
    std::string name = d.path.substr(d.path.rfind('/') + 1);
    udev_device* device = udev_device_new_from_subsystem_sysname(context, "block", name.c_str());
    if (!device) continue;
    // Only identities still based on a path are upgraded, with a serial preferred over ID_PATH.
    if (d.identity.rfind("path:", 0) == 0) {
      std::string serial = Property(device, "ID_SERIAL");
      std::string id_path = Property(device, "ID_PATH");
      if (!serial.empty())
        d.identity = "serial:" + serial;
      else if (!id_path.empty())
        d.identity = "path:" + id_path;
    }
    if (d.model.empty()) d.model = Property(device, "ID_MODEL");
    if (Property(device, "ID_BUS") == "usb") d.usb = true;
    udev_device_unref(device);
  }
  udev_unref(context);
}

std::vector<Drive> MachineDrives() {
  std::vector<Drive> disks = ScanSysfs("/sys");
  AddUdevDetails(disks);
  // Identities may have become equal through udev's serials.
  std::map<std::string, int> count;
  for (Drive& d : disks) {
    // The second disk with identity X becomes X#2 and the third X#3, while the first keeps X.
    int n = ++count[d.identity];
    if (n > 1) d.identity += "#" + std::to_string(n);
  }
  for (Drive& d : disks)
    if (d.usb && d.type == DRIVE_FIXED) d.type = DRIVE_REMOVABLE;
  std::vector<std::string> identities;
  for (const Drive& d : disks) identities.push_back(d.identity);
  // The shared letter state keeps letters stable across runs, and entries for absent disks are
  // skipped below.
  std::vector<LetterEntry> letters = UpdateLetterState(LetterStatePath(), identities);
  std::vector<Drive> drives;
  for (const LetterEntry& e : letters) {
    if (!e.present) continue;
    for (const Drive& d : disks) {
      if (d.identity != e.identity) continue;
      // Drives come out in the order of the letter entries.
      drives.push_back(d);
      drives.back().letter = e.letter;
    }
  }
  return drives;
}

}  // namespace

void QuietTableWarnings() { table_quiet = true; }

std::vector<Drive> Enumerate() {
  std::string table = internal::TablePath();
  std::vector<Drive> drives = table.empty() ? MachineDrives() : TableDrives(table);
  internal::MarkSystemDisks(drives);
  // stable_sort keeps drives with equal letters in their earlier order.
  std::stable_sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  return drives;
}

std::optional<Drive> Find(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Each lookup enumerates again and returns a copy, so the result reflects the drives at the time
  // of the call.
  for (Drive& d : Enumerate())
    if (d.letter == letter) return d;
  return std::nullopt;
}

}  // namespace tamsel::drives
