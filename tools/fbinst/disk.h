// Whole-disk access to a block device or an image file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/text/translation.h"

namespace fbinst {

using tamsel::Sprintf;

// A refusal or failure; the text is the one line shown to the user, in the
// user's language (_()).
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What tells one disk from another of the same size, as one line of text:
// for a block device its device number with the kernel's disk sequence
// number (new for every disk, medium or loop file attached), else its
// serial or WWID, and for a loop device the device and inode of its backing
// file; for an image file its device and inode. Empty when unknown.
std::string IdentityOfFd(int fd);
// The same for a path; opens it read-only when it can, else reads sysfs.
std::string IdentityOfPath(const std::string& path);

class Disk {
 public:
  // Opens path for reading, or for writing and exclusively (O_EXCL on block
  // devices, an exclusive lock on image files). label names the disk in
  // messages.
  Disk(const std::string& path, const std::string& label, bool writable);
  ~Disk();
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

  uint64_t size_bytes() const { return size_; }
  uint64_t sectors() const { return size_ / 512; }
  bool is_block_device() const { return block_; }
  const std::string& label() const { return label_; }
  // The label ready to start a message: "G:" or "(hd1):".
  std::string prefix() const { return label_.ends_with(':') ? label_ : label_ + ":"; }

  // The identity the disk must have (see IdentityOfFd): checked now and
  // again on the open descriptor right before the first write.
  void ExpectIdentity(const std::string& identity);

  void Read(uint64_t offset, void* buffer, size_t size) const;
  // On a block device each write is handed to the device at once and the
  // previous one waited for, so that time spent follows the device rather
  // than the page cache. On an image file, aligned blocks of zeros become
  // holes instead of written bytes, so a sparse image stays sparse.
  void Write(uint64_t offset, const void* buffer, size_t size);
  // Flushes everything written to the medium.
  void Sync();
  // Flushes, then drops the disk's cached pages, so that later reads come
  // from the medium itself.
  void DropCache();
  // For helper programs, which open it as /proc/self/fd/N.
  int fd() const { return fd_; }
  // Bytes written to the medium (holes punched into an image file are not).
  uint64_t bytes_written() const { return written_; }
  // Counts bytes a helper program wrote to the disk through its own descriptor.
  void CountHelperWrites(uint64_t bytes) { written_ += bytes; }

 private:
  void CheckIdentity() const;
  void LockBackingFile();
  void WriteAll(uint64_t offset, const char* p, size_t size);
  void WriteImageRange(uint64_t offset, const char* p, size_t size);

  int fd_ = -1;
  int backing_lock_fd_ = -1;  // a loop device's image file, locked like an image
  bool punch_holes_ = true;   // the image's file system punches holes
  std::string label_;
  std::string path_;
  std::string identity_;
  bool checked_before_write_ = false;
  bool range_sync_ = true;  // sync_file_range works here
  uint64_t pending_offset_ = 0, pending_size_ = 0;
  uint64_t size_ = 0;
  bool block_ = false;
  uint64_t written_ = 0;
};

}  // namespace fbinst
