/*
 * Gives one window test a scratch root made by mkdtemp under /tmp, with a working folder inside it
 * that becomes the current directory. It also resets the environment so the program sees an empty
 * drive table and a vendor site that refuses connections. File, Exists, Read, Remove and WriteFile
 * work inside the working folder, while Image and the drive table sit one level up in the root.
 * FakeTool writes a shell script named fbinst that logs each call to fbinst.log, and ToolCalls
 * turns that log back into one argument list per call.
 */
#include "workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tamsel::test {

Workspace::Workspace(const std::string& name) {
  char pattern[] = "/tmp/tamsel-test-XXXXXX";
  root_ = mkdtemp(pattern);
  path_ = name.empty() ? root_ : root_ + "/" + name;
  std::filesystem::create_directories(path_);
  EXPECT_EQ(chdir(path_.c_str()), 0);
  unsetenv("TAMSEL_DRIVES");
  unsetenv("TAMSEL_DRIVES_FAIL");
  // Writing an empty table sets TAMSEL_DRIVES again right after it was unset, so every test starts
  // with no drives rather than an inherited table.
  DriveTable({});
  Site(no_site_.Address());
}

Workspace::~Workspace() {
  // The process leaves the folder before deleting it; if chdir fails, nothing is removed.
  if (chdir("/") != 0) return;
  // Single quotes let the shell take the path as one word, so a working folder name with blanks or
  // & ( ) is removed as a whole.
  std::string command = "rm -rf '" + root_ + "'";
  if (std::system(command.c_str()) != 0) return;
}

void Workspace::WriteFile(const std::string& name, const std::string& content, bool executable) const {
  std::string file = File(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (executable) chmod(file.c_str(), 0755);
}

bool Workspace::Exists(const std::string& name) const { return access(File(name).c_str(), F_OK) == 0; }

std::string Workspace::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Workspace::Remove(const std::string& name) const { unlink(File(name).c_str()); }

std::string Workspace::Image(const std::string& name, unsigned long long bytes) const {
  // Images go in the root, not the working folder, so File, Exists and Read do not see them.
  std::string file = root_ + "/" + name;
  int fd = open(file.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  // ftruncate sets the length without writing data, so even a size of several gigabytes takes
  // almost no disk space.
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
  close(fd);
  return file;
}

void Workspace::DriveTable(const std::vector<std::string>& lines) const {
  std::string table = root_ + "/drives.table";
  std::ofstream out(table, std::ios::trunc);
  for (const auto& line : lines) out << line << "\n";
  out.close();
  setenv("TAMSEL_DRIVES", table.c_str(), 1);
}

void Workspace::FakeTool(int status, const std::string& listing) const {
  std::string script = "#!/bin/sh\n";
  // The log sits beside the script, which is the working folder, whatever directory the tool is
  // run from.
  script += "log=\"$(dirname \"$0\")/fbinst.log\"\n";
  script += "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n";
  script += "echo -- >> \"$log\"\n";
  script += "for b in command.bat destro.bat; do [ -f \"$b\" ] && cp \"$b\" \"seen-$b\"; done\n";
  // A test can create "hold" to keep the tool running while it inspects the program; the file is
  // polled every 50 ms.
  script += "while [ -f hold ]; do sleep 0.05; done\n";
  // listing is placed inside single quotes as a printf format, so it must hold no single quote,
  // and escapes such as \n are expanded.
  if (!listing.empty()) script += "if [ \"$1\" = -l ]; then printf '" + listing + "'; fi\n";
  script += "exit " + std::to_string(status) + "\n";
  WriteFile("fbinst", script, true);
}

void Workspace::FakeToolFailing(const std::string& command, const std::string& reason) const {
  FakeTool(0);
  std::string script = Read("fbinst");
  // With arguments "X format", for example, the tool prints "X format: 40%" when command is
  // format.
  std::string failure = "if [ \"$2\" = '" + command + "' ]; then echo \"$1 " + command +
                        ": 40%\"; printf '%s\\n' '" + reason + "' >&2; exit 1; fi\n";
  // The rfind finds the final exit line, so logging, the seen-*.bat copies and the hold wait still
  // run before the failure exit.
  script.insert(script.rfind("exit "), failure);
  WriteFile("fbinst", script, true);
}

void Workspace::Site(const std::string& address) const { setenv("TAMSEL_SITE", address.c_str(), 1); }

std::vector<std::vector<std::string>> Workspace::ToolCalls() const {
  std::vector<std::vector<std::string>> calls;
  std::istringstream in(Read("fbinst.log"));
  std::vector<std::string> call;
  std::string line;
  // Each call ends with a "--" line; lines after the last "--", from a call still running, are
  // dropped.
  while (std::getline(in, line)) {
    if (line == "--") {
      calls.push_back(call);
      call.clear();
    } else {
      call.push_back(line);
    }
  }
  return calls;
}

void ExpectWarningBox(const BoxRecord& box, const std::string& text) {
  EXPECT_EQ(box.TextUtf8(), text);
  EXPECT_EQ(box.CaptionUtf8(), "Tamsel3.1精简版");
  EXPECT_EQ(box.type, MB_ICONWARNING);
  EXPECT_EQ(box.owner, nullptr);
}

// When the window never shows, a failure is recorded and body does not run; the result is
// RunApp's.
int RunProgram(const std::function<void()>& body, bool wait_for_window) {
  return RunApp([&] {
    if (wait_for_window) {
      if (!WaitForMainWindow()) {
        ADD_FAILURE() << "the main window did not show";
        return;
      }
    }
    body();
  });
}

}  // namespace tamsel::test
