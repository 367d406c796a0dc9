// Temporary folders, stand-in programs and a runner for the cmd tool.
#pragma once
#include <string>
#include <vector>

namespace cmdtest {

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int exit_status = -1;     // the POSIX exit status
  long long status = -1;    // the full status the interpreter reported
  std::string out, err;
};

std::string CmdPath();
// Runs cmd with args in cwd, capturing both output streams.
RunResult RunCmd(const std::vector<std::string>& args, const std::string& cwd);

void WriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
std::string Gbk(const std::string& utf8);

// A shell script that appends its tag and then each argument as "[arg]" to
// log, prints "out-TAG" on stdout and "err-TAG" on stderr, and exits with code.
void WriteStandIn(const std::string& path, const std::string& log, const std::string& tag, int code = 0);

}  // namespace cmdtest
