/*
 * Helpers that the cmd tests share. TempDir makes a unique folder under /tmp and removes it
 * recursively when it is destroyed. RunCmd forks and execs the cmd binary in a given directory,
 * sending stdout and stderr to files in its own TempDir. It then reads back the full status that
 * the interpreter writes to a pipe, whose descriptor number is passed in an environment variable.
 * WriteFile, ReadFile and Exists work on raw bytes, Gbk converts UTF-8 to code page 936 or throws,
 * and WriteStandIn writes an executable shell script through WriteFile.
 */
#include "tests/cmd/fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/kernel/process.h"
#include "platform/text/codepage.h"

extern char** environ;

namespace cmdtest {

TempDir::TempDir() {
  char pattern[] = "/tmp/tamsel-cmd-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string CmdPath() { return std::string(TAMSEL_BIN_DIR) + "/cmd"; }

RunResult RunCmd(const std::vector<std::string>& args, const std::string& cwd) {
  TempDir capture;
  std::string out_path = capture / "out", err_path = capture / "err";
  std::string program = CmdPath();
  std::vector<char*> argv{program.data()};
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int status_pipe[2];
  // O_CLOEXEC keeps the write end out of any other process this one starts; only the forked child
  // clears the flag, so the interpreter alone inherits it.
  if (pipe2(status_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string entry = std::string(tamsel::kInterpreterStatusFdVariable) + "=" + std::to_string(status_pipe[1]);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // Clearing FD_CLOEXEC lets the descriptor named in the environment entry survive execve.
    fcntl(status_pipe[1], F_SETFD, 0);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // Exit codes 126 and 127 in exit_status mark a failed chdir or exec, since neither can report
    // any other way.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent drops its write end so that the read below sees end of file if the interpreter
  // never writes a status; status then stays -1.
  close(status_pipe[1]);
  RunResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  char text[32] = {};
  // One read after waitpid: the writer has exited, and the number fits the 31 bytes left before
  // the terminating zero.
  ssize_t n = read(status_pipe[0], text, sizeof(text) - 1);
  close(status_pipe[0]);
  if (n > 0) result.status = std::strtoll(text, nullptr, 10);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

void WriteFile(const std::string& path, const std::string& bytes, unsigned mode) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << bytes;
  }
  // The mode is set after the stream has closed, so a script written with 0755 is complete when it
  // becomes executable.
  chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string Gbk(const std::string& utf8) {
  std::string out;
  if (!tamsel::Utf8ToCp936(utf8, out)) throw std::runtime_error("not representable in 936: " + utf8);
  return out;
}

void WriteStandIn(const std::string& path, const std::string& log, const std::string& tag, int code) {
  WriteFile(path,
            "#!/bin/sh\n"
            "{ printf '%s\\n' '" + tag + "'; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '" + log + "'\n"
            "echo out-" + tag + "\n"
            "echo err-" + tag + " >&2\n"
            "exit " + std::to_string(code) + "\n",
            0755);
}

}  // namespace cmdtest
