/*
 * Finds helper programs and files: an environment override first, then fixed system folders, then
 * $PATH. Reads whole files up to a size limit, and runs helper programs with stdin from /dev/null
 * and stdout and stderr sent into one pipe. BackgroundProgram forks in its constructor. Finish
 * reads the pipe to its end, keeps the last non-empty line, reaps the child and can count the
 * bytes it wrote; the destructor kills and reaps a child that was never finished. MemFile wraps a
 * memfd that children can open through /proc/self/fd when its descriptor is inherited.
 */
#include "tools/fbinst/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tools/fbinst/disk.h"

extern char** environ;

namespace fbinst {
namespace {

// Bytes a process (ended or not) handed to write calls; empty when unknown.
std::optional<uint64_t> WriteCalls(pid_t pid) {
  // The "e" mode sets close-on-exec. A process that cannot be opened, or a file with no wchar
  // line, gives an empty result.
  FILE* io = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "re");
  if (io == nullptr) return std::nullopt;
  std::optional<uint64_t> bytes;
  char line[128];
  unsigned long long value = 0;
  while (std::fgets(line, sizeof line, io)) {
    // wchar counts every byte passed to write calls, including those written to our pipe, which
    // Finish therefore subtracts.
    if (std::sscanf(line, "wchar: %llu", &value) == 1) bytes = value;
  }
  std::fclose(io);
  return bytes;
}

// "mkfs.fat" becomes TAMSEL_MKFS_FAT, and "grub-mkimage" becomes TAMSEL_GRUB_MKIMAGE.
std::string OverrideVariable(const std::string& name) {
  std::string v = "TAMSEL_";
  for (char c : name) v.push_back(std::isalnum(static_cast<unsigned char>(c)) ? std::toupper(static_cast<unsigned char>(c)) : '_');
  return v;
}

}  // namespace

std::string FindProgram(const std::string& name, const std::string& package) {
  // A non-empty override is returned without checking that it exists or can run.
  if (const char* p = std::getenv(OverrideVariable(name).c_str()); p && *p) return p;
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    std::string candidate = dir + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    // Using <= reaches the last entry after the final ':'. Empty entries are skipped by end >
    // start, so "/a::/b" tries "/a/name", then "/b/name".
    for (size_t start = 0; start <= all.size();) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      std::string candidate = all.substr(start, end - start) + "/" + name;
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  throw Failure(Sprintf(_("%s is not installed (package %s)"), name.c_str(), package.c_str()));
}

std::string FindFile(const std::string& variable, const std::string& fallback) {
  const char* p = std::getenv(("TAMSEL_" + variable).c_str());
  std::string path = p && *p ? p : fallback;
  // An unreadable path, including an override that names nothing, yields an empty string.
  return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t limit) {
  // O_NONBLOCK keeps the open of a FIFO or device from blocking before the regular-file check
  // rejects it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    throw Failure(Sprintf(_("cannot read %s"), path.c_str()));
  }
  // Read to the end, but never more than one byte beyond the limit.
  std::vector<uint8_t> data(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit) + 1);
  size_t done = 0;
  // Example: limit 100 with a 40-byte file gives a 41-byte buffer, read 40 then 0. A file that has
  // grown since fstat doubles the buffer up to 101 bytes, and the loop stops once 101 are read.
  while (done <= limit) {
    if (done == data.size()) data.resize(std::min(data.size() * 2, limit + 1));
    ssize_t n = read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      throw Failure(Sprintf(_("cannot read %s"), path.c_str()));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  data.resize(done);
  // Exactly limit bytes are accepted; one more, or none at all, throws.
  if (data.empty() || data.size() > limit) throw Failure(Sprintf(_("%s is empty or larger than expected"), path.c_str()));
  return data;
}

// argv and envp are built before fork, so the child only calls dup2, open, fcntl, execve and
// _exit.
BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args, const RunOptions& options)
    : written_(options.written) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.push_back(*e);
  // The added NAME=VALUE strings follow the inherited environment.
  for (const auto& e : options.environment) env_strings.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipe_fds[2];
  // If pipe or fork fails, pid_ stays -1, so Finish returns -1 and the destructor does nothing.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return;
  }
  if (pid == 0) {
    // stdout and stderr share the pipe, so the last line may come from either.
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    // Clearing close-on-exec lets these descriptors survive execve; the pipe's own descriptors
    // keep the flag, while the copies dup2 made on 1 and 2 do not.
    for (int fd : options.inherit_fds) fcntl(fd, F_SETFD, 0);
    execve(argv[0], argv.data(), envp.data());
    // 127 marks a failed execve, which FinishOrFail reports as "cannot run" when there is no
    // output.
    _exit(127);
  }
  // Closed at once, so that a program started later does not hold it open.
  close(pipe_fds[1]);
  pid_ = pid;
  output_ = pipe_fds[0];
}

BackgroundProgram::~BackgroundProgram() {
  // A finished program has pid_ -1, so only an unfinished one is killed here. It is then reaped,
  // retrying on EINTR, so no zombie is left.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  close(output_);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int BackgroundProgram::Finish(std::string* last_line) {
  last_line->clear();
  if (pid_ <= 0) return -1;
  std::string line, last;
  char buf[4096];
  uint64_t output_bytes = 0;
  for (;;) {
    // Reading ends at end of file, which comes once every holder of the write end has closed it,
    // normally when the program ends, or on an error.
    ssize_t n = read(output_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output_bytes += static_cast<uint64_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      // Both \n and \r end a line, and empty lines do not replace last; "a\r\nb\n\n" gives "b".
      // Anything past 1000 characters in a line is dropped.
      if (buf[i] == '\n' || buf[i] == '\r') {
        if (!line.empty()) last = line;
        line.clear();
      } else if (line.size() < 1000) {
        line.push_back(buf[i]);
      }
    }
  }
  if (!line.empty()) last = line;
  close(output_);
  *last_line = last;
  pid_t pid = pid_;
  // pid_ is cleared first, so the destructor neither kills nor reaps again, even when this returns
  // -1.
  pid_ = -1;
  // What it wrote is read while it is still there to be read: ended, not
  // yet reaped.
  std::optional<uint64_t> handed;
  if (written_) {
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so its /proc entry can still be
    // read.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    handed = WriteCalls(pid);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  // Example: wchar 10000 with 300 bytes of output gives 9700; a wchar below the output gives 0;
  // without /proc data it is ru_oublock times 512.
  if (written_) {
    *written_ = handed ? (*handed > output_bytes ? *handed - output_bytes : 0)
                       : static_cast<uint64_t>(usage.ru_oublock) * 512;
  }
  // A program ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& args, std::string* last_line, const RunOptions& options) {
  return BackgroundProgram(args, options).Finish(last_line);
}

void RunOrFail(const std::vector<std::string>& args, const std::string& what, const RunOptions& options) {
  BackgroundProgram program(args, options);
  FinishOrFail(program, args, what);
}

void FinishOrFail(BackgroundProgram& program, const std::vector<std::string>& args, const std::string& what) {
  std::string why;
  int status = program.Finish(&why);
  if (status == 0) return;
  // The reason is the last output line, else "cannot run" for 127, else the exit status, so -1
  // reads as "exit status -1".
  if (status == 127 && why.empty()) why = Sprintf(_("cannot run %s"), args[0].c_str());
  if (why.empty()) why = Sprintf(_("exit status %d"), status);
  throw Failure(Sprintf(_("%s failed: %s"), what.c_str(), why.c_str()));
}

MemFile::MemFile(const std::string& name) : name_(name) {
  // MFD_CLOEXEC keeps the descriptor out of child programs unless it is listed in inherit_fds.
  fd_ = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd_ < 0) throw Failure(Sprintf(_("cannot create the in-memory file %s: %s"), name.c_str(), std::strerror(errno)));
}

MemFile::~MemFile() { close(fd_); }

void MemFile::Write(const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  // Each Write replaces the whole content: truncate, rewind, then write everything, retrying on
  // EINTR; a write of zero bytes throws.
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
    throw Failure(Sprintf(_("cannot write the in-memory file %s: %s"), name_.c_str(), std::strerror(errno)));
  while (size > 0) {
    ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(Sprintf(_("cannot write the in-memory file %s: %s"), name_.c_str(), std::strerror(errno)));
    p += n;
    size -= static_cast<size_t>(n);
  }
}

std::vector<uint8_t> MemFile::Read(size_t limit) const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) throw Failure(Sprintf(_("cannot read the in-memory file %s: %s"), name_.c_str(), std::strerror(errno)));
  // The size is taken from fstat and checked against limit before anything is read.
  if (static_cast<uint64_t>(st.st_size) > limit) throw Failure(Sprintf(_("%s is larger than expected"), name_.c_str()));
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  for (size_t done = 0; done < data.size();) {
    // pread from explicit offsets leaves the descriptor's file position unchanged; a file that
    // shrinks mid-read hits 0 and throws.
    ssize_t n = pread(fd_, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(Sprintf(_("cannot read the in-memory file %s: %s"), name_.c_str(), std::strerror(errno)));
    done += static_cast<size_t>(n);
  }
  return data;
}

}  // namespace fbinst
