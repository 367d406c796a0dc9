// Helper programs the tool runs (mkfs.fat, grub-mkimage, mtools) and the
// scratch folder their output goes to.
#pragma once
#include <string>
#include <vector>

namespace fbinst {

// Finds an installed program: $TAMSEL_<NAME> (upper case, '.' and '-' as
// '_') when set, else /usr/sbin, /sbin, /usr/bin, /bin, then $PATH (the
// scripts replace $PATH, so the usual places come first). Throws a Failure
// naming the Debian package when it is missing.
std::string FindProgram(const std::string& name, const std::string& package);

// A file the tool needs: $TAMSEL_<VARIABLE> when set, else fallback. Empty
// when the file does not exist.
std::string FindFile(const std::string& variable, const std::string& fallback);

struct RunOptions {
  int inherit_fd = -1;  // a descriptor the program may use as /proc/self/fd/N
  std::vector<std::string> environment;  // NAME=VALUE added to ours
};

// Runs a program with stdin from /dev/null and its output read through a
// pipe. Returns its exit status (-1 when it could not be started or was
// killed) and its last non-empty output line.
int RunProgram(const std::vector<std::string>& args, std::string* last_line, const RunOptions& options = {});

// Runs a program and throws a Failure starting with what when it fails.
void RunOrFail(const std::vector<std::string>& args, const std::string& what, const RunOptions& options = {});

// A private temporary folder under $TMPDIR (else /tmp), removed with
// everything in it.
class TempDir {
 public:
  static std::string Base();
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // A path in the folder, removed with it.
  std::string File(const std::string& name);

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace fbinst
