// Drive roots, drive types, opening whole disks and files, geometry queries.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/drives/internal.h"
#include "platform/kernel/files.h"

namespace tamsel::drives {
namespace {

// Backs every handle that CreateFileA returns. It holds either an open descriptor, or, for a disk
// this user could not open, only its sysfs size with fd_ left at -1.
class DiskHandle : public KernelObject {
 public:
  DiskHandle(int fd, char letter, UINT type) : fd_(fd), letter_(letter), type_(type) {}
  // A whole disk this user may not open: no descriptor, only its size.
  DiskHandle(unsigned long long size, char letter, UINT type) : letter_(letter), type_(type), size_(size) {}
  ~DiskHandle() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  char letter() const { return letter_; }  // 0 for plain files
  UINT type() const { return type_; }
  unsigned long long size() const { return size_; }

 private:
  int fd_ = -1;
  char letter_;
  UINT type_;
  unsigned long long size_ = 0;
};

// Maps errno from open and related calls to the codes seen through GetLastError. Any unlisted
// value becomes ERROR_INVALID_PARAMETER.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return 80;  // ERROR_FILE_EXISTS
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// "X:\", "X:/" or "X:" gives X; 0 otherwise.
char RootLetter(LPCSTR root) {
  if (!root || !std::isalpha(static_cast<unsigned char>(root[0])) || root[1] != ':') return 0;
  if (root[2] != 0 && !((root[2] == '\\' || root[2] == '/') && root[3] == 0)) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
}

// "\\?\X:" or "\\.\X:" gives X; 0 otherwise.
char DeviceLetter(LPCSTR name) {
  // name must not be null, which CreateFileA checks before the call. A trailing separator after
  // the colon gives 0.
  if (std::strncmp(name, "\\\\?\\", 4) != 0 && std::strncmp(name, "\\\\.\\", 4) != 0) return 0;
  const char* rest = name + 4;
  if (!std::isalpha(static_cast<unsigned char>(rest[0])) || rest[1] != ':' || rest[2] != 0) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The size of what fd refers to, in bytes.
bool SizeOfFd(int fd, unsigned long long& size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // A block device is sized by BLKGETSIZE64 and a regular file by st_size. Anything else, such as
  // a directory or character device, has no size here.
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
    size = bytes;
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    size = static_cast<unsigned long long>(st.st_size);
    return true;
  }
  return false;
}

// The size the kernel reports for a block device in sysfs, which needs no
// right to open the device.
bool SysfsSize(const std::string& path, unsigned long long& size) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  std::string text;
  if (!internal::ReadWholeFile("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                   std::to_string(minor(st.st_rdev)) + "/size",
                               text))
    return false;
  char* end = nullptr;
  // The sysfs size file counts 512-byte sectors. For example, 1953525168 gives 1000204886016
  // bytes.
  unsigned long long sectors = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  size = sectors * 512ull;
  return true;
}

DISK_GEOMETRY GeometryFor(unsigned long long size, UINT type) {
  DISK_GEOMETRY g{};
  constexpr unsigned long long kHeads = 255, kSectors = 63;
  // The layout is a fixed 255 heads and 63 sectors, and cylinders are truncated. For example, 1
  // GiB is 2097152 sectors over 16065, giving 130.
  g.Cylinders.QuadPart = static_cast<LONGLONG>(size / 512 / (kHeads * kSectors));
  g.MediaType = type == DRIVE_REMOVABLE ? RemovableMedia : FixedMedia;
  g.TracksPerCylinder = static_cast<DWORD>(kHeads);
  g.SectorsPerTrack = static_cast<DWORD>(kSectors);
  g.BytesPerSector = 512;
  return g;
}

}  // namespace

int DescriptorOf(HANDLE handle) {
  // Another kind of kernel object gives -1, as does a size-only disk handle.
  auto* disk = dynamic_cast<DiskHandle*>(ObjectFromHandle(handle));
  return disk ? disk->fd() : -1;
}

}  // namespace tamsel::drives

using tamsel::drives::DiskHandle;

DWORD GetLogicalDriveStringsA(DWORD buffer_length, LPSTR buffer) {
  std::string roots;
  for (const auto& d : tamsel::drives::Enumerate()) {
    roots += d.letter;
    roots += ":\\";
    // Each root takes four bytes, and needed adds the list's final NUL. Drives D and E need 9
    // bytes and return 8.
    roots += '\0';
  }
  DWORD needed = static_cast<DWORD>(roots.size() + 1);
  // With no drives the list needs 1 byte, writes a lone NUL and returns 0.
  if (buffer == nullptr || buffer_length < needed) return needed;
  std::memcpy(buffer, roots.data(), roots.size());
  buffer[roots.size()] = '\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(roots.size());
}

UINT GetDriveTypeA(LPCSTR root_path) {
  char letter = tamsel::drives::RootLetter(root_path);
  // A root such as "D" or "D:\x", or a letter that no drive has, gives DRIVE_NO_ROOT_DIR.
  if (!letter) return DRIVE_NO_ROOT_DIR;
  auto d = tamsel::drives::Find(letter);
  return d ? d->type : DRIVE_NO_ROOT_DIR;
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE template_file) {
  using namespace tamsel::drives;
  if (name == nullptr || *name == 0) return Fail(ERROR_INVALID_PARAMETER);
  bool write = (access & GENERIC_WRITE) != 0;
  // Access 0 counts as read, so such a file opens O_RDONLY.
  bool read = (access & GENERIC_READ) != 0 || !write;
  int mode = O_CLOEXEC | (write && read ? O_RDWR : write ? O_WRONLY : O_RDONLY);

  char letter = DeviceLetter(name);
  if (letter) {
    // A whole disk already exists, so any other disposition is refused.
    if (disposition != OPEN_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
    auto drive = Find(letter);
    if (!drive) return Fail(ERROR_FILE_NOT_FOUND);
    // A whole disk is opened for reading, or for reading and writing.
    int fd = ::open(drive->path.c_str(), O_CLOEXEC | (write ? O_RDWR : O_RDONLY));
    if (fd < 0) {
      // Where Linux, unlike Windows, keeps an ordinary user from opening a
      // removable disk, its size is still known: the handle answers the
      // geometry queries from sysfs and nothing else.
      int error = errno;
      unsigned long long size = 0;
      // Only permission errors fall back, and only when sysfs gives a size. The handle then has no
      // descriptor, so DescriptorOf returns -1 for it.
      if ((error == EACCES || error == EPERM || error == EROFS) && SysfsSize(drive->path, size)) {
        SetLastError(ERROR_SUCCESS);
        return static_cast<tamsel::KernelObject*>(new DiskHandle(size, letter, drive->type));
      }
      return Fail(ErrorFromErrno(error));
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<tamsel::KernelObject*>(new DiskHandle(fd, letter, drive->type));
  }
  // Other names starting with two backslashes, such as network shares or other devices, report not
  // found.
  if (std::strncmp(name, "\\\\", 2) == 0) return Fail(ERROR_FILE_NOT_FOUND);

  std::string native;
  if (!tamsel::NativePath(name, native)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  // TRUNCATE_EXISTING without write access is refused, since O_TRUNC needs it.
  switch (disposition) {
    case CREATE_NEW:
      mode |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      mode |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      mode |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      if (!write) return Fail(ERROR_INVALID_PARAMETER);
      mode |= O_TRUNC;
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  // The 0644 mode matters only when O_CREAT creates the file, and the umask still applies.
  int fd = ::open(native.c_str(), mode, 0644);
  if (fd < 0) return Fail(ErrorFromErrno(errno));
  struct stat st {};
  // A read-only open of a directory can succeed, so a directory is closed here and refused.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  SetLastError(ERROR_SUCCESS);
  // Letter 0 keeps plain files out of the QueryFailure hook in DeviceIoControl.
  return static_cast<tamsel::KernelObject*>(new DiskHandle(fd, 0, DRIVE_FIXED));
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned,
                     void* overlapped) {
  using namespace tamsel::drives;
  // This is zeroed first so that every failure reports 0 bytes.
  if (returned) *returned = 0;
  auto* disk = dynamic_cast<DiskHandle*>(tamsel::ObjectFromHandle(device));
  if (!disk) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (code != IOCTL_DISK_GET_DRIVE_GEOMETRY && code != IOCTL_DISK_GET_DRIVE_GEOMETRY_EX) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // BothFail fails both codes, while ExFails fails only the EX code.
  QueryFailure failure = disk->letter() ? internal::QueryFailureFor(disk->letter()) : QueryFailure::None;
  if (failure == QueryFailure::BothFail ||
      (failure == QueryFailure::ExFails && code == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The EX form is filled up to Data: 24 bytes of geometry plus 8 of disk size, 32 in all.
  DWORD need = code == IOCTL_DISK_GET_DRIVE_GEOMETRY ? sizeof(DISK_GEOMETRY) : offsetof(DISK_GEOMETRY_EX, Data);
  if (out == nullptr || out_size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  unsigned long long size = disk->size();
  // A handle with a descriptor re-reads the size on each call, so a grown image reports its new
  // size. A size-only handle keeps what sysfs gave at open.
  if (disk->fd() >= 0 && !SizeOfFd(disk->fd(), size)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  DISK_GEOMETRY geometry = GeometryFor(size, disk->type());
  if (code == IOCTL_DISK_GET_DRIVE_GEOMETRY) {
    std::memcpy(out, &geometry, sizeof geometry);
  } else {
    DISK_GEOMETRY_EX ex{};
    ex.Geometry = geometry;
    ex.DiskSize.QuadPart = static_cast<LONGLONG>(size);
    // Only need bytes are copied, so Data is never written.
    std::memcpy(out, &ex, need);
  }
  if (returned) *returned = need;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
