// Shell execution, waitable process handles and the command interpreter call.
#include "platform/kernel/process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/kernel/events.h"
#include "tests/cmd/fixture.h"

using cmdtest::Exists;
using cmdtest::Gbk;
using cmdtest::ReadFile;
using cmdtest::TempDir;
using cmdtest::WriteFile;
using cmdtest::WriteStandIn;

namespace {

// Children of this process that have ended but were not reaped.
int ZombieChildren() {
  int count = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The process name in parentheses may itself contain ')' or blanks, so the fields after the
    // last ')' are read: the state letter, then the parent pid.
    size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // Counts only processes that have ended ('Z') and whose parent is this test process.
    if (sscanf(line.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state == 'Z') ++count;
  }
  closedir(proc);
  return count;
}

// A folder with a script that waits for "gate", records where it ran and ends with exit 5.
struct GatedScript {
  TempDir dir;
  // The folder name has a blank, parentheses and non-ASCII characters, to test path handling
  // through code page 936.
  std::string folder = dir / "任务 (1)";
  std::string script = folder + "/command.bat";
  GatedScript() {
    mkdir(folder.c_str(), 0755);
    // waiter polls for gate in its working directory, then records pwd. It writes stdin.txt only
    // if a line can be read from its input.
    WriteFile(folder + "/waiter",
              "#!/bin/sh\nwhile [ ! -e gate ]; do sleep 0.01; done\npwd > where.txt\nread line && echo read > stdin.txt\n", 0755);
    // The script calls waiter by bare name, so waiter is found through the working directory, and
    // the script ends with exit 5.
    WriteFile(script, "@echo off\r\nwaiter\r\nexit 5\r\n");
  }
  // Creating gate releases the waiting script.
  void Open() { WriteFile(folder + "/gate", ""); }
};

// A cbSize of 60 is the smallest the tests expect to be accepted, since 59 is rejected below.
// SEE_MASK_NOCLOSEPROCESS asks for hProcess, and SW_HIDE gives a run without a visible console.
SHELLEXECUTEINFOA Info(const std::string& file_cp936, DWORD size = 60) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = size;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = file_cp936.c_str();
  info.lpParameters = "";
  info.nShow = SW_HIDE;
  return info;
}

class CurrentDirectory {
 public:
  // Switches to dir for the scope and returns to the saved directory in the destructor, so later
  // tests start from where they did before.
  explicit CurrentDirectory(const std::string& dir) {
    char buffer[PATH_MAX];
    saved_ = getcwd(buffer, sizeof(buffer));
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~CurrentDirectory() { EXPECT_EQ(chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

}  // namespace

TEST(ShellExecute, BatchRunsHiddenAndItsHandleSignalsOnlyWhenTheInterpreterEnded) {
  // The same run is done with cbSize 60 and with the full struct size.
  for (DWORD size : {60u, static_cast<DWORD>(sizeof(SHELLEXECUTEINFOA))}) {
    SCOPED_TRACE(size);
    GatedScript s;
    std::string file = Gbk(s.script), directory = Gbk(s.folder);
    SHELLEXECUTEINFOA info = Info(file, size);
    info.lpDirectory = directory.c_str();
    ASSERT_TRUE(ShellExecuteExA(&info));
    ASSERT_NE(info.hProcess, nullptr);
    // A hInstApp above 32 signals success.
    EXPECT_GT(reinterpret_cast<UINT_PTR>(info.hInstApp), 32u);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // While waiter is blocked on gate, the handle reports STILL_ACTIVE, a 150 ms wait times out
    // and nothing has been written yet.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 150), WAIT_TIMEOUT);
    EXPECT_FALSE(Exists(s.folder + "/where.txt"));

    s.Open();
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ReadFile(s.folder + "/where.txt"), s.folder + "\n");  // lpDirectory, and done before the signal
    EXPECT_FALSE(Exists(s.folder + "/stdin.txt"));                  // hidden: no input
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // The script's "exit 5" becomes the process exit code.
    EXPECT_EQ(code, 5u);
    EXPECT_TRUE(CloseHandle(info.hProcess));
  }
}

TEST(ShellExecute, WorkingDirectoryDefaultsToTheCurrentOne) {
  GatedScript s;
  CurrentDirectory here(s.folder);
  // The gate opens before the start, so the script runs straight through. With no lpDirectory,
  // both the relative file name and the working directory resolve against the current directory.
  s.Open();
  std::string file = "command.bat";
  SHELLEXECUTEINFOA info = Info(file);
  ASSERT_TRUE(ShellExecuteExA(&info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ReadFile(s.folder + "/where.txt"), s.folder + "\n");
  CloseHandle(info.hProcess);
}

TEST(ShellExecute, ClosingTheHandleEarlyLeavesNoZombie) {
  GatedScript s;
  std::string file = Gbk(s.script), directory = Gbk(s.folder);
  SHELLEXECUTEINFOA info = Info(file);
  info.lpDirectory = directory.c_str();
  ASSERT_TRUE(ShellExecuteExA(&info));
  // The handle is closed while the script still waits, which must not keep the ended process from
  // being reaped later.
  EXPECT_TRUE(CloseHandle(info.hProcess));

  // Without SEE_MASK_NOCLOSEPROCESS no handle is returned at all.
  SHELLEXECUTEINFOA second = Info(file);
  second.lpDirectory = directory.c_str();
  second.fMask = 0;
  ASSERT_TRUE(ShellExecuteExA(&second));
  EXPECT_EQ(second.hProcess, nullptr);

  s.Open();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Both scripts have run once the file exists; give the reapers a moment.
    if (Exists(s.folder + "/where.txt") && ZombieChildren() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The extra pause and second count catch a child that ends after the loop has exited.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST(ShellExecute, ExecutableRunsDirectlyWithItsParameters) {
  TempDir dir;
  WriteStandIn(dir / "tool", dir / "log", "t", 4);
  std::string file = dir / "tool";
  SHELLEXECUTEINFOA info = Info(file);
  // lpParameters is split by the same quoting rules as a script line: "a b" stays one argument, ""
  // becomes an empty one, and the code page 936 character reaches the program as UTF-8.
  std::string parameters = Gbk("\"a b\" 中 \"\"");
  info.lpParameters = parameters.c_str();
  ASSERT_TRUE(ShellExecuteExA(&info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  // A file that is not a batch file runs itself, so its own exit code 4 comes back.
  EXPECT_EQ(code, 4u);
  EXPECT_EQ(ReadFile(dir / "log"), "t\n[a b]\n[中]\n[]\n");
  CloseHandle(info.hProcess);
}

TEST(ShellExecute, FailuresReturnFalseAndNoHandle) {
  TempDir dir;
  WriteFile(dir / "notes.txt", "text");
  struct Case {
    const char* name;
    std::string file;
    const char* verb;
    DWORD size;
    DWORD error;
  } cases[] = {
      {"missing script", dir / "destro.bat", nullptr, 60, ERROR_FILE_NOT_FOUND},
      {"missing folder", dir / "gone/destro.bat", nullptr, 60, ERROR_PATH_NOT_FOUND},
      {"not executable", dir / "notes.txt", nullptr, 60, ERROR_NO_ASSOCIATION},
      {"not code page 936", dir / "\xFF\xFF.bat", nullptr, 60, ERROR_NO_UNICODE_TRANSLATION},
      {"unknown verb", dir / "notes.txt", "print", 60, ERROR_NO_ASSOCIATION},
      {"empty name", "", nullptr, 60, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SHELLEXECUTEINFOA info = Info(c.file, c.size);
    info.lpVerb = c.verb;
    // A non-null preset shows that a failed call writes null to hProcess.
    info.hProcess = reinterpret_cast<HANDLE>(1);
    // Cleared first, so the error checked afterwards comes from this call.
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_EQ(info.hProcess, nullptr);
    EXPECT_LE(reinterpret_cast<UINT_PTR>(info.hInstApp), 32u);
    EXPECT_EQ(GetLastError(), c.error);
  }

  // A cbSize of 59 fails with ERROR_INVALID_PARAMETER, and a null pointer fails as well.
  SHELLEXECUTEINFOA bad = Info(dir / "notes.txt", 59);
  EXPECT_FALSE(ShellExecuteExA(&bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ShellExecuteExA(nullptr));
}

TEST(ShellExecute, ExitCodeNeedsAProcessHandle) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  // Only a process handle carries an exit code; an event handle and null are refused.
  EXPECT_FALSE(GetExitCodeProcess(event, &code));
  EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
  CloseHandle(event);
}

TEST(RunCommandLine, RedirectsTheToolListingIntoTheCurrentDirectory) {
  TempDir dir;
  WriteStandIn(dir / "fbinst", dir / "log", "fbinst");
  WriteFile(dir / "config.ini", "stale listing that is longer\n");
  CurrentDirectory here(dir.path());
  unsetenv("COMSPEC");  // the cmd beside this executable

  // > truncates the longer stale config.ini to the one line of output.
  EXPECT_EQ(tamsel::RunCommandLine("fbinst -l>config.ini"), 0);
  EXPECT_EQ(ReadFile(dir / "config.ini"), "out-fbinst\n");
  EXPECT_EQ(ReadFile(dir / "log"), "fbinst\n[-l]\n");

  // Code page 936 text works both as an argument and as the name of the redirect target.
  EXPECT_EQ(tamsel::RunCommandLine(Gbk("fbinst 中>列表.txt").c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "列表.txt"), "out-fbinst\n");

  // An unknown command gives 9009, and "exit 300" returns the full 300. A null line asks, as with
  // system(NULL), whether an interpreter is available, and a line that is not code page 936 gives
  // -1.
  EXPECT_EQ(tamsel::RunCommandLine("nosuch"), 9009);
  EXPECT_EQ(tamsel::RunCommandLine("exit 300"), 300);
  EXPECT_NE(tamsel::RunCommandLine(nullptr), 0);
  EXPECT_EQ(tamsel::RunCommandLine("fbinst \xFF\xFF"), -1);
}

TEST(RunCommandLine, UsesComspecWhenSet) {
  TempDir dir;
  CurrentDirectory here(dir.path());
  setenv("COMSPEC", (dir / "no-such-interpreter").c_str(), 1);
  // With COMSPEC naming no file, commands return -1 and the null query returns 0.
  EXPECT_EQ(tamsel::RunCommandLine("exit 3"), -1);
  EXPECT_EQ(tamsel::RunCommandLine(nullptr), 0);

  // An interpreter of our own that records how it was called.
  WriteFile(dir / "interp", "#!/bin/sh\nprintf '%s|' \"$@\" > called.txt\nexit 2\n", 0755);
  setenv("COMSPEC", (dir / "interp").c_str(), 1);
  // The custom interpreter receives "/c" and the whole line as one argument. The redirect is left
  // to it, so config.ini is not created, and its exit code 2 is returned.
  EXPECT_EQ(tamsel::RunCommandLine("fbinst -l>config.ini"), 2);
  EXPECT_EQ(ReadFile(dir / "called.txt"), "/c|fbinst -l>config.ini|");
  EXPECT_FALSE(Exists(dir / "config.ini"));
  // Cleared so later tests use the interpreter beside the test executable.
  unsetenv("COMSPEC");
}

TEST(ShellExecute, AddressOpensThroughXdgOpen) {
  TempDir dir;
  // This xdg-open, placed first on PATH, records its arguments into a .part file and then renames
  // it, so the poll below never reads half-written text.
  WriteFile(dir / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir / "opened.part" + "'\nmv '" + dir / "opened.part" +
                                  "' '" + dir / "opened" + "'\n", 0755);
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);

  HINSTANCE result = ShellExecuteA(nullptr, "open", "https://example.com/software.html", nullptr, nullptr, SW_SHOWNORMAL);
  EXPECT_GT(reinterpret_cast<UINT_PTR>(result), 32u);
  // Opening does not wait for xdg-open, so the test polls up to 500 × 10 ms = 5 s for the file.
  for (int i = 0; i < 500 && !Exists(dir / "opened"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(dir / "opened"), "https://example.com/software.html\n");

  std::string missing = dir / "absent.exe";
  // A missing file returns SE_ERR_FNF instead of a value above 32.
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(ShellExecuteA(nullptr, "open", missing.c_str(), nullptr, nullptr, SW_SHOW)),
            static_cast<UINT_PTR>(SE_ERR_FNF));
  // Restores PATH so later tests find their programs as before.
  setenv("PATH", saved.c_str(), 1);
}

TEST(ShellExecute, MakeScriptFindsTheToolThroughItsPathLine) {
  TempDir dir;
  // The folder has non-ASCII characters, blanks and parentheses, and ends in '/'. Only the
  // script's path line lets fbinst be found, because the current directory is elsewhere.
  std::string app = dir / "U盘 工具 (3.1)/";
  mkdir(app.c_str(), 0755);
  mkdir((dir / "elsewhere").c_str(), 0755);
  WriteStandIn(app + "fbinst", dir / "log", "fbinst");
  std::string script = "@echo off\r\npath=" + app +
                       "\r\n"
                       "fbinst G: format --extended 27m --force --fat32 --align --primary 14m\r\n"
                       "fbinst G: clear\r\n"
                       "fbinst G: load \"" + app + "data.fba\"\r\n"
                       "fbinst G: pack\r\n"
                       "exit";
  WriteFile(app + "command.bat", Gbk(script));
  CurrentDirectory here(dir / "elsewhere");

  std::string file = Gbk(app + "command.bat");
  SHELLEXECUTEINFOA info = Info(file);
  ASSERT_TRUE(ShellExecuteExA(&info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  // Each script line splits on blanks, while the quoted load path stays one argument, blanks
  // included.
  EXPECT_EQ(ReadFile(dir / "log"),
            "fbinst\n[G:]\n[format]\n[--extended]\n[27m]\n[--force]\n[--fat32]\n[--align]\n[--primary]\n[14m]\n"
            "fbinst\n[G:]\n[clear]\n"
            "fbinst\n[G:]\n[load]\n[" + app + "data.fba]\n"
            "fbinst\n[G:]\n[pack]\n");
  // Preset to 1, so reading 0 afterwards proves the exit code was written.
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(info.hProcess);
}

// A hidden script's error lines are kept for the caller, its output is not;
// the interpreter and its tools run in the program's language.
TEST(ShellExecute, HiddenScriptsErrorOutputIsCollected) {
  TempDir dir;
  // tool prints one stdout line and one non-ASCII stderr line, records LANGUAGE and exits 1.
  WriteFile(dir / "tool",
            "#!/bin/sh\necho \"progress $1\"\necho \"fbinst: $1 已挂载\" >&2\necho \"$LANGUAGE\" > language.txt\nexit 1\n",
            0755);
  WriteFile(dir / "job.bat", "@echo off\r\npath=" + dir.path() + "/\r\ntool G:\r\ntool H:\r\nexit\r\n");
  CurrentDirectory here(dir.path());
  // LANGUAGE is set to en first, so finding zh_CN in language.txt shows that the interpreter sets
  // the language of the tools.
  setenv("LANGUAGE", "en", 1);

  struct Case {
    int show;
    std::string errors;
  } cases[] = {
      {SW_HIDE, Gbk("fbinst: G: 已挂载\nfbinst: H: 已挂载\n")},
      {SW_SHOWNORMAL, ""},  // a visible console shows them itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.show);
    std::string file = dir / "job.bat";
    SHELLEXECUTEINFOA info = Info(file);
    info.nShow = c.show;
    ASSERT_TRUE(ShellExecuteExA(&info));
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    // When hidden, only the stderr lines are collected, in code page 936 (hence Gbk), and the
    // "progress" stdout lines are dropped; when visible, nothing is collected.
    EXPECT_EQ(tamsel::ProcessErrorOutput(info.hProcess), c.errors);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // A bare exit keeps the first failure's status, here the tool's 1.
    EXPECT_EQ(code, 1u);
    CloseHandle(info.hProcess);
    EXPECT_EQ(ReadFile(dir / "language.txt"), "zh_CN\n");
  }
  unsetenv("LANGUAGE");

  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A handle that is not a process yields an empty string.
  EXPECT_EQ(tamsel::ProcessErrorOutput(event), "");
  CloseHandle(event);
}

// The pipe is drained while the script runs, so a script that writes more
// than the pipe holds does not stall; only the first 64 KiB are kept. A
// process left behind that holds the pipe open does not keep the handle
// from signalling.
TEST(ShellExecute, CollectedErrorsNeitherStallNorWaitForLeftoverProcesses) {
  TempDir dir;
  // chatty writes 70000 bytes to stderr, more than 64 × 1024 = 65536, so exactly 65536 are kept.
  WriteFile(dir / "chatty", "#!/bin/sh\nhead -c 70000 /dev/zero | tr '\\0' 'e' >&2\n", 0755);
  // leaver starts a background sleep that inherits stderr, saves its pid and prints "left behind":
  // 11 characters plus a newline gives the 12 kept bytes.
  WriteFile(dir / "leaver", "#!/bin/sh\nsleep 30 &\necho $! > leftover.pid\necho 'left behind' >&2\n", 0755);
  struct Case {
    const char* tool;
    size_t kept;
  } cases[] = {
      {"chatty", 64 * 1024},
      {"leaver", 12},
  };
  CurrentDirectory here(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    WriteFile(dir / "job.bat", std::string("@echo off\r\npath=") + dir.path() + "/\r\n" + c.tool + "\r\nexit\r\n");
    std::string file = dir / "job.bat";
    SHELLEXECUTEINFOA info = Info(file);
    ASSERT_TRUE(ShellExecuteExA(&info));
    // The wait must finish even though the background sleep still holds the error pipe open.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(tamsel::ProcessErrorOutput(info.hProcess).size(), c.kept);
    CloseHandle(info.hProcess);
  }
  std::string leftover = ReadFile(dir / "leftover.pid");
  // Stops the leftover sleep so that it does not outlive the test.
  if (!leftover.empty()) kill(std::atoi(leftover.c_str()), SIGTERM);
}
