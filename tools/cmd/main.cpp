// cmd FILE.bat      runs a batch file
// cmd /c LINE...    runs one command line
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel/process.h"
#include "platform/text/translation.h"
#include "tools/cmd/interpreter.h"

namespace {

int status_fd = -1;

// Takes the parent's status descriptor out of the environment and keeps it
// from the programs this interpreter starts.
void TakeStatusDescriptor() {
  const char* value = std::getenv(tamsel::kInterpreterStatusFdVariable);
  if (value == nullptr) return;
  char* end = nullptr;
  long fd = std::strtol(value, &end, 10);
  if (end != value && *end == '\0' && fd > 2 && fcntl(static_cast<int>(fd), F_GETFD) >= 0) {
    status_fd = static_cast<int>(fd);
    fcntl(status_fd, F_SETFD, FD_CLOEXEC);
  }
  unsetenv(tamsel::kInterpreterStatusFdVariable);
}

[[noreturn]] void Finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (status_fd >= 0) {
    std::string text = std::to_string(status) + "\n";
    ssize_t ignored = write(status_fd, text.data(), text.size());
    (void)ignored;
    close(status_fd);
  }
  std::exit(status);
}

// A single argument is the command line as it stands; several are joined,
// re-quoting those with blanks so that they stay one argument.
std::string JoinCommandLine(int argc, char** argv, int first) {
  if (argc - first == 1) return argv[first];
  std::string line;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (!line.empty()) line += ' ';
    bool needs_quotes = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    line += needs_quotes ? "\"" + arg + "\"" : arg;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  TakeStatusDescriptor();
  tamsel::UseTranslations("tamsel-tools");
  if (argc < 2) {
    std::fprintf(stderr, "%s", _("usage: cmd FILE.bat\n       cmd /c \"command line\"\n"));
    Finish(1);
  }
  cmd::Interpreter interpreter;
  std::string first = argv[1];
  if (first == "/c" || first == "/C") {
    if (argc > 2) interpreter.RunLine(JoinCommandLine(argc, argv, 2));
  } else {
    interpreter.RunBatchFile(first);
  }
  Finish(interpreter.status());
}
