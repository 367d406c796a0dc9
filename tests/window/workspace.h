// A working folder for one window test: data file, drive table, sparse
// images and stand-in tools. The process changes into it.
#pragma once
#include <string>
#include <vector>

#include "app/tamselDlg.h"
#include "http_server.h"
#include "platform/ui/testhook.h"

namespace tamsel::test {

class Workspace {
 public:
  // name: the folder's last component (may contain blanks and & ( )).
  explicit Workspace(const std::string& name = "work");
  ~Workspace();

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void WriteFile(const std::string& name, const std::string& content, bool executable = false) const;
  bool Exists(const std::string& name) const;
  std::string Read(const std::string& name) const;
  void Remove(const std::string& name) const;
  void WriteDataFile() const { WriteFile("data.fba", std::string(4096, 'D')); }
  // A sparse image file of the given size; returns its path.
  std::string Image(const std::string& name, unsigned long long bytes) const;
  // Writes the drive table and points TAMSEL_DRIVES at it.
  void DriveTable(const std::vector<std::string>& lines) const;
  // A stand-in fbinst that appends its arguments (one per line, then "--") to
  // fbinst.log, keeps a copy of each script it was run from (seen-*.bat),
  // waits while a file "hold" exists, and exits with status. For -l it
  // prints listing (printf format).
  void FakeTool(int status = 0, const std::string& listing = "") const;
  // The same stand-in, succeeding except when called with command (format,
  // clear, load or pack): then it prints a progress line, then reason on
  // its standard error, and exits with 1.
  void FakeToolFailing(const std::string& command, const std::string& reason) const;
  std::vector<std::vector<std::string>> ToolCalls() const;
  // The vendor site the program sees (TAMSEL_SITE): by default a loopback
  // port that refuses connections, so no test reaches the network.
  void Site(const std::string& address) const;
  std::string NoSite() const { return no_site_.Address(); }

 private:
  std::string root_;
  std::string path_;
  ClosedPort no_site_;
};

// The main window object (on the UI thread only).
inline CtamselDlg* Dlg() { return static_cast<CtamselDlg*>(AfxGetMainWnd()); }

// The program's warning: a box without owner, captioned with the program's
// full name, a warning icon and one OK button.
void ExpectWarningBox(const BoxRecord& box, const std::string& text);

// Runs the program in the workspace; body runs once the main window shows
// (or at once when show is false).
int RunProgram(const std::function<void()>& body, bool wait_for_window = true);

}  // namespace tamsel::test
