#include "platform/kernel/process.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/text/codepage.h"

extern char** environ;

namespace tamsel {
namespace {

// A child process; signalled once it has been reaped. One reference belongs
// to the handle, one to the reaper thread, so closing the handle early is safe.
class ProcessObject final : public KernelObject {
 public:
  ProcessObject(pid_t pid, int status_fd) : pid_(pid), status_fd_(status_fd) {}

  void Start() {
    try {
      std::thread([this] { Reap(); }).detach();
    } catch (const std::system_error&) {
      Reap();  // no thread to spare: wait here rather than leave a zombie
    }
  }

  void Close() override { Release(); }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exit_code_;
  }

 private:
  ~ProcessObject() override = default;

  void Reap();

  void Release() {
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --references_ == 0;
    }
    if (last) delete this;
  }

  pid_t pid_;
  int status_fd_;
  DWORD exit_code_ = STILL_ACTIVE;
  int references_ = 2;
};

// Waits for pid and returns its exit code; when status_fd carries the
// interpreter's full status and it agrees with the POSIX one, that wins.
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
      long long full = std::strtoll(text, &end, 10);
      if (errno == 0 && end != text && (*end == '\0' || *end == '\n') &&
          (static_cast<unsigned long long>(full) & 0xFFu) == static_cast<unsigned>(WEXITSTATUS(status))) {
        code = static_cast<DWORD>(full);
      }
    }
  }
  return code;
}

void ProcessObject::Reap() {
  DWORD code = WaitForChild(pid_, status_fd_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exit_code_ = code;
  }
  Signal();
  Release();
}

bool EndsWithBat(std::string_view name) {
  return name.size() >= 4 && strncasecmp(name.data() + name.size() - 4, ".bat", 4) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) { return IsRegularFile(path) && access(path.c_str(), X_OK) == 0; }

// "scheme://..." or "mailto:...".
bool IsAddress(std::string_view file) {
  if (file.substr(0, 7) == "mailto:") return true;
  size_t colon = file.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = file[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

// Finds an executable along the environment's PATH.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// Parameters split at blanks; double quotes group and are removed.
std::vector<std::string> SplitParameters(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool in_token = false;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      in_token = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_token) out.push_back(current);
      current.clear();
      in_token = false;
    } else {
      current += c;
      in_token = true;
    }
  }
  if (in_token) out.push_back(current);
  return out;
}

struct SpawnRequest {
  std::string program;            // full path to exec
  std::vector<std::string> argv;  // argv[0] included
  std::string directory;          // empty: inherit
  bool null_stdin = false;
  bool status_channel = false;    // pass the interpreter a status descriptor
};

struct Spawned {
  pid_t pid = -1;
  int status_fd = -1;
};

// Forks and execs; returns 0 or the errno of the failed start (the child is
// reaped in that case).
int Spawn(const SpawnRequest& request, Spawned& out) {
  std::vector<char*> argv;
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int status_pipe[2] = {-1, -1};
  if (request.status_channel && pipe2(status_pipe, O_CLOEXEC) != 0) return errno;

  std::string status_entry;
  std::vector<char*> envp;
  size_t name_length = std::strlen(kInterpreterStatusFdVariable);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, kInterpreterStatusFdVariable, name_length) == 0 && (*e)[name_length] == '=') continue;
    envp.push_back(*e);
  }
  if (request.status_channel) {
    status_entry = std::string(kInterpreterStatusFdVariable) + "=" + std::to_string(status_pipe[1]);
    envp.push_back(const_cast<char*>(status_entry.c_str()));
  }
  envp.push_back(nullptr);

  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    if (status_pipe[0] >= 0) {
      close(status_pipe[0]);
      close(status_pipe[1]);
    }
    return e;
  }

  pid_t pid = fork();
  if (pid == 0) {
    // Child: async-signal-safe calls only. Undo what a GUI parent may have
    // set that would otherwise survive exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int e = 0;
    if (request.status_channel) fcntl(status_pipe[1], F_SETFD, 0);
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
    ssize_t ignored = write(error_pipe[1], &e, sizeof(e));
    (void)ignored;
    _exit(127);
  }

  int fork_error = pid < 0 ? errno : 0;
  close(error_pipe[1]);
  if (status_pipe[1] >= 0) close(status_pipe[1]);
  if (pid < 0) {
    close(error_pipe[0]);
    if (status_pipe[0] >= 0) close(status_pipe[0]);
    return fork_error;
  }

  int child_error = 0;
  ssize_t n;
  do {
    n = read(error_pipe[0], &child_error, sizeof(child_error));
  } while (n < 0 && errno == EINTR);
  close(error_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof(child_error))) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (status_pipe[0] >= 0) close(status_pipe[0]);
    return child_error != 0 ? child_error : ENOEXEC;
  }
  out.pid = pid;
  out.status_fd = status_pipe[0];
  return 0;
}

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOEXEC:
      return ERROR_BAD_FORMAT;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

int ShellCodeFromError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
      return SE_ERR_OOM;
    case ERROR_NO_ASSOCIATION:
      return SE_ERR_NOASSOC;
    default:
      return SE_ERR_FNF;
  }
}

HINSTANCE InstanceValue(int value) { return reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(value)); }

BOOL Fail(SHELLEXECUTEINFOA* info, DWORD error) {
  info->hProcess = nullptr;
  info->hInstApp = InstanceValue(ShellCodeFromError(error));
  SetLastError(error);
  return FALSE;
}

bool ConvertOptional(LPCSTR text, std::string& out) {
  out.clear();
  if (text == nullptr) return true;
  return Cp936ToUtf8(text, out);
}

std::string Absolute(const std::string& path, const std::string& base) {
  if (!path.empty() && path[0] == '/') return path;
  std::string dir = base;
  if (dir.empty()) {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof(buffer)) == nullptr) return path;
    dir = buffer;
  }
  if (dir.back() != '/') dir += '/';
  return dir + path;
}

}  // namespace

std::string CommandInterpreterPath() {
  const char* comspec = std::getenv("COMSPEC");
  if (comspec != nullptr && *comspec != '\0') return comspec;
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string self(buffer, static_cast<size_t>(n));
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return self.substr(0, slash + 1) + "cmd";
}

int RunCommandLine(const char* command_line_cp936) {
  std::string interpreter = CommandInterpreterPath();
  if (command_line_cp936 == nullptr) return !interpreter.empty() && IsExecutableFile(interpreter) ? 1 : 0;
  if (interpreter.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  std::string line;
  if (!Cp936ToUtf8(command_line_cp936, line)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return -1;
  }
  SpawnRequest request;
  request.program = interpreter;
  request.argv = {interpreter, "/c", line};
  request.status_channel = true;
  Spawned child;
  int e = Spawn(request, child);
  if (e != 0) {
    SetLastError(ErrorFromErrno(e));
    return -1;
  }
  return static_cast<int>(WaitForChild(child.pid, child.status_fd));
}

}  // namespace tamsel

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  using namespace tamsel;
  if (info == nullptr || (info->cbSize != sizeof(SHELLEXECUTEINFOA) && info->cbSize != SHELLEXECUTEINFOA_SIZE32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  if (info->lpFile == nullptr || *info->lpFile == '\0') return Fail(info, ERROR_FILE_NOT_FOUND);
  if (info->lpVerb != nullptr && *info->lpVerb != '\0' && strcasecmp(info->lpVerb, "open") != 0) {
    return Fail(info, ERROR_NO_ASSOCIATION);
  }

  std::string file, parameters, directory;
  if (!Cp936ToUtf8(info->lpFile, file) || !ConvertOptional(info->lpParameters, parameters) ||
      !ConvertOptional(info->lpDirectory, directory)) {
    return Fail(info, ERROR_NO_UNICODE_TRANSLATION);
  }
  if (!directory.empty() && !IsDirectory(directory)) return Fail(info, ERROR_PATH_NOT_FOUND);

  SpawnRequest request;
  request.directory = directory;
  request.null_stdin = info->nShow == SW_HIDE;
  std::vector<std::string> arguments = SplitParameters(parameters);

  if (IsAddress(file)) {
    request.program = FindOnPath("xdg-open");
    if (request.program.empty()) return Fail(info, ERROR_NO_ASSOCIATION);
    request.argv = {request.program, file};
  } else {
    std::string path = Absolute(file, directory);
    if (!IsRegularFile(path) && file.find('/') == std::string::npos) {
      std::string found = FindOnPath(file);
      if (!found.empty()) path = found;
    }
    if (!IsRegularFile(path)) {
      size_t slash = path.rfind('/');
      bool folder_exists = slash == std::string::npos || IsDirectory(path.substr(0, slash + 1));
      return Fail(info, folder_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    }
    if (EndsWithBat(path)) {
      request.program = CommandInterpreterPath();
      if (request.program.empty() || !IsExecutableFile(request.program)) return Fail(info, ERROR_NO_ASSOCIATION);
      request.argv = {request.program, path};
      request.status_channel = true;
    } else if (access(path.c_str(), X_OK) == 0) {
      request.program = path;
      request.argv = {file};
    } else {
      return Fail(info, ERROR_NO_ASSOCIATION);
    }
  }
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());

  Spawned child;
  int e = Spawn(request, child);
  if (e != 0) return Fail(info, ErrorFromErrno(e));

  auto* process = new ProcessObject(child.pid, child.status_fd);
  process->Start();
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
    info->hProcess = process;
  } else {
    process->Close();
  }
  info->hInstApp = InstanceValue(42);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

std::mutex interceptor_mutex;
std::function<HINSTANCE(const tamsel::test::ShellCall&)>& Interceptor() {
  static auto* interceptor = new std::function<HINSTANCE(const tamsel::test::ShellCall&)>();
  return *interceptor;
}

}  // namespace

void tamsel::test::InterceptShellExecute(std::function<HINSTANCE(const ShellCall&)> interceptor) {
  std::lock_guard<std::mutex> lock(interceptor_mutex);
  Interceptor() = std::move(interceptor);
}

HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
  std::function<HINSTANCE(const tamsel::test::ShellCall&)> interceptor;
  {
    std::lock_guard<std::mutex> lock(interceptor_mutex);
    interceptor = Interceptor();
  }
  if (interceptor) {
    auto text = [](LPCSTR s) { return std::string(s != nullptr ? s : ""); };
    return interceptor({hwnd, text(verb), text(file), text(parameters), text(directory), show});
  }
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof(info);
  info.hwnd = hwnd;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  ShellExecuteExA(&info);
  return info.hInstApp;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  auto* object = dynamic_cast<tamsel::ProcessObject*>(tamsel::ObjectFromHandle(process));
  if (object == nullptr || exit_code == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exit_code = object->ExitCode();
  return TRUE;
}
