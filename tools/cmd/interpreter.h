// The batch interpreter: echo state, search path, command status.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cmd/parse.h"

namespace cmd {

class Interpreter {
 public:
  // The search path starts as the environment's PATH.
  Interpreter();

  // Runs a batch file (UTF-8 path); its lines are code page 936 text.
  void RunBatchFile(const std::string& path);
  // Runs one command line (UTF-8) without echoing it.
  void RunLine(std::string_view line);

  // How the interpreter ends: the number of an "exit N" that ended it, else
  // the status of the first command that failed, else 0. A script whose
  // commands failed never ends in success because a later one succeeded.
  int status() const;
  bool exit_requested() const { return exit_; }

 private:
  enum class Kind { kNone, kProgram, kBatch };
  struct Found {
    Kind kind = Kind::kNone;
    std::string path;
  };

  void Execute(std::string_view line, bool called);
  // Records the status of a command that has ended; nonzero is a failure.
  void SetStatus(int status);
  void SetPath(std::string_view value);
  void Exit(std::string_view rest);
  void Echo(const CommandLine& line);
  void ChangeDirectory(std::string_view rest);
  void RunCommand(const CommandLine& line, bool called);
  void RunProgram(const std::string& path, const std::vector<std::string>& args);
  Found Find(const std::string& name) const;

  int first_failure_ = 0;           // the first nonzero status of any command
  std::optional<int> exit_number_;  // ended by "exit N"
  bool echo_ = true;
  bool exit_ = false;       // "exit": the interpreter ends
  bool end_batch_ = false;  // "exit /b" or a chained batch: the current file ends
  int depth_ = 0;           // batch files being run
  std::string path_value_;
  std::vector<std::string> path_;
};

}  // namespace cmd
