#include "tools/fbinst/disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fbinst {
namespace {

std::string Errno() { return std::strerror(errno); }

}  // namespace

Disk::Disk(const std::string& path, const std::string& label, bool writable) : label_(label) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw Failure(label + " cannot be opened: " + path + ": " + Errno());
  block_ = S_ISBLK(st.st_mode);
  if (!block_ && !S_ISREG(st.st_mode)) throw Failure(label + " is neither a disk nor an image file: " + path);
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (writable && block_) flags |= O_EXCL;
  fd_ = open(path.c_str(), flags);
  if (fd_ < 0) {
    if (errno == EBUSY) throw Failure(label + " is in use by another program (" + path + " is busy)");
    throw Failure(label + " cannot be opened: " + path + ": " + Errno());
  }
  if (writable && !block_ && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    close(fd_);
    fd_ = -1;
    throw Failure(label + " is in use by another program (" + path + " is locked)");
  }
  if (block_) {
    int sector_size = 0;
    if (ioctl(fd_, BLKGETSIZE64, &size_) != 0 || ioctl(fd_, BLKSSZGET, &sector_size) != 0) {
      std::string why = Errno();
      close(fd_);
      fd_ = -1;
      throw Failure(label + ": cannot query the size of " + path + ": " + why);
    }
    if (sector_size != 512) {
      close(fd_);
      fd_ = -1;
      throw Failure(label + " has " + std::to_string(sector_size) + "-byte sectors; only 512-byte sectors are supported");
    }
  } else {
    size_ = static_cast<uint64_t>(st.st_size);
  }
}

Disk::~Disk() {
  if (fd_ >= 0) close(fd_);
}

void Disk::Read(uint64_t offset, void* buffer, size_t size) const {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = pread(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(label_ + ": read error at byte " + std::to_string(offset) + ": " + Errno());
    if (n == 0) throw Failure(label_ + ": unexpected end of disk at byte " + std::to_string(offset));
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
}

void Disk::Write(uint64_t offset, const void* buffer, size_t size) {
  if (offset + size > size_) throw Failure(label_ + ": write beyond the end of the disk");
  const auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(label_ + ": write error at byte " + std::to_string(offset) + ": " + Errno());
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
}

void Disk::Sync() {
  if (fsync(fd_) != 0) throw Failure(label_ + ": flushing the disk failed: " + Errno());
}

}  // namespace fbinst
