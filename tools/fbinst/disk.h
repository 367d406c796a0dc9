// Whole-disk access to a block device or an image file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace fbinst {

// A refusal or failure; the text is the one line shown to the user.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

  void Read(uint64_t offset, void* buffer, size_t size) const;
  void Write(uint64_t offset, const void* buffer, size_t size);
  // Flushes everything written to the medium.
  void Sync();
  uint64_t bytes_written() const { return written_; }

 private:
  int fd_ = -1;
  std::string label_;
  uint64_t size_ = 0;
  bool block_ = false;
  uint64_t written_ = 0;
};

}  // namespace fbinst
