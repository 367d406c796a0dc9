/*
 * Starts child processes for the shell-execution and command-interpreter entry points.
 * ShellExecuteExA checks the structure and converts the code page 936 texts to UTF-8. It then
 * picks a launch: addresses go to xdg-open found on PATH, ".bat" files to the interpreter, and
 * other executable files run directly. It fills a SpawnRequest, hands it to Spawn and wraps the
 * child in a ProcessObject. RunCommandLine builds the same kind of request for the interpreter
 * with /c and waits for it. ShellExecuteA either passes each call to a test interceptor kept under
 * a mutex or fills a structure for ShellExecuteExA.
 */
#include "platform/kernel/process.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/kernel/child_process.h"
#include "platform/text/codepage.h"

namespace tamsel {
namespace {

bool EndsWithBat(std::string_view name) {
  // Matches without regard to case, so "RUN.BAT" counts; a name shorter than four bytes never
  // matches.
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

// stat follows symbolic links, so a link to an executable regular file also counts.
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
  // Each colon-separated entry is tried in order, and the first executable regular file wins. An
  // empty entry means the current directory, so "/bin::/usr/bin" tries "/bin", "." and "/usr/bin".
  // Without PATH nothing is found.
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
  // A quote toggles grouping and also starts a token, so "" alone yields one empty argument.
  // Example: a "b c" d gives a, b c and d. A missing closing quote groups everything to the end.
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

// Maps errno values returned by Spawn to system error codes; any value not listed becomes
// ERROR_INVALID_PARAMETER.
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

// An error without its own code, ERROR_BAD_FORMAT included, reports SE_ERR_FNF. Every result is at
// most 32, the failure range of hInstApp.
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

// Integer result codes travel in the pointer-typed hInstApp field.
HINSTANCE InstanceValue(int value) { return reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(value)); }

// Every failure after the size check ends here, so hProcess, hInstApp and the last error always
// agree.
BOOL Fail(SHELLEXECUTEINFOA* info, DWORD error) {
  info->hProcess = nullptr;
  info->hInstApp = InstanceValue(ShellCodeFromError(error));
  SetLastError(error);
  return FALSE;
}

// A null optional text is valid and yields an empty string; only a failed conversion returns
// false.
bool ConvertOptional(LPCSTR text, std::string& out) {
  out.clear();
  if (text == nullptr) return true;
  return Cp936ToUtf8(text, out);
}

// A relative path is joined to base, or to the current directory when base is empty. Example:
// "tool" with base "/work" gives "/work/tool". If getcwd fails, the relative path comes back
// unchanged.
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

// The interpreter and the tools it starts report in the program's language.
std::string InterpreterLanguage() { return std::string("LANGUAGE=") + kProgramLanguage; }

}  // namespace

// An empty COMSPEC counts as unset. Example: a running executable at /opt/app/bin/prog gives
// /opt/app/bin/cmd.
std::string CommandInterpreterPath() {
  const char* comspec = std::getenv("COMSPEC");
  if (comspec != nullptr && *comspec != '\0') return comspec;
  char buffer[PATH_MAX];
  // readlink does not terminate its output, so the length n builds the string; one byte of the
  // buffer stays spare.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string self(buffer, static_cast<size_t>(n));
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return self.substr(0, slash + 1) + "cmd";
}

int RunCommandLine(const char* command_line_cp936) {
  std::string interpreter = CommandInterpreterPath();
  // A null command line is only a probe: it returns 1 when the interpreter path is non-empty and
  // names an executable file, and nothing is run.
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
  // The converted line is passed whole as the one argument after /c; it is not split.
  request.argv = {interpreter, "/c", line};
  // The status channel is requested only for interpreter children, both here and for ".bat" files.
  request.status_channel = true;
  request.environment = {InterpreterLanguage()};
  Spawned child;
  int e = Spawn(request, child);
  if (e != 0) {
    SetLastError(ErrorFromErrno(e));
    return -1;
  }
  // The value from WaitForChild is narrowed to int and returned as the exit status.
  return static_cast<int>(WaitForChild(child.pid, child.status_fd));
}

}  // namespace tamsel

// Both the native structure size and the 32-bit layout size are accepted. Anything else fails
// before hProcess or hInstApp are touched.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  using namespace tamsel;
  if (info == nullptr || (info->cbSize != sizeof(SHELLEXECUTEINFOA) && info->cbSize != SHELLEXECUTEINFOA_SIZE32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so no later failure can leave a stale handle behind.
  info->hProcess = nullptr;
  if (info->lpFile == nullptr || *info->lpFile == '\0') return Fail(info, ERROR_FILE_NOT_FOUND);
  // Only a null or empty verb, or "open" in any case, is served; any other verb reports no
  // association.
  if (info->lpVerb != nullptr && *info->lpVerb != '\0' && strcasecmp(info->lpVerb, "open") != 0) {
    return Fail(info, ERROR_NO_ASSOCIATION);
  }

  std::string file, parameters, directory;
  if (!Cp936ToUtf8(info->lpFile, file) || !ConvertOptional(info->lpParameters, parameters) ||
      !ConvertOptional(info->lpDirectory, directory)) {
    return Fail(info, ERROR_NO_UNICODE_TRANSLATION);
  }
  // A given working directory must exist before anything is resolved against it.
  if (!directory.empty() && !IsDirectory(directory)) return Fail(info, ERROR_PATH_NOT_FOUND);

  SpawnRequest request;
  request.directory = directory;
  // A hidden launch reads no input.
  request.null_stdin = info->nShow == SW_HIDE;
  std::vector<std::string> arguments = SplitParameters(parameters);

  // Addresses skip all file checks; xdg-open gets the address as its first argument, before any
  // parameters.
  if (IsAddress(file)) {
    request.program = FindOnPath("xdg-open");
    if (request.program.empty()) return Fail(info, ERROR_NO_ASSOCIATION);
    request.argv = {request.program, file};
  } else {
    std::string path = Absolute(file, directory);
    // A bare name not found relative to the directory is looked up on PATH. A name containing '/'
    // never is. Example: "ls" with no file of that name in the directory may resolve to /bin/ls.
    if (!IsRegularFile(path) && file.find('/') == std::string::npos) {
      std::string found = FindOnPath(file);
      if (!found.empty()) path = found;
    }
    if (!IsRegularFile(path)) {
      size_t slash = path.rfind('/');
      // The part up to the last slash is tested as a directory, which tells a missing file apart
      // from a missing folder.
      bool folder_exists = slash == std::string::npos || IsDirectory(path.substr(0, slash + 1));
      return Fail(info, folder_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    }
    if (EndsWithBat(path)) {
      request.program = CommandInterpreterPath();
      if (request.program.empty() || !IsExecutableFile(request.program)) return Fail(info, ERROR_NO_ASSOCIATION);
      // The batch file's full path is the interpreter's argument, and the interpreter gets the
      // language environment.
      request.argv = {request.program, path};
      request.status_channel = true;
      request.environment = {InterpreterLanguage()};
    } else if (access(path.c_str(), X_OK) == 0) {
      request.program = path;
      // argv[0] is the name as the caller wrote it, while program holds the resolved path.
      request.argv = {file};
    } else {
      return Fail(info, ERROR_NO_ASSOCIATION);
    }
  }
  // Parameters are appended after whatever argv the chosen launch set up.
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  // A hidden program's console would show nothing: its error lines are kept
  // for the caller instead (ProcessErrorOutput).
  request.collect_errors = info->nShow == SW_HIDE;

  Spawned child;
  int e = Spawn(request, child);
  if (e != 0) return Fail(info, ErrorFromErrno(e));

  // Started before the handle is handed out or closed. Without SEE_MASK_NOCLOSEPROCESS the caller
  // gets no handle, and it is closed here.
  auto* process = new ProcessObject(child);
  process->Start();
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
    info->hProcess = process;
  } else {
    process->Close();
  }
  // Any value above 32 signals success to callers that check hInstApp.
  info->hInstApp = InstanceValue(42);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

std::mutex interceptor_mutex;
// Allocated once and never deleted, so the function object outlives static destruction. All reads
// and writes go through interceptor_mutex.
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
    // Copied under the lock and called outside it, so an interceptor may itself call
    // InterceptShellExecute without deadlock.
    interceptor = Interceptor();
  }
  if (interceptor) {
    // Null texts become empty strings in the recorded call.
    auto text = [](LPCSTR s) { return std::string(s != nullptr ? s : ""); };
    return interceptor({hwnd, text(verb), text(file), text(parameters), text(directory), show});
  }
  // Zero-initialised, so fMask lacks SEE_MASK_NOCLOSEPROCESS and the started process's handle is
  // closed at once.
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof(info);
  info.hwnd = hwnd;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  ShellExecuteExA(&info);
  // The size check passes here, and every later path sets hInstApp: either the success value or
  // the code set by Fail.
  return info.hInstApp;
}

std::string tamsel::ProcessErrorOutput(HANDLE process) {
  auto* object = dynamic_cast<ProcessObject*>(ObjectFromHandle(process));
  // A handle that is not a process object gives an empty text.
  if (object == nullptr) return {};
  return Utf8ToCp936Lossy(object->ErrorOutput());
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  auto* object = dynamic_cast<tamsel::ProcessObject*>(tamsel::ObjectFromHandle(process));
  // A null output pointer reports ERROR_INVALID_HANDLE, the same as a bad handle.
  if (object == nullptr || exit_code == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exit_code = object->ExitCode();
  return TRUE;
}
