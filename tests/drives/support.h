// Temporary folders, sparse images and drive tables for the drive tests.
#pragma once
#include <string>
#include <vector>

namespace drives_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // A sparse file of the given size.
  std::string Image(const std::string& name, unsigned long long bytes) const;
  void Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// Points TAMSEL_DRIVES at a table file for the life of the object.
class TableScope {
 public:
  TableScope(const TempDir& dir, const std::vector<std::string>& lines);
  ~TableScope();
  std::string path;
};

// A loop device over an image file, detached with the object. path() is
// empty when none could be attached (not root, no loop support).
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace drives_test
