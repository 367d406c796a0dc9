/*
 * Opens a block device or an image file for whole-disk access, identifies it, and reads and writes
 * it at byte offsets. Identity text is built from fstat, block ioctls and sysfs attributes, so
 * that a caller can record it at lookup and Disk can compare it on its own descriptor before the
 * first write. Image writes first pass through WriteImageRange, which punches holes for zero
 * blocks. Block-device writes keep one pending range for sync_file_range. Errors are thrown as a
 * Failure whose message is chosen from errno.
 */
#include "tools/fbinst/disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fbinst {
namespace {

// Reads errno at the moment of the call, so callers capture it before a close or another call can
// change it.
std::string Errno() { return std::strerror(errno); }

unsigned long long Ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// Why path could not be opened, one sentence for each cause a user can act on.
std::string OpenFailure(const std::string& label, const std::string& path, bool writable) {
  const char* l = label.c_str();
  const char* p = path.c_str();
  // Relies on errno still holding the cause from the failed stat or open. The constructor's stat
  // passes writable as false, so a permission error there is reported as one to read.
  switch (errno) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return Sprintf(_("%s is no longer present (%s does not exist)"), l, p);
    case EACCES:
    case EPERM:
      return writable ? Sprintf(_("no permission to write to %s (%s); writing disks needs administrator rights"), l, p)
                      : Sprintf(_("no permission to read %s (%s); reading disks needs administrator rights"), l, p);
    case EROFS:
      return Sprintf(_("%s is write-protected (%s can only be read)"), l, p);
    case EBUSY:
      return Sprintf(_("%s is in use by another program (%s is busy)"), l, p);
    default:
      return Sprintf(_("%s cannot be opened: %s: %s"), l, p, std::strerror(errno));
  }
}

std::string WriteFailure(const std::string& label, uint64_t offset) {
  if (errno == EROFS || errno == EPERM)
    return Sprintf(_("%s is write-protected (writing at byte %llu was refused)"), label.c_str(), Ull(offset));
  if (errno == ENOSPC || errno == EIO || errno == ENXIO || errno == ENODEV)
    return Sprintf(_("%s: write error at byte %llu: %s (was the disk removed?)"), label.c_str(), Ull(offset),
                   std::strerror(errno));
  return Sprintf(_("%s: write error at byte %llu: %s"), label.c_str(), Ull(offset), std::strerror(errno));
}

// The major:minor form that sysfs uses under /sys/dev/block, such as 8:16.
std::string DevText(uint64_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

// First line of a sysfs attribute of a block device, trailing blanks cut.
std::string SysAttr(dev_t rdev, const std::string& name) {
  std::ifstream in("/sys/dev/block/" + DevText(rdev) + "/" + name);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string BlockIdentity(int fd, dev_t rdev) {
  std::string id = "dev " + DevText(rdev);
  unsigned long long seq = 0;
#ifdef BLKGETDISKSEQ
  __u64 value = 0;
  if (fd >= 0 && ioctl(fd, BLKGETDISKSEQ, &value) == 0) seq = value;
#endif
  // Falls back to sysfs when the ioctl is not compiled in or fails. strtoull of a missing
  // attribute gives 0, so no seq is added.
  if (seq == 0) seq = std::strtoull(SysAttr(rdev, "diskseq").c_str(), nullptr, 10);
  if (seq) id += " seq " + std::to_string(seq);
  // A loop device adds its backing file's device and inode whether or not a seq was found, so
  // rebinding it to another file changes the identity, e.g. "dev 7:0 seq 12 loop 8:2:1234".
  if (major(rdev) == LOOP_MAJOR) {
    loop_info64 info{};
    struct stat st {};
    std::string backing;
    if (fd >= 0 && ioctl(fd, LOOP_GET_STATUS64, &info) == 0)
      id += " loop " + DevText(info.lo_device) + ":" + std::to_string(info.lo_inode);
    else if (!(backing = SysAttr(rdev, "loop/backing_file")).empty() && stat(backing.c_str(), &st) == 0)
      id += " loop " + DevText(st.st_dev) + ":" + std::to_string(st.st_ino);
    else
      id += " loop unbound";
  } else if (!seq) {
    // Only without a sequence number: the first non-empty serial or WWID is used, with tabs and
    // newlines made spaces so the identity stays one line.
    for (const char* name : {"device/serial", "wwid", "device/wwid"}) {
      std::string serial = SysAttr(rdev, name);
      if (serial.empty()) continue;
      for (char& c : serial)
        if (c == '\t' || c == '\n') c = ' ';
      id += " serial " + serial;
      break;
    }
  }
  return id;
}

std::string FileIdentity(const struct stat& st) {
  return "file " + DevText(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace

std::string IdentityOfFd(int fd) {
  struct stat st {};
  // Empty when fstat fails or the descriptor is neither a regular file nor a block device; against
  // a non-empty expectation, CheckIdentity then sees a mismatch.
  if (fstat(fd, &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return FileIdentity(st);
  if (S_ISBLK(st.st_mode)) return BlockIdentity(fd, st.st_rdev);
  return {};
}

std::string IdentityOfPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return FileIdentity(st);
  if (!S_ISBLK(st.st_mode)) return {};
  // Opened only to ask the ioctls. When opening fails, fd -1 makes BlockIdentity skip them and use
  // sysfs alone.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return BlockIdentity(-1, st.st_rdev);
  std::string id = IdentityOfFd(fd);
  close(fd);
  return id;
}

// Every failure after open closes fd_ itself before throwing, since the destructor does not run
// for an object whose constructor throws.
Disk::Disk(const std::string& path, const std::string& label, bool writable) : label_(label), path_(path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw Failure(OpenFailure(label, path, false));
  block_ = S_ISBLK(st.st_mode);
  if (!block_ && !S_ISREG(st.st_mode))
    throw Failure(Sprintf(_("%s is neither a disk nor an image file: %s"), label.c_str(), path.c_str()));
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (writable && block_) flags |= O_EXCL;
  fd_ = open(path.c_str(), flags);
  if (fd_ < 0) throw Failure(OpenFailure(label, path, writable));
  // One lock covers the medium whichever way it is named: an image file
  // and the image file behind a loop device are locked alike.
  if (writable && !block_ && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    close(fd_);
    fd_ = -1;
    throw Failure(Sprintf(_("%s is in use by another program (%s is locked)"), label.c_str(), path.c_str()));
  }
  if (writable && block_ && major(st.st_rdev) == LOOP_MAJOR) {
    try {
      LockBackingFile();
    } catch (...) {
      close(fd_);
      fd_ = -1;
      throw;
    }
  }
  if (block_) {
    int sector_size = 0;
    // BLKGETSIZE64 stores the size in bytes straight into size_; BLKSSZGET gives the logical
    // sector size.
    if (ioctl(fd_, BLKGETSIZE64, &size_) != 0 || ioctl(fd_, BLKSSZGET, &sector_size) != 0) {
      std::string why = Errno();
      close(fd_);
      fd_ = -1;
      throw Failure(Sprintf(_("%s: cannot query the size of %s: %s"), label.c_str(), path.c_str(), why.c_str()));
    }
    int read_only = 0;
    if (writable && ioctl(fd_, BLKROGET, &read_only) == 0 && read_only) {
      close(fd_);
      fd_ = -1;
      throw Failure(Sprintf(_("%s is write-protected (%s can only be read)"), label.c_str(), path.c_str()));
    }
    // sectors() divides by 512, so any other logical sector size is refused, even for reading.
    if (sector_size != 512) {
      close(fd_);
      fd_ = -1;
      throw Failure(Sprintf(_("%s has %d-byte sectors; only 512-byte sectors are supported"), label.c_str(), sector_size));
    }
  } else {
    size_ = static_cast<uint64_t>(st.st_size);
  }
}

Disk::~Disk() {
  if (fd_ >= 0) close(fd_);
  if (backing_lock_fd_ >= 0) close(backing_lock_fd_);
}

// The constructor calls this only for a writable loop device. The name from sysfs is opened with
// O_NOFOLLOW and kept only if its device and inode match the loop's, so a symlink or another file
// under that name is not locked instead. The lock lives in backing_lock_fd_ until the destructor.
void Disk::LockBackingFile() {
  loop_info64 info{};
  if (ioctl(fd_, LOOP_GET_STATUS64, &info) != 0) return;  // no file bound
  struct stat st {};
  fstat(fd_, &st);
  std::string backing = SysAttr(st.st_rdev, "loop/backing_file");
  int fd = backing.empty() ? -1 : open(backing.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat file {};
  if (fd < 0 || fstat(fd, &file) != 0 || file.st_dev != info.lo_device || file.st_ino != info.lo_inode) {
    // The file is gone or was replaced under its name: nothing else can
    // open it by name either.
    if (fd >= 0) close(fd);
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    throw Failure(Sprintf(_("%s is in use by another program (its image file %s is locked)"), label_.c_str(), backing.c_str()));
  }
  backing_lock_fd_ = fd;
}

// pread may return fewer bytes than asked, so this loops: EINTR retries, and 0 means the disk
// ended before size bytes were read. A size of 0 reads nothing.
void Disk::Read(uint64_t offset, void* buffer, size_t size) const {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = pread(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(Sprintf(_("%s: read error at byte %llu: %s"), label_.c_str(), Ull(offset), Errno().c_str()));
    if (n == 0) throw Failure(Sprintf(_("%s: unexpected end of disk at byte %llu"), label_.c_str(), Ull(offset)));
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
}

void Disk::ExpectIdentity(const std::string& identity) {
  identity_ = identity;
  CheckIdentity();
}

void Disk::CheckIdentity() const {
  if (identity_.empty()) return;
  // Compares what the open descriptor refers to now, so a medium changed inside the same device,
  // which gets a new disk sequence number, is caught.
  if (IdentityOfFd(fd_) != identity_)
    throw Failure(Sprintf(_("%s changed after it was looked up (%s now holds another disk or file); nothing was written"),
                          label_.c_str(), path_.c_str()));
}

void Disk::Write(uint64_t offset, const void* buffer, size_t size) {
  if (offset + size > size_) throw Failure(Sprintf(_("%s: write beyond the end of the disk"), label_.c_str()));
  // The identity is checked once, before the first write; later writes rely on it.
  if (!checked_before_write_) {
    CheckIdentity();
    checked_before_write_ = true;
  }
  const uint64_t start = offset, length = size;
  if (!block_) {
    WriteImageRange(offset, static_cast<const char*>(buffer), size);
    // Its writeback starts now, so the medium writes while the next range
    // is prepared; the final flush waits for it.
    if (range_sync_ && sync_file_range(fd_, static_cast<off_t>(start), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) != 0)
      range_sync_ = false;
    return;
  }
  WriteAll(offset, static_cast<const char*>(buffer), size);
  if (!range_sync_ || length == 0) return;
  // Start writing this range back, then wait for the one before it.
  auto sync = [&](uint64_t from, uint64_t bytes, unsigned flags) {
    while (sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(bytes), flags) != 0) {
      if (errno == EINTR) continue;
      // These mean range syncing is unsupported: it is turned off for good and the write stands.
      // Any other error fails at the start of that range.
      if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS) {
        range_sync_ = false;
        return;
      }
      throw Failure(WriteFailure(label_, from));
    }
  };
  sync(start, length, SYNC_FILE_RANGE_WRITE);
  // After writes A then B, B's writeback is started and A is waited for, then B becomes pending.
  // At most two ranges are in flight, and the last is left for the fsync in Sync or DropCache.
  if (pending_size_)
    sync(pending_offset_, pending_size_, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  pending_offset_ = start;
  pending_size_ = length;
}

void Disk::WriteAll(uint64_t offset, const char* p, size_t size) {
  while (size > 0) {
    ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(WriteFailure(label_, offset));
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
}

// Cuts the range at 4096-byte boundaries of the file; only a whole, aligned, all-zero block counts
// as zero. For 8288 bytes at 4000, the 96 bytes up to 4096 are written as data. If both following
// blocks are zeros, one hole is punched from 4096 to 12288.
void Disk::WriteImageRange(uint64_t offset, const char* p, size_t size) {
  constexpr uint64_t kBlock = 4096;
  static const char kZeros[kBlock] = {};
  // Runs of data and of whole zero blocks, cut at block boundaries of the file.
  while (size > 0) {
    bool zero_run = false;
    size_t run = 0;
    while (run < size) {
      uint64_t at = offset + run;
      size_t piece = static_cast<size_t>(std::min<uint64_t>(kBlock - at % kBlock, size - run));
      bool zero = punch_holes_ && piece == kBlock && std::memcmp(p + run, kZeros, kBlock) == 0;
      if (run == 0) zero_run = zero;
      else if (zero != zero_run) break;
      run += piece;
    }
    // KEEP_SIZE leaves the file length alone, and the punched blocks read back as zeros without
    // any byte written. If the file system cannot punch, punching stops for good and this run is
    // written as data.
    if (zero_run && fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                              static_cast<off_t>(run)) != 0) {
      if (errno != EOPNOTSUPP && errno != ENOSYS)
        throw Failure(WriteFailure(label_, offset));
      punch_holes_ = false;
      zero_run = false;
    }
    if (!zero_run) WriteAll(offset, p, run);
    p += run;
    offset += run;
    size -= run;
  }
}

void Disk::Sync() {
  pending_size_ = 0;
  if (fsync(fd_) != 0) throw Failure(Sprintf(_("%s: flushing the disk failed: %s"), label_.c_str(), Errno().c_str()));
}

void Disk::DropCache() {
  pending_size_ = 0;
  if (fsync(fd_) != 0) throw Failure(Sprintf(_("%s: flushing the disk failed: %s"), label_.c_str(), Errno().c_str()));
  // Offset and length 0 cover the whole file, and its result is not checked.
  posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace fbinst
