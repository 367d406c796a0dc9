// Splitting of one command line into arguments and redirections.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace cmd {

struct Redirection {
  int fd = 1;           // the descriptor redirected: 0, 1 or 2
  bool append = false;  // ">>"
  int duplicate = -1;   // ">&N": the descriptor to copy instead of a file
  std::string target;   // file name, quotes removed
};

struct CommandLine {
  std::vector<std::string> args;  // quotes removed; a quoted empty string is an argument
  std::vector<Redirection> redirections;
  std::string text;  // the line as written, without its redirections
};

// Blanks separate arguments; double quotes group and are removed; outside
// quotes, "<", ">", ">>", "1>", "2>" and ">&N" redirect. Every other
// character is plain text. False, with a message, for a redirection without
// a target.
bool ParseCommandLine(std::string_view line, CommandLine& out, std::string& error);

// Entries of a ';'-separated search path; quotes removed, empty entries dropped.
std::vector<std::string> SplitPathList(std::string_view value);

}  // namespace cmd
