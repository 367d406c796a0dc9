/*
 * Runs batch files and single command lines by reusing this process's own descriptors and working
 * directory. RunBatchFile converts each line from code page 936 to UTF-8, drops @ prefixes, labels
 * and blank lines, echoes the line when echo is on, and passes it to Execute. Execute handles rem,
 * path, exit and call on the raw text, and parses everything else with ParseCommandLine. It then
 * applies the line's redirections for the length of the command and dispatches to echo, cd or
 * RunCommand, which finds a batch file to run nested or a program to fork and exec. The first
 * nonzero status sticks; the exit_ and end_batch_ flags stop the line loops, and depth_ counts
 * nested files.
 */
#include "tools/cmd/interpreter.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/text/codepage.h"
#include "platform/text/translation.h"

namespace cmd {
namespace {

constexpr int kNotFoundStatus = 9009;
// depth_ is checked against this cap, so a batch file that runs itself stops at 200 levels instead
// of recursing without end.
constexpr int kMaxDepth = 200;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Sizes are compared first, and only ASCII letters fold, so "ECHO" equals "echo".
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool EndsWithBat(std::string_view name) {
  return name.size() >= 4 && EqualsNoCase(name.substr(name.size() - 4), ".bat");
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  // If the directory cannot be read, "." is used, and Find then tries names relative to it.
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return ".";
  return buffer;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Redirections applied to this process's descriptors for one command, so
// that built-in commands, child programs and nested batch files all see them.
class Redirector {
 public:
  ~Redirector() { Restore(); }

  // Each redirection flushes stdio first, so text already buffered goes to the old target, then
  // saves the descriptor and puts the target over it. With "2>&1", descriptor 1 is copied onto 2
  // and is left open.
  bool Apply(const std::vector<Redirection>& redirections) {
    for (const Redirection& r : redirections) {
      std::fflush(stdout);
      std::fflush(stderr);
      int source;
      if (r.duplicate >= 0) {
        source = r.duplicate;
      } else {
        // Descriptor 0 is opened for reading; any other is created if needed and either appended
        // to (>>) or truncated (>).
        int flags = r.fd == 0 ? O_RDONLY : (O_WRONLY | O_CREAT | (r.append ? O_APPEND : O_TRUNC));
        source = open(r.target.c_str(), flags | O_CLOEXEC, 0666);
        if (source < 0) {
          std::fprintf(stderr, r.fd == 0 ? _("cmd: cannot open '%s' for input: %s\n") : _("cmd: cannot open '%s' for output: %s\n"),
                       r.target.c_str(),
                       std::strerror(errno));
          // Redirections applied before the failing one stay in place until Restore runs from the
          // destructor.
          return false;
        }
      }
      // The copy is numbered 10 or above and closes on exec, so child programs do not inherit it.
      // It is -1 if r.fd was not open, and Restore then just closes r.fd.
      int saved = fcntl(r.fd, F_DUPFD_CLOEXEC, 10);
      saved_.push_back({r.fd, saved});
      dup2(source, r.fd);
      if (r.duplicate < 0) close(source);
    }
    return true;
  }

  void Restore() {
    std::fflush(stdout);
    std::fflush(stderr);
    // Reverse order matters when one descriptor is redirected twice: its first saved copy, the
    // original, is put back last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second >= 0) {
        dup2(it->second, it->first);
        close(it->second);
      } else {
        close(it->first);
      }
    }
    saved_.clear();
  }

 private:
  std::vector<std::pair<int, int>> saved_;  // descriptor, its saved copy
};

}  // namespace

Interpreter::Interpreter() {
  // Colons become semicolons so the environment's value takes the same form as a path command's
  // value.
  const char* env = std::getenv("PATH");
  if (env != nullptr) {
    std::string value(env);
    for (char& c : value) {
      if (c == ':') c = ';';
    }
    SetPath(value);
  }
}

void Interpreter::RunBatchFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, _("cmd: cannot open batch file '%s': %s\n"), path.c_str(), std::strerror(errno));
    SetStatus(1);
    return;
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (depth_ >= kMaxDepth) {
    std::fprintf(stderr, _("cmd: batch files nested too deeply at '%s'\n"), path.c_str());
    SetStatus(1);
    return;
  }

  ++depth_;
  size_t start = 0;
  int number = 0;
  while (start < content.size() && !exit_ && !end_batch_) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view raw(content.data() + start, end - start);
    // On the last line without a newline, start passes the end of content and the loop stops.
    start = end + 1;
    ++number;
    // Handles CRLF line endings.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    std::string line;
    // A line that fails to convert is skipped with status 1, and the file goes on with the next
    // line.
    if (!tamsel::Cp936ToUtf8(raw, line)) {
      std::fprintf(stderr, _("cmd: line %d of '%s' is not code page 936 text; it was not run\n"), number, path.c_str());
      SetStatus(1);
      continue;
    }
    std::string_view text = TrimLeft(line);
    bool quiet = false;
    // Several @ are allowed, so "@ @echo off" is quiet.
    while (!text.empty() && text.front() == '@') {
      quiet = true;
      text = TrimLeft(text.substr(1));
    }
    if (text.empty() || text.front() == ':') continue;
    if (echo_ && !quiet) {
      // Shown like a prompt after a blank line, e.g. "/tmp/work>copy a b".
      std::printf("\n%s>%.*s\n", CurrentDirectory().c_str(), static_cast<int>(text.size()), text.data());
    }
    Execute(text, false);
  }
  // end_batch_ is cleared here, so only the current file ends; RunCommand sets it again afterwards
  // for a chained batch file.
  --depth_;
  end_batch_ = false;
  std::fflush(stdout);
}

void Interpreter::RunLine(std::string_view line) {
  std::string_view text = TrimLeft(line);
  while (!text.empty() && text.front() == '@') text = TrimLeft(text.substr(1));
  if (text.empty()) return;
  Execute(text, false);
  std::fflush(stdout);
}

void Interpreter::Execute(std::string_view line, bool called) {
  size_t word_end = 0;
  // The command word is the leading ASCII letters only. "echo.hi" gives word echo with next '.',
  // while "cd.." fails plain_end and goes to RunCommand as a program name.
  while (word_end < line.size() && ((line[word_end] >= 'a' && line[word_end] <= 'z') ||
                                    (line[word_end] >= 'A' && line[word_end] <= 'Z'))) {
    ++word_end;
  }
  std::string_view word = line.substr(0, word_end);
  char next = word_end < line.size() ? line[word_end] : '\0';
  bool plain_end = next == '\0' || IsBlank(next) || next == '>' || next == '<';
  std::string_view rest = line.substr(word_end);

  // rem is checked before parsing, so its text is never parsed or redirected, even with > or stray
  // quotes.
  if (EqualsNoCase(word, "rem") && (next == '\0' || IsBlank(next))) return;
  // "path=x" sets exactly x, "path x" sets x with leading blanks trimmed, and a bare "path" prints
  // the current value.
  if (EqualsNoCase(word, "path") && (plain_end || next == '=')) {
    if (next == '=') {
      SetPath(rest.substr(1));
    } else if (Trim(rest).empty()) {
      std::printf("PATH=%s\n", path_value_.c_str());
    } else {
      SetPath(TrimLeft(rest));
    }
    return;
  }
  if (EqualsNoCase(word, "exit") && plain_end) {
    Exit(rest);
    return;
  }
  if (EqualsNoCase(word, "call") && (next == '\0' || IsBlank(next))) {
    std::string_view target = TrimLeft(rest);
    // called=true makes a batch file named after call return to the calling file instead of ending
    // it.
    if (!target.empty()) Execute(target, true);
    return;
  }

  CommandLine parsed;
  std::string error;
  if (!ParseCommandLine(line, parsed, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    SetStatus(1);
    return;
  }
  // The redirections last until Execute returns, so they cover nested batch files too; the
  // destructor restores the descriptors.
  Redirector redirector;
  if (!redirector.Apply(parsed.redirections)) {
    SetStatus(1);
    return;
  }
  if (EqualsNoCase(word, "echo") && (plain_end || next == '.')) {
    Echo(parsed);
  } else if ((EqualsNoCase(word, "cd") || EqualsNoCase(word, "chdir")) && plain_end) {
    ChangeDirectory(std::string_view(parsed.text).substr(word_end));
  } else if (!parsed.args.empty()) {
    RunCommand(parsed, called);
  }
}

void Interpreter::SetPath(std::string_view value) {
  path_value_ = std::string(value);
  // A lone ";" empties the search path, so only the current directory is searched.
  path_ = value == ";" ? std::vector<std::string>{} : SplitPathList(value);
}

void Interpreter::Exit(std::string_view rest) {
  std::string_view arg = Trim(rest);
  bool batch_only = false;
  // "/b" counts only as its own word: "exit /b 3" is batch-only, "exit /bx" is not.
  if (arg.size() >= 2 && EqualsNoCase(arg.substr(0, 2), "/b") && (arg.size() == 2 || IsBlank(arg[2]))) {
    batch_only = true;
    arg = TrimLeft(arg.substr(2));
  }
  bool numbered = !arg.empty();
  int value = 0;
  if (numbered) {
    size_t blank = arg.find_first_of(" \t");
    std::string number(arg.substr(0, blank));
    char* end = nullptr;
    long parsed = std::strtol(number.c_str(), &end, 10);
    // Only the first word counts, and it must be all digits: "exit 3 x" gives 3, while "exit
    // 12abc" gives 0.
    value = (end != nullptr && *end == '\0') ? static_cast<int>(parsed) : 0;
  }
  // At depth 0, as from RunLine, "exit /b" ends the interpreter like "exit".
  if (batch_only && depth_ > 0) {
    // The number is the status of the batch file as a command of its caller.
    if (numbered) SetStatus(value);
    end_batch_ = true;
  } else {
    // A plain "exit" leaves exit_number_ empty, so status() falls back to the first failure.
    if (numbered) exit_number_ = value;
    exit_ = true;
  }
}

void Interpreter::SetStatus(int status) {
  // Statuses 0, 2, 0, 5 in turn leave first_failure_ at 2.
  if (status != 0 && first_failure_ == 0) first_failure_ = status;
}

// An exit number wins even when it is 0, so "exit 0" after a failure gives 0.
int Interpreter::status() const { return exit_number_.value_or(first_failure_); }

void Interpreter::Echo(const CommandLine& line) {
  std::string_view text(line.text);
  // Execute calls Echo only when the word is echo, so the text starts with those four characters.
  text.remove_prefix(4);  // "echo"
  if (text.empty() || (IsBlank(text.front()) && Trim(text).empty())) {
    std::printf("ECHO is %s.\n", echo_ ? "on" : "off");
    return;
  }
  // The character after echo is dropped: "echo hi" prints "hi", and "echo.on" prints "on" because
  // '.' skips the on/off check.
  char delimiter = text.front();
  text.remove_prefix(1);
  if (delimiter != '.') {
    std::string_view word = Trim(text);
    if (EqualsNoCase(word, "on") || EqualsNoCase(word, "off")) {
      echo_ = EqualsNoCase(word, "on");
      return;
    }
  }
  std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
}

void Interpreter::ChangeDirectory(std::string_view rest) {
  std::string_view arg = Trim(rest);
  // "/d" is accepted and has no effect.
  if (arg.size() >= 2 && EqualsNoCase(arg.substr(0, 2), "/d") && (arg.size() == 2 || IsBlank(arg[2]))) {
    arg = TrimLeft(arg.substr(2));
  }
  if (arg.empty()) {
    std::printf("%s\n", CurrentDirectory().c_str());
    return;
  }
  std::string dir;
  // Quotes are removed wherever they occur, so cd "my dir" changes to my dir.
  for (char c : arg) {
    if (c != '"') dir += c;
  }
  if (chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, _("cmd: cannot change to '%s': %s\n"), dir.c_str(), std::strerror(errno));
    SetStatus(1);
  }
}

Interpreter::Found Interpreter::Find(const std::string& name) const {
  std::vector<std::string> candidates;
  // A name with a slash is used as given; any other name is tried in the current directory first,
  // then in each search path entry in order.
  if (name.find('/') != std::string::npos) {
    candidates.push_back(name);
  } else {
    candidates.push_back(Join(CurrentDirectory(), name));
    for (const std::string& dir : path_) candidates.push_back(Join(dir, name));
  }
  for (const std::string& candidate : candidates) {
    if (IsRegularFile(candidate)) {
      // A .bat file is chosen without checking execute permission; any other file needs X_OK.
      if (EndsWithBat(candidate)) return {Kind::kBatch, candidate};
      if (access(candidate.c_str(), X_OK) == 0) return {Kind::kProgram, candidate};
    }
    // Each directory also tries name.bat, so "setup" finds setup.bat there when no runnable file
    // "setup" exists.
    if (!EndsWithBat(candidate) && IsRegularFile(candidate + ".bat")) return {Kind::kBatch, candidate + ".bat"};
  }
  return {};
}

void Interpreter::RunCommand(const CommandLine& line, bool called) {
  const std::string& name = line.args.front();
  Found found = name.empty() ? Found{} : Find(name);
  switch (found.kind) {
    case Kind::kNone:
      std::fprintf(stderr, _("'%s' is not recognized as an internal or external command, operable program or batch file.\n"),
                   name.c_str());
      SetStatus(kNotFoundStatus);
      break;
    case Kind::kBatch: {
      // As in the classic interpreter, a batch file named without "call"
      // takes over: the calling file does not continue.
      bool in_batch = depth_ > 0;
      RunBatchFile(found.path);
      // Inside a batch file, a batch file named without call ends the caller once it returns; at
      // depth 0 there is no caller to end.
      if (in_batch && !called) end_batch_ = true;
      break;
    }
    case Kind::kProgram:
      RunProgram(found.path, line.args);
      break;
  }
}

void Interpreter::RunProgram(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The pipe closes on exec, so a successful execv leaves the parent reading end of file, while a
  // failed one sends the child's errno.
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, _("cmd: cannot run '%s': %s\n"), args[0].c_str(), std::strerror(errno));
    SetStatus(1);
    return;
  }
  // The buffers are flushed first, so the child does not inherit and print the same buffered text
  // again.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(path.c_str(), argv.data());
    int e = errno;
    ssize_t ignored = write(error_pipe[1], &e, sizeof(e));
    (void)ignored;
    _exit(127);
  }
  // The parent must close its write end, or read would wait forever after a successful exec.
  close(error_pipe[1]);
  if (pid < 0) {
    close(error_pipe[0]);
    std::fprintf(stderr, _("cmd: cannot run '%s': %s\n"), args[0].c_str(), std::strerror(errno));
    SetStatus(1);
    return;
  }
  int child_error = 0;
  ssize_t n;
  do {
    n = read(error_pipe[0], &child_error, sizeof(child_error));
  } while (n < 0 && errno == EINTR);
  close(error_pipe[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A full errno means exec failed; this is reported with its reason and status 1 in place of the
  // child's 127.
  if (n == static_cast<ssize_t>(sizeof(child_error))) {
    std::fprintf(stderr, _("cmd: cannot run '%s': %s\n"), path.c_str(), std::strerror(child_error));
    SetStatus(1);
  } else if (WIFEXITED(status)) {
    SetStatus(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // A child killed by a signal gets 128 plus the signal number, e.g. SIGKILL (9) gives 137.
    SetStatus(128 + WTERMSIG(status));
  } else {
    SetStatus(1);
  }
}

}  // namespace cmd
