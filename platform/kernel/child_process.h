// Child processes behind process handles: starting one, reaping it on a
// thread of its own, its exit code and the error output of a hidden one.
// Used by the shell execution calls in process.cpp.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/kernel/handles.h"

namespace tamsel {

struct SpawnRequest {
  std::string program;            // full path to exec
  std::vector<std::string> argv;  // argv[0] included
  std::string directory;          // empty: inherit
  bool null_stdin = false;
  bool status_channel = false;    // pass the interpreter a status descriptor
  bool collect_errors = false;    // standard error on a pipe (see ProcessObject)
  std::vector<std::string> environment;  // NAME=value entries set for the child
};

struct Spawned {
  pid_t pid = -1;
  int status_fd = -1;
  int error_fd = -1;
};

// Forks and execs; returns 0 or the errno of the failed start (the child is
// reaped in that case).
int Spawn(const SpawnRequest& request, Spawned& out);

// Waits for pid and returns its exit code; when status_fd carries the
// interpreter's full status and it agrees with the POSIX one, that wins.
DWORD WaitForChild(pid_t pid, int status_fd);

// A child process; signalled once it has been reaped. One reference belongs
// to the handle, one to the reaper thread, so closing the handle early is
// safe. With an error pipe the reaper reads it while the child runs and
// keeps the first kErrorOutputLimit bytes; what the child's own descendants
// write after it ended is not waited for.
class ProcessObject final : public KernelObject {
 public:
  static constexpr size_t kErrorOutputLimit = 64 * 1024;

  explicit ProcessObject(const Spawned& child) : child_(child) {}

  void Start();
  void Close() override { Release(); }

  DWORD ExitCode();
  // What the child wrote on its error pipe (raw bytes); complete once the
  // object is signalled.
  std::string ErrorOutput();

 private:
  ~ProcessObject() override = default;

  void Reap();
  void ReadErrors();
  void Keep(const char* data, size_t size);
  void Release();

  Spawned child_;
  DWORD exit_code_ = STILL_ACTIVE;
  std::string errors_;
  int references_ = 2;
};

}  // namespace tamsel
