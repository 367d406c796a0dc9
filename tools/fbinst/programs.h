// Helper programs the tool runs (mkfs.fat, grub-mkimage, mtools) and the
// scratch folder their output goes to.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fbinst {

// Finds an installed program: $TAMSEL_<NAME> (upper case, '.' and '-' as
// '_') when set, else /usr/sbin, /sbin, /usr/bin, /bin, then $PATH (the
// scripts replace $PATH, so the usual places come first). Throws a Failure
// naming the Debian package when it is missing.
std::string FindProgram(const std::string& name, const std::string& package);

// A file the tool needs: $TAMSEL_<VARIABLE> when set, else fallback. Empty
// when the file does not exist.
std::string FindFile(const std::string& variable, const std::string& fallback);

// The content of a file the tool reads whole (GRUB's images); throws when
// it cannot be read or is empty or larger than limit.
std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t limit);

struct RunOptions {
  std::vector<int> inherit_fds;  // descriptors the program may open as /proc/self/fd/N
  std::vector<std::string> environment;  // NAME=VALUE added to ours
  // When set, receives the bytes the program handed to write calls, less
  // its output (/proc/PID/io; where that cannot be read, what the kernel
  // counts as written out for it, in whole pages or larger).
  uint64_t* written = nullptr;
};

// Runs a program with stdin from /dev/null and its output read through a
// pipe. Returns its exit status (-1 when it could not be started or was
// killed) and its last non-empty output line.
int RunProgram(const std::vector<std::string>& args, std::string* last_line, const RunOptions& options = {});

// Runs a program and throws a Failure starting with what when it fails.
void RunOrFail(const std::vector<std::string>& args, const std::string& what, const RunOptions& options = {});

// A program started at once and waited for later, as RunProgram would run
// it. One that is never waited for is killed when the object goes.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& args, const RunOptions& options = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  // Waits for it; returns what RunProgram returns.
  int Finish(std::string* last_line);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  uint64_t* written_;
};

// Waits for a program (args as it was started with) and throws like RunOrFail.
void FinishOrFail(BackgroundProgram& program, const std::vector<std::string>& args, const std::string& what);

// A file in memory, gone when the tool ends however it ends. Helper
// programs reach it as path() when its descriptor is in their
// RunOptions::inherit_fds.
class MemFile {
 public:
  explicit MemFile(const std::string& name);
  ~MemFile();
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  int fd() const { return fd_; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  void Write(const void* data, size_t size);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  // The whole content; throws when it is larger than limit.
  std::vector<uint8_t> Read(size_t limit) const;

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace fbinst
