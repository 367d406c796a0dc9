// The command interpreter run as a separate process on batch files and /c lines.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/cmd/fixture.h"

using cmdtest::Exists;
using cmdtest::Gbk;
using cmdtest::ReadFile;
using cmdtest::RunResult;
using cmdtest::RunCmd;
using cmdtest::TempDir;
using cmdtest::WriteFile;
using cmdtest::WriteStandIn;

namespace {

// The exact stderr line for the unknown command nosuch. CmdExitStatus expects it exactly when a
// script starts with nosuch, and CmdSlashC compares the whole stderr to it.
const char kNotRecognized[] =
    "'nosuch' is not recognized as an internal or external command, operable program or batch file.\n";

// Saves text as run.bat in dir and runs it with dir as the working directory, so relative names in
// the script resolve there.
RunResult RunBatch(const TempDir& dir, const std::string& text) {
  WriteFile(dir / "run.bat", text);
  return RunCmd({dir / "run.bat"}, dir.path());
}

}  // namespace

TEST(CmdLookup, CurrentDirectoryFirstThenPathEntriesInOrder) {
  // Each case decides whether a copy of tool sits in the working directory, in path entry a
  // (optionally not executable) and in path entry b; expected is the tag that the copy which ran
  // writes to the shared log.
  struct Case {
    const char* name;
    bool in_cwd, in_a, a_executable, in_b;
    const char* expected;  // tag of the program that ran; nullptr: none
  } cases[] = {
      {"all three", true, true, true, true, "cwd"},
      {"path only", false, true, true, true, "a"},
      {"first entry not executable", false, true, false, true, "b"},
      {"last entry only", false, false, false, true, "b"},
      {"nowhere", false, false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "b").c_str(), 0755);
    std::string log = dir / "log";
    if (c.in_cwd) WriteStandIn(dir / "tool", log, "cwd");
    if (c.in_a) WriteStandIn(dir / "a/tool", log, "a");
    // Removing the execute bit leaves a/tool present but unrunnable, so the lookup must go on to
    // b.
    if (c.in_a && !c.a_executable) chmod((dir / "a/tool").c_str(), 0644);
    if (c.in_b) WriteStandIn(dir / "b/tool", log, "b");
    // One entry ends with '/', the other does not.
    RunResult r = RunBatch(dir, "@echo off\r\npath=" + dir / "a/" + ";" + dir / "b" + "\r\ntool x\r\nexit\r\n");
    // A run logs its tag and the single argument as "[x]". With no copy anywhere, nothing is
    // logged and the script ends with 9009 and the not-recognized message.
    if (c.expected) {
      EXPECT_EQ(ReadFile(log), std::string(c.expected) + "\n[x]\n");
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_FALSE(Exists(log));
      EXPECT_EQ(r.status, 9009);
      EXPECT_NE(r.err.find("'tool' is not recognized as an internal or external command"), std::string::npos) << r.err;
    }
  }
}

TEST(CmdLookup, BatchFileFoundByNameTakesOverUnlessCalled) {
  TempDir dir;
  mkdir((dir / "bin").c_str(), 0755);
  std::string log = dir / "log";
  WriteStandIn(dir / "bin/tool", log, "tool");
  WriteFile(dir / "bin/helper.bat", "@echo off\r\ntool from-helper\r\nexit /b 4\r\n");

  // Naming helper without call hands control over for good: its "exit /b 4" ends the whole run, so
  // "tool after" never runs and the status is 4.
  RunResult chained = RunBatch(dir, "@echo off\r\npath=" + dir / "bin/" + "\r\nhelper\r\ntool after\r\n");
  EXPECT_EQ(ReadFile(log), "tool\n[from-helper]\n");
  EXPECT_EQ(chained.status, 4);

  // Empties the log so that the second run's entries are checked on their own.
  std::remove(log.c_str());
  // With call, control comes back and "tool after" runs, but the status stays 4 because the first
  // failure is kept.
  RunResult called = RunBatch(dir, "@echo off\r\npath=" + dir / "bin/" + "\r\ncall helper.bat\r\ntool after\r\n");
  EXPECT_EQ(ReadFile(log), "tool\n[from-helper]\ntool\n[after]\n");
  EXPECT_EQ(called.status, 4);  // the called file's "exit /b 4" failed the call
}

TEST(CmdQuoting, QuotedArgumentsWithBlanksAndSpecialCharactersArriveWhole) {
  TempDir dir;
  std::string folder = dir / "a&b (1)";
  mkdir(folder.c_str(), 0755);
  std::string log = dir / "log";
  WriteStandIn(folder + "/tool", log, "t");
  // On the first line, quotes keep blanks and & ( ) % ^ > < inside one argument, "" yields an
  // empty argument, a blank inside closing quotes is kept, and runs of blanks only separate
  // arguments. The second line runs the tool by a quoted full path inside the folder with special
  // characters.
  RunResult r = RunBatch(dir, "@echo off\r\npath=" + folder + "/\r\n"
                              "tool \"a b\" \"x&y (1) 100% ^z > <\" plain \"\" \"tail \"   end\r\n"
                              "\"" + folder + "/tool\" \"quoted name\"\r\nexit\r\n");
  EXPECT_EQ(ReadFile(log),
            "t\n[a b]\n[x&y (1) 100% ^z > <]\n[plain]\n[]\n[tail ]\n[end]\n"
            "t\n[quoted name]\n");
  EXPECT_EQ(r.status, 0);
  // Each of the two runs printed err-t on the unredirected stderr, so both lines reach the
  // captured stream.
  EXPECT_EQ(r.err, "err-t\nerr-t\n");
}

TEST(CmdRedirection, OnlyStandardOutputGoesToTheFileInTheCurrentDirectory) {
  TempDir dir;
  mkdir((dir / "work").c_str(), 0755);
  std::string log = dir / "log";
  WriteStandIn(dir / "work/fbinst", log, "fbinst");
  // The 1000-byte file shows that > truncates rather than writing over the start of the old
  // contents.
  WriteFile(dir / "work/config.ini", std::string(1000, 'x'));
  WriteFile(dir / "script.bat", "@echo off\r\nfbinst -l>config.ini\r\necho hello>e.txt\r\nfbinst 2> err.txt\r\nexit\r\n");

  // The script lives in dir but runs in work, so redirect targets must be created in work; the
  // final Exists check confirms nothing landed beside the script.
  RunResult r = RunCmd({dir / "script.bat"}, dir / "work");
  EXPECT_EQ(ReadFile(dir / "work/config.ini"), "out-fbinst\n");  // truncated, stdout only
  EXPECT_EQ(ReadFile(dir / "work/e.txt"), "hello\n");
  EXPECT_EQ(ReadFile(dir / "work/err.txt"), "err-fbinst\n");
  EXPECT_EQ(ReadFile(log), "fbinst\n[-l]\nfbinst\n");
  // stdout reaches the captured stream only for the run without >; the "2> err.txt" run sends only
  // its stderr to the file.
  EXPECT_EQ(r.out, "out-fbinst\n");  // only the run without stdout redirection
  EXPECT_EQ(r.err, "err-fbinst\n");
  EXPECT_FALSE(Exists(dir / "config.ini"));
}

TEST(CmdRedirection, UnopenableTargetIsReportedAndTheCommandDoesNotRun) {
  TempDir dir;
  WriteStandIn(dir / "tool", dir / "log", "t");
  // The folder missing does not exist, so opening the target fails; the command is skipped (no
  // log) and the script status becomes 1.
  RunResult r = RunBatch(dir, "@echo off\r\ntool>missing/out.txt\r\nexit\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open 'missing/out.txt' for output"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(dir / "log"));
}

// A script ends with the number of the "exit N" that ends it, else with the
// status of its first failed command: a later success does not hide it.
TEST(CmdExitStatus, ExitNumberElseFirstFailure) {
  struct Case {
    const char* script;
    long long status;
    const char* log;
  } cases[] = {
      {"three\r\nexit", 3, "3\n"},
      {"three\r\necho x\r\nexit\r\n", 3, "3\n"},
      {"three", 3, "3\n"},
      {"zero\r\nzero\r\nexit\r\n", 0, "0\n0\n"},
      {"three\r\nzero\r\n", 3, "3\n0\n"},
      {"zero\r\nthree\r\nzero\r\nzero\r\nexit", 3, "0\n3\n0\n0\n"},
      {"zero\r\nzero\r\nzero\r\nthree\r\nexit", 3, "0\n0\n0\n3\n"},
      {"three\r\nfive\r\nexit\r\n", 3, "3\n5\n"},
      {"exit 7\r\nthree\r\n", 7, ""},
      {"three\r\nexit 0\r\n", 0, "3\n"},
      {"exit 300\r\n", 300, ""},
      {"nosuch\r\nexit\r\n", 9009, ""},
      {"nosuch\r\nzero\r\n", 9009, "0\n"},
      {"zero>missing/out.txt\r\nzero\r\nexit\r\n", 1, "0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    // Each program logs its tag and exits with the matching code, so the log shows which lines ran
    // and in what order.
    WriteStandIn(dir / "three", dir / "log", "3", 3);
    WriteStandIn(dir / "five", dir / "log", "5", 5);
    WriteStandIn(dir / "zero", dir / "log", "0", 0);
    RunResult r = RunBatch(dir, std::string("@echo off\r\n") + c.script);
    EXPECT_EQ(r.status, c.status);
    // exit_status is the low byte of the full status; for example, "exit 300" reports 300, and 300
    // & 0xFF = 44.
    EXPECT_EQ(r.exit_status, c.status & 0xFF);
    EXPECT_EQ(ReadFile(dir / "log"), c.log);
    // Only scripts beginning with the unknown command should print the not-recognized line.
    bool unknown = std::string(c.script).starts_with("nosuch");
    EXPECT_EQ(r.err.find(kNotRecognized) != std::string::npos, unknown) << r.err;
  }
}

TEST(CmdEcho, CommandsAreEchoedWithThePromptUntilEchoOff) {
  TempDir dir;
  WriteStandIn(dir / "tool", dir / "log", "t");
  RunResult r = RunBatch(dir, "echo hi\r\n\r\ntool\r\n@echo off\r\necho there\r\necho\r\necho on\r\n@echo quiet\r\n");
  // The prompt is a newline, the working directory and ">". The blank line prints nothing, lines
  // starting with @ are never echoed, and a bare echo reports the state as "ECHO is off.".
  std::string prompt = "\n" + dir.path() + ">";
  EXPECT_EQ(r.out, prompt + "echo hi\nhi\n" + prompt + "tool\nout-t\n" + "there\nECHO is off.\n" + "quiet\n");
}

TEST(CmdText, CodePage936BatchWithLfOrCrLfAndChineseFolders) {
  // The same script with CR LF and with bare LF line ends must behave identically.
  for (const std::string eol : {"\r\n", "\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CR LF");
    TempDir dir;
    std::string tools = dir / "工具 数据";
    std::string scripts = dir / "脚本";
    mkdir(tools.c_str(), 0755);
    mkdir(scripts.c_str(), 0755);
    WriteStandIn(tools + "/tool", dir / "log", "t");
    std::string script = "@echo off" + eol + "path=" + tools + "/" + eol + "tool \"" + dir / "数据.fba" + "\" 中文" + eol +
                         "exit";
    // The script is stored in code page 936 while the expected log is UTF-8, so the interpreter
    // must convert the folder names and the arguments.
    WriteFile(scripts + "/run.bat", Gbk(script));
    RunResult r = RunCmd({scripts + "/run.bat"}, scripts);
    EXPECT_EQ(ReadFile(dir / "log"), "t\n[" + dir / "数据.fba" + "]\n[中文]\n");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(CmdText, LineThatIsNotCodePage936IsReportedAndSkipped) {
  TempDir dir;
  WriteStandIn(dir / "tool", dir / "log", "t");
  // The second line's bytes are the ones the test name calls not code page 936; only the third
  // line's tool run appears in the log.
  RunResult r = RunBatch(dir, "@echo off\r\ntool \xFF\xFF\r\ntool ok\r\n");
  EXPECT_NE(r.err.find("line 2 of '" + dir / "run.bat" + "' is not code page 936 text"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir / "log"), "t\n[ok]\n");
  EXPECT_EQ(r.status, 1);  // the line that was not run failed the script
}

TEST(CmdSlashC, RunsOneCommandLine) {
  TempDir dir;
  WriteStandIn(dir / "tool", dir / "log", "t", 6);
  // A /c line is run without a batch file; its quoting and its redirection behave as in a script,
  // with out.txt created in cwd.
  RunResult single = RunCmd({"/c", "tool \"a b\" c>out.txt"}, dir.path());
  EXPECT_EQ(single.status, 6);
  EXPECT_EQ(single.out, "");  // a /c line is not echoed
  EXPECT_EQ(ReadFile(dir / "out.txt"), "out-t\n");

  // Several arguments after /c still reach the tool as separate arguments, with the one containing
  // a blank and the empty one intact, as [d e] and [] in the log show.
  RunResult several = RunCmd({"/c", "tool", "d e", ""}, dir.path());
  EXPECT_EQ(several.status, 6);
  EXPECT_EQ(ReadFile(dir / "log"), "t\n[a b]\n[c]\nt\n[d e]\n[]\n");

  RunResult unknown = RunCmd({"/c", "nosuch"}, dir.path());
  EXPECT_EQ(unknown.status, 9009);
  EXPECT_EQ(unknown.err, kNotRecognized);
}

TEST(CmdSlashC, MissingBatchFileIsAnError) {
  TempDir dir;
  // A batch file that cannot be opened gives status 1 and names the file on stderr.
  RunResult r = RunCmd({dir / "absent.bat"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open batch file '" + dir / "absent.bat" + "'"), std::string::npos) << r.err;
}
