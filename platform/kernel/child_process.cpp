/*
 * Starts a child with fork and execve, and reports whether the exec itself succeeded. Spawn builds
 * argv and a merged environment before forking, passes exec failures back through a close-on-exec
 * pipe, and gives the parent the pid and the read ends of the optional status and error pipes.
 * ProcessObject owns those descriptors. Start runs Reap, on a detached thread when one can be
 * made, which drains the error pipe, calls WaitForChild, stores the code under the mutex, signals
 * waiters and drops its reference.
 */
#include "platform/kernel/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/kernel/process.h"

extern char** environ;

namespace tamsel {
namespace {

void ClosePipe(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
}

// The name part of a NAME=value entry, with its '='.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=') + 1); }

}  // namespace

// Returns 0 and fills out only on success; on every failure path out is untouched and no
// descriptor is left open.
int Spawn(const SpawnRequest& request, Spawned& out) {
  std::vector<char*> argv;
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int status_pipe[2] = {-1, -1};
  int errors_pipe[2] = {-1, -1};
  int exec_pipe[2] = {-1, -1};
  // All are close-on-exec, so the child's copies vanish on a successful exec.
  if ((request.status_channel && pipe2(status_pipe, O_CLOEXEC) != 0) ||
      (request.collect_errors && pipe2(errors_pipe, O_CLOEXEC) != 0) || pipe2(exec_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ClosePipe(status_pipe);
    ClosePipe(errors_pipe);
    ClosePipe(exec_pipe);
    return e;
  }

  // The inherited environment without the entries set here.
  std::vector<std::string> added = request.environment;
  if (request.status_channel) {
    added.push_back(std::string(kInterpreterStatusFdVariable) + "=" + std::to_string(status_pipe[1]));
  }
  std::string status_name = std::string(kInterpreterStatusFdVariable) + "=";
  std::vector<char*> envp;
  // An inherited entry is dropped when its name matches an added entry or the status variable, so
  // an added NAME=value replaces it; a name without '=' is empty, since npos plus one wraps to 0.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view name = NameOf(*e);
    bool replaced = name == status_name;
    for (const std::string& entry : added) replaced = replaced || NameOf(entry) == name;
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& entry : added) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // Child: async-signal-safe calls only. Undo what a GUI parent may have
    // set that would otherwise survive exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int e = 0;
    // Clearing FD_CLOEXEC keeps the status write end open across exec, under the number put in the
    // environment.
    if (request.status_channel) fcntl(status_pipe[1], F_SETFD, 0);
    // dup2 leaves descriptor 2 without close-on-exec, so standard error stays on the pipe after
    // exec.
    if (request.collect_errors) dup2(errors_pipe[1], 2);
    if (request.null_stdin) {
      int fd = open("/dev/null", O_RDONLY);
      if (fd >= 0) {
        dup2(fd, 0);
        if (fd != 0) close(fd);
      }
    }
    if (!request.directory.empty() && chdir(request.directory.c_str()) != 0) {
      e = errno;
    } else {
      execve(request.program.c_str(), argv.data(), envp.data());
      e = errno;
    }
    ssize_t ignored = write(exec_pipe[1], &e, sizeof(e));
    (void)ignored;
    _exit(127);
  }

  int fork_error = pid < 0 ? errno : 0;
  // Without closing the parent's write ends, the read below would never see end of file after a
  // successful exec.
  close(exec_pipe[1]);
  if (status_pipe[1] >= 0) close(status_pipe[1]);
  if (errors_pipe[1] >= 0) close(errors_pipe[1]);
  if (pid < 0) {
    close(exec_pipe[0]);
    if (status_pipe[0] >= 0) close(status_pipe[0]);
    if (errors_pipe[0] >= 0) close(errors_pipe[0]);
    return fork_error;
  }

  int child_error = 0;
  ssize_t n;
  do {
    // Zero bytes means the exec succeeded and closed the child's copy; a full int means the start
    // failed.
    n = read(exec_pipe[0], &child_error, sizeof(child_error));
  } while (n < 0 && errno == EINTR);
  close(exec_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof(child_error))) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (status_pipe[0] >= 0) close(status_pipe[0]);
    if (errors_pipe[0] >= 0) close(errors_pipe[0]);
    // The failed child is reaped here; an errno of 0 becomes ENOEXEC, so a failure never returns
    // 0.
    return child_error != 0 ? child_error : ENOEXEC;
  }
  out.pid = pid;
  out.status_fd = status_pipe[0];
  out.error_fd = errors_pipe[0];
  return 0;
}

// A normal exit gives its status, a signal gives 128 plus its number (SIGKILL, 9, gives 137), and
// anything else gives 0xFFFFFFFF.
DWORD WaitForChild(pid_t pid, int status_fd) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);

  DWORD code;
  if (got < 0) {
    code = 0xFFFFFFFFu;  // reaped elsewhere (SIGCHLD ignored): status unknown
  } else if (WIFEXITED(status)) {
    code = static_cast<DWORD>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    code = 128u + static_cast<DWORD>(WTERMSIG(status));
  } else {
    code = 0xFFFFFFFFu;
  }

  if (status_fd >= 0) {
    // Non-blocking, so an empty status pipe cannot stall the reaper; one read of at most 31 bytes
    // is taken.
    fcntl(status_fd, F_SETFL, fcntl(status_fd, F_GETFL) | O_NONBLOCK);
    char text[32];
    ssize_t n;
    do {
      n = read(status_fd, text, sizeof(text) - 1);
    } while (n < 0 && errno == EINTR);
    close(status_fd);
    if (n > 0 && got >= 0 && WIFEXITED(status)) {
      text[n] = '\0';
      char* end = nullptr;
      errno = 0;
      // The full value wins only if it parses cleanly and its low byte equals the exit status:
      // text 300 with exit status 44 (300 & 0xFF) gives 300.
      long long full = std::strtoll(text, &end, 10);
      if (errno == 0 && end != text && (*end == '\0' || *end == '\n') &&
          (static_cast<unsigned long long>(full) & 0xFFu) == static_cast<unsigned>(WEXITSTATUS(status))) {
        code = static_cast<DWORD>(full);
      }
    }
  }
  return code;
}

// The detached thread uses the reaper's reference; if it cannot be made, Start blocks in Reap
// until the child ends.
void ProcessObject::Start() {
  try {
    std::thread([this] { Reap(); }).detach();
  } catch (const std::system_error&) {
    Reap();  // no thread to spare: wait here rather than leave a zombie
  }
}

DWORD ProcessObject::ExitCode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_code_;
}

std::string ProcessObject::ErrorOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

void ProcessObject::Reap() {
  // Reading before waiting keeps a child that fills the pipe buffer from blocking while nothing
  // reads it.
  if (child_.error_fd >= 0) ReadErrors();
  DWORD code = WaitForChild(child_.pid, child_.status_fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exit_code_ = code;
  }
  // Signal follows the store, so woken waiters read the final code; Release may delete this.
  Signal();
  Release();
}

void ProcessObject::ReadErrors() {
  int fd = child_.error_fd;
  // If pidfd_open fails, ended is negative and only the pipe is polled, until every writer closes
  // it.
  int ended = static_cast<int>(syscall(SYS_pidfd_open, child_.pid, 0));  // readable once the child has ended
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
    if (poll(fds, ended >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ended >= 0 && (fds[1].revents & POLLIN)) {
      // Take what is in the pipe now; descendants that outlive the child
      // may hold it open for ever.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      size_t drained = 0;
      ssize_t n;
      // Stops when the pipe is empty or closed, or 1 MiB has been read.
      while (drained < (1u << 20) && ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) {
          Keep(buffer, static_cast<size_t>(n));
          drained += static_cast<size_t>(n);
        }
      }
      break;
    }
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer has closed it
    Keep(buffer, static_cast<size_t>(n));
  }
  if (ended >= 0) close(ended);
  close(fd);
  child_.error_fd = -1;
}

void ProcessObject::Keep(const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With 65,000 bytes kept and a 64 KiB limit, room is 536, so a 4096-byte chunk adds 536.
  size_t room = kErrorOutputLimit - std::min(kErrorOutputLimit, errors_.size());
  errors_.append(data, std::min(room, size));
}

void ProcessObject::Release() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is released before delete because the mutex belongs to the object being destroyed.
    last = --references_ == 0;
  }
  if (last) delete this;
}

}  // namespace tamsel
